/*
 * Each operation gets a typed client from getClient, sends one request, and turns the status and
 * the decoded body into a record or an error. The three lookups share lookedUp for that last step,
 * while CreateTeam and Ping judge the status themselves because a 404 has no special meaning
 * there. Only the options last between calls, and NewWithOptions settles them before the client
 * exists.
 */
#include "internal/controlplane/accounts/providers/rest/rest.hpp"

#include <optional>

#include "pkg/accounts/v1/client.hpp"
#include "pkg/client/client.hpp"
#include "platform/openapi/openapi.hpp"

namespace zelctl::controlplane::accounts::providers::rest {

namespace v1 = ::zelctl::accounts::v1;
namespace errors = platform::errors;
using platform::context::Context;
using errors::Result;

namespace {

errors::Error nilResponseBody() { return errors::New("nil response body"); }

// The record a lookup answered: 404 is ErrNotFound; another status outside
// 2xx fails quoting the body as quoted gives it; a 2xx without a decoded
// body is "nil response body".
template <typename T>
Result<T> lookedUp(const platform::openapi::ParsedResponse& rsp, std::optional<T>& decoded, std::string_view quoted) {
  // Has to come before the general status check, which would otherwise report a 404 as a fetch
  // failure.
  if (rsp.StatusCode() == 404) return std::unexpected(ErrNotFound());
  if (!platform::openapi::IsSuccess(rsp.StatusCode())) {
    return errors::Unexpected(
        fmt::format("failed to fetch target team information from zelkor control plane: {}", quoted));
  }
  // A success status is not enough: a 201 with a well-formed body leaves JSON200 unset and ends
  // here.
  if (!decoded) return std::unexpected(nilResponseBody());
  // Empties the caller's response of its record, so decoded must not be read afterwards.
  return std::move(*decoded);
}

// A typed client for one call.
Result<v1::Client> getClient(const Options& options) {
  if (options.Server.empty()) {
    return errors::Unexpected("no api server url value was present when creating the accounts client");
  }
  return v1::NewClient(options.Server, {v1::WithHTTPClient(options.AuthClient),
                                        v1::WithRequestEditorFn(::zelctl::client::ControlPlaneEditor())});
}

}  // namespace

std::shared_ptr<Client> NewWithOptions(std::string server, const std::vector<Option>& options) {
  Options o{std::move(server), nullptr};
  // Twice, so that an option listed before the one it depends on still
  // sees what that one set.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Option& option : options) option(o);
  }
  return std::make_shared<Client>(std::move(o));
}

Result<> Client::Ping(const Context& ctx) {
  auto client = getClient(options_);
  if (!client) return std::unexpected(client.error());
  auto rsp = client->UseraccountsGetByAuth(ctx, {});
  if (!rsp) return std::unexpected(rsp.error());
  // The answer is never parsed, so a 200 with an undecodable body still counts as reachable.
  if (!platform::openapi::IsSuccess(rsp->StatusCode)) {
    return errors::Unexpected("could not reach the Zelkor Control Plane");
  }
  return {};
}

Result<UserAccountResponse> Client::GetUserAccount(const Context& ctx) {
  // Exchange takes the outcome of getClient, the call and the parser; a failure of any of the
  // three comes back as the error of rsp.
  auto rsp = platform::openapi::Exchange(
      getClient(options_), [&](v1::Client& c) { return c.UseraccountsGetByAuth(ctx, {}); },
      v1::ParseUseraccountsGetByAuthResponse);
  if (!rsp) return std::unexpected(rsp.error());
  // The brackets belong to this lookup's message alone; the team lookups quote the body without
  // them.
  return lookedUp(*rsp, rsp->JSON200, "[" + platform::http::QuotedBody(rsp->Body) + "]");
}

Result<TeamInformation> Client::CreateTeam(const Context& ctx, const std::string& name, const TeamRole& role,
                                           const std::vector<UUID>& owners) {
  v1::CreateTeamRequest body;
  // Set to an empty list, unlike Owners, which stays unset when there are none.
  body.Members = std::vector<UUID>{};
  body.Name = name;
  // No owners at all are written as null, as the interface has them.
  if (!owners.empty()) body.Owners = owners;
  body.Role = role;
  body.UserMatchingRules = std::vector<v1::UserMatchingRule>{};
  auto rsp = platform::openapi::Exchange(
      getClient(options_), [&](v1::Client& c) { return c.TeamsCreate(ctx, body, {}); },
      v1::ParseTeamsCreateResponse);
  if (!rsp) return std::unexpected(rsp.error());
  if (!platform::openapi::IsSuccess(rsp->StatusCode())) {
    return errors::Unexpected(
        fmt::format("failed to create a new team in zelkor control plane: {}", platform::http::QuotedBody(rsp->Body)));
  }
  if (!rsp->JSON201) return std::unexpected(nilResponseBody());
  return std::move(*rsp->JSON201);
}

Result<TeamInformation> Client::GetTeam(const Context& ctx, const std::string& name) {
  auto rsp = platform::openapi::Exchange(
      getClient(options_), [&](v1::Client& c) { return c.TeamsGetAll(ctx, {}); },
      v1::ParseTeamsGetAllResponse);
  if (!rsp) return std::unexpected(rsp.error());
  auto listed = lookedUp(*rsp, rsp->JSON200, platform::http::QuotedBody(rsp->Body));
  if (!listed) return std::unexpected(listed.error());
  // A body without "teams" counts as no teams.
  const std::vector<TeamInformation> teams = std::move(listed->Teams).value_or(std::vector<TeamInformation>{});
  // Points into teams, which is const and outlives the loop, so the address holds until the copy
  // is returned.
  const TeamInformation* found = nullptr;
  for (const TeamInformation& team : teams) {
    // A team without a name is skipped even when the name asked for is empty; a name that is
    // present but empty does match.
    if (!team.Name || *team.Name != name) continue;
    // The scan cannot stop at the first match: with "Platform" listed twice, only the second one
    // shows that the name is ambiguous.
    if (found != nullptr) return std::unexpected(ErrAmbiguousTeamName());
    found = &team;
  }
  if (found == nullptr) return std::unexpected(ErrNotFound());
  return *found;
}

Result<TeamInformation> Client::GetTeamByID(const Context& ctx, const UUID& id) {
  auto rsp = platform::openapi::Exchange(
      getClient(options_), [&](v1::Client& c) { return c.TeamsGetById(ctx, id, {}); },
      v1::ParseTeamsGetByIdResponse);
  if (!rsp) return std::unexpected(rsp.error());
  return lookedUp(*rsp, rsp->JSON200, platform::http::QuotedBody(rsp->Body));
}

}  // namespace zelctl::controlplane::accounts::providers::rest
