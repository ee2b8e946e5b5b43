/*
 * Expands the header's operations table twice, through the definitions macro and then the parsers
 * macro, and builds a Client from a server and options.
 */
#include "pkg/accounts/v1/client.hpp"

namespace zelctl::accounts::v1 {

Result<Client> NewClient(std::string server, const std::vector<ClientOption>& options) {
  return platform::openapi::NewClientOf<Client>(std::move(server), options);
}

// A row added to the header's table reaches both expansions with no edit here.
ZEL_ACCOUNTS_V1_OPERATIONS(ZEL_OPENAPI_DEFINITIONS, ZEL_OPENAPI_ANSWER_ON)
ZEL_ACCOUNTS_V1_OPERATIONS(ZEL_OPENAPI_PARSERS, ZEL_OPENAPI_ANSWER_ON)

}  // namespace zelctl::accounts::v1
