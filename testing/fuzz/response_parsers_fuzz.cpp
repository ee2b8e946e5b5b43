// Fuzz targets for the parsers of the control plane's answers: each reads
// arbitrary bytes as the body of a documented answer. Whatever the bytes, a
// parser must return a record or an error, never crash; and a record it
// returns must survive being written and read again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/accounts/v1/client.hpp"
#include "pkg/graphql/orvik/clusters/query/query.hpp"
#include "pkg/serviceaccounts/v1/client.hpp"
#include "platform/graphql/graphql.hpp"
#include "platform/jsonfields/fields.hpp"

namespace {

namespace jsonfields = zelctl::platform::jsonfields;
namespace http = zelctl::platform::http;
namespace accounts = zelctl::accounts::v1;
namespace serviceaccounts = zelctl::serviceaccounts::v1;
namespace query = zelctl::graphql::orvik::clusters::query;

http::Response answer(int status, std::string_view body) {
  http::Response rsp;
  rsp.StatusCode = status;
  rsp.Status = std::to_string(status);
  rsp.Header.Add("Content-Type", "application/json");
  rsp.Body = std::string(body);
  return rsp;
}

// What is written reads back, and from then on reads and writes the same
// text. (One step may change the text: a value -0.0 kept as it came is
// written "-0", which reads back as the integer 0.)
template <typename T>
void roundTrip(const T& record) {
  auto once = jsonfields::Unmarshal<T>(jsonfields::Marshal(record));
  if (!once) std::abort();
  const std::string text = jsonfields::Marshal(*once);
  auto twice = jsonfields::Unmarshal<T>(text);
  if (!twice || jsonfields::Marshal(*twice) != text) std::abort();
}

template <typename Parsed, typename Field>
void parse(zelctl::platform::errors::Result<Parsed> (*parser)(http::Response), int status, std::string_view body,
           Field field) {
  auto parsed = parser(answer(status, body));
  if (parsed && (*parsed).*field) roundTrip(*((*parsed).*field));
}

void teamsGetAll(std::string_view b) { parse(accounts::ParseTeamsGetAllResponse, 200, b, &accounts::TeamsGetAllResponse::JSON200); }
void teamsCreate(std::string_view b) { parse(accounts::ParseTeamsCreateResponse, 201, b, &accounts::TeamsCreateResponse::JSON201); }
void teamsGetById(std::string_view b) { parse(accounts::ParseTeamsGetByIdResponse, 200, b, &accounts::TeamsGetByIdResponse::JSON200); }
void userAccount(std::string_view b) {
  parse(accounts::ParseUseraccountsGetByAuthResponse, 200, b, &accounts::UseraccountsGetByAuthResponse::JSON200);
}
void serviceAccountsList(std::string_view b) {
  parse(serviceaccounts::ParseGetV1ServiceaccountsResponse, 200, b, &serviceaccounts::GetV1ServiceaccountsResponse::JSON200);
}
void serviceAccountsCreate(std::string_view b) {
  parse(serviceaccounts::ParseCreateV1ServiceaccountsResponse, 200, b,
        &serviceaccounts::CreateV1ServiceaccountsResponse::JSON200);
}
void serviceAccountsGet(std::string_view b) {
  parse(serviceaccounts::ParseGetV1ServiceaccountsByIdResponse, 200, b,
        &serviceaccounts::GetV1ServiceaccountsByIdResponse::JSON200);
}

template <typename Answer>
void graphQL(std::string_view body) {
  auto rsp = zelctl::platform::graphql::DecodeResponse(body);
  if (!rsp) return;
  auto data = jsonfields::Decode<Answer>(rsp->Data);
  if (data) roundTrip(*data);
}

struct Target {
  std::string_view name;
  void (*run)(std::string_view body);
};

// One row per parser; the build makes one program per row.
constexpr Target kTargets[] = {
    {"accounts_teams_get_all", teamsGetAll},
    {"accounts_teams_create", teamsCreate},
    {"accounts_teams_get_by_id", teamsGetById},
    {"accounts_user_account", userAccount},
    {"serviceaccounts_list", serviceAccountsList},
    {"serviceaccounts_create", serviceAccountsCreate},
    {"serviceaccounts_get", serviceAccountsGet},
    {"graphql_cluster", graphQL<query::ClusterResponse>},
    {"graphql_create_cluster", graphQL<query::CreateClusterResponse>},
};

const Target& chosen() {
  static const Target* target = [] {
    for (const Target& t : kTargets) {
      if (t.name == ZEL_FUZZ_TARGET) return &t;
    }
    std::abort();
  }();
  return *target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  chosen().run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
