#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/serviceaccounts/v1/records.hpp"
#include "platform/openapi/operations.hpp"

// The typed REST client of the control plane's service-accounts interface,
// built and behaving as the accounts client does, from its table.
namespace zelctl::serviceaccounts::v1 {

using namespace platform::openapi::names;

// The documented operations (see platform/openapi/operations.hpp for the
// columns). Only the answers the program reads are parsed.
// clang-format off
#define ZEL_SERVICEACCOUNTS_V1_OPERATIONS(X, A)                                                                                                                      \
  X(CreateV1Serviceaccounts,             "POST",   "/v1/serviceaccounts",                  Plain, Json, CreateServiceAccountRequestBody,                   Parsed,   \
    A(200, CreateServiceAccountResponseBody))                                                                                                                        \
  X(DeleteV1ServiceaccountsById,         "DELETE", "/v1/serviceaccounts/{id}",             Id,    None, ,                                                  Parsed)   \
  X(GetInternalV1ServiceaccountsById,    "GET",    "/internal/v1/serviceaccounts/{id}",    Id,    None, ,                                                  Unparsed) \
  X(GetV1Serviceaccounts,                "GET",    "/v1/serviceaccounts",                  Plain, None, ,                                                  Parsed,   \
    A(200, std::vector<ServiceAccountDetailsNoKey>))                                                                                                                 \
  X(GetV1ServiceaccountsById,            "GET",    "/v1/serviceaccounts/{id}",             Id,    None, ,                                                  Parsed,   \
    A(200, ServiceAccountDetails))                                                                                                                                   \
  X(GetV1Serviceaccountscopes,           "GET",    "/v1/serviceaccounts/scopes",           Plain, None, ,                                                  Unparsed) \
  X(PatchV1ServiceaccountsById,          "PATCH",  "/v1/serviceaccounts/{id}",             Id,    Json, PatchServiceAccountByClientIDRequestBody,          Unparsed) \
  X(PutV1ServiceaccountsByIdCredentials, "PUT",    "/v1/serviceaccounts/{id}/credentials", Id,    Json, PutServiceAccountByClientIDCredentialsRequestBody, Unparsed) \
  X(PutV1ServiceaccountsByIdOcitoken,    "PUT",    "/v1/serviceaccounts/{id}/ocitoken",    Id,    None, ,                                                  Unparsed)
// clang-format on

class ClientInterface {
 public:
  virtual ~ClientInterface() = default;
  ZEL_SERVICEACCOUNTS_V1_OPERATIONS(ZEL_OPENAPI_INTERFACE_METHODS, ZEL_OPENAPI_ANSWER_FIELD)
};

class Client : public ClientInterface, public platform::openapi::Client {
 public:
  ZEL_SERVICEACCOUNTS_V1_OPERATIONS(ZEL_OPENAPI_CLIENT_METHODS, ZEL_OPENAPI_ANSWER_FIELD)
};

// As the accounts client's NewClient.
Result<Client> NewClient(std::string server, const std::vector<ClientOption>& options);

// ---- parsed answers: JSON200 is filled for status 200 with JSON content;
// the delete's keeps the body only ----
ZEL_SERVICEACCOUNTS_V1_OPERATIONS(ZEL_OPENAPI_ANSWERS, ZEL_OPENAPI_ANSWER_FIELD)

}  // namespace zelctl::serviceaccounts::v1
