// Fuzz targets for the parsers of the control plane's answers: each reads
// arbitrary bytes as the body of a documented answer. Whatever the bytes, a
// parser must return a record or an error, never crash; a record it
// returns must survive being written and read again; and the direct reader
// must agree with the value tree.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pkg/accounts/v1/client.hpp"
#include "pkg/graphql/orvik/clusters/query/query.hpp"
#include "pkg/serviceaccounts/v1/client.hpp"
#include "platform/graphql/graphql.hpp"
#include "platform/jsonfields/fields.hpp"
#include "platform/jsonfields/reader.hpp"
#include "platform/jsonfields/value.hpp"
#include "testing/fuzz/target.hpp"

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
  if (!once) zelctl::fuzz::Fail("a written record does not read back");
  const std::string text = jsonfields::Marshal(*once);
  auto twice = jsonfields::Unmarshal<T>(text);
  if (!twice || jsonfields::Marshal(*twice) != text) zelctl::fuzz::Fail("a record read back writes differently");
}

// Records are read straight from the text, and through the value tree
// wherever that reader declines; the tree decides every refusal. So what
// the reader takes, the tree must take too, as the same record.
template <typename T>
void readerAgreesWithTree(std::string_view text) {
  T direct{};
  jsonfields::Reader reader(text);
  if (!(jsonfields::Codec<T>::Read(reader, direct) && reader.End())) return;
  auto tree = jsonfields::Parse(text);
  if (!tree) zelctl::fuzz::Fail("the reader took a text the value tree refuses");
  auto decoded = jsonfields::Decode<T>(*tree);
  if (!decoded) zelctl::fuzz::Fail("the reader took a record the value tree refuses");
  if (jsonfields::Marshal(*decoded) != jsonfields::Marshal(direct)) {
    zelctl::fuzz::Fail("the reader and the value tree read different records");
  }
}

template <typename Parsed, typename Field>
void parse(zelctl::platform::errors::Result<Parsed> (*parser)(http::Response), int status, std::string_view body,
           Field field) {
  using Record = typename std::remove_cvref_t<decltype(*(std::declval<Parsed&>().*field))>;
  readerAgreesWithTree<Record>(body);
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
  readerAgreesWithTree<Answer>(jsonfields::Write(rsp->Data));
  auto data = jsonfields::Decode<Answer>(rsp->Data);
  if (data) roundTrip(*data);
}

// One row per parser; the build makes one program per row.
constexpr zelctl::fuzz::Target kTargets[] = {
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

}  // namespace

ZEL_FUZZ_MAIN(kTargets)
