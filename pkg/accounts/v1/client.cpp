#include "pkg/accounts/v1/client.hpp"

namespace zelctl::accounts::v1 {

namespace openapi = platform::openapi;
using openapi::On;
using openapi::Operation;
using openapi::Route;

namespace {

// The documented operations.
constexpr Route kTeams{"GET", "/v1/teams"};
constexpr Route kTeamsCreate{"POST", "/v1/teams"};
constexpr Route kTeamsDelete{"DELETE", "/v1/teams/{id}"};
constexpr Route kTeamsGetById{"GET", "/v1/teams/{id}"};
constexpr Route kTeamsUpdate{"PATCH", "/v1/teams/{id}"};
constexpr Route kTeamsMembersAdd{"POST", "/v1/teams/{id}/members"};
constexpr Route kTeamsMembersDelete{"DELETE", "/v1/teams/{id}/members"};
constexpr Route kTeamsOwnersAdd{"POST", "/v1/teams/{id}/owners"};
constexpr Route kTeamsOwnersRemove{"DELETE", "/v1/teams/{id}/owners"};
constexpr Route kUseraccounts{"GET", "/v1/useraccounts"};
constexpr Route kUseraccountsCreate{"POST", "/v1/useraccounts"};
constexpr Route kActivate{"GET", "/v1/useraccounts/activation"};
constexpr Route kResendActivation{"POST", "/v1/useraccounts/activationresend"};
constexpr Route kRotateApiKey{"GET", "/v1/useraccounts/apikeyrotation"};
constexpr Route kChangePassword{"POST", "/v1/useraccounts/password"};
constexpr Route kCheckResetPasswordToken{"GET", "/v1/useraccounts/passwordreset"};
constexpr Route kResetPassword{"POST", "/v1/useraccounts/passwordreset"};
constexpr Route kUpdatePassword{"POST", "/v1/useraccounts/updatepassword"};

std::string formBool(bool v) { return v ? "true" : "false"; }

platform::url::Values keyQuery(const UUID& k, bool v) { return {{"k", {k.String()}}, {"v", {formBool(v)}}}; }

platform::url::Values optionalQuery(std::string_view name, const std::optional<std::string>& value) {
  platform::url::Values out;
  if (value) out[std::string(name)] = {*value};
  return out;
}

}  // namespace

Result<Client> NewClient(std::string server, const std::vector<ClientOption>& options) {
  auto base = openapi::NewClient(std::move(server), options);
  if (!base) return std::unexpected(base.error());
  Client c;
  static_cast<openapi::Client&>(c) = std::move(*base);
  return c;
}

Result<Response> Client::TeamsCreate(const Context& ctx, const CreateTeamRequest& body, const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithJSONBody(kTeamsCreate, {}, body), eds);
}
Result<Response> Client::TeamsCreateWithBody(const Context& ctx, std::string_view contentType, std::string body,
                                             const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithRawBody(kTeamsCreate, {}, contentType, std::move(body)), eds);
}
Result<Response> Client::TeamsDelete(const Context& ctx, const UUID& id, const Editors& eds) {
  return openapi::Send(*this, ctx, {kTeamsDelete, {id.String()}}, eds);
}
Result<Response> Client::TeamsGetAll(const Context& ctx, const Editors& eds) {
  return openapi::Send(*this, ctx, {kTeams}, eds);
}
Result<Response> Client::TeamsGetById(const Context& ctx, const UUID& id, const Editors& eds) {
  return openapi::Send(*this, ctx, {kTeamsGetById, {id.String()}}, eds);
}
Result<Response> Client::TeamsMembersAdd(const Context& ctx, const UUID& id, const TeamMembersRequest& body,
                                         const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithJSONBody(kTeamsMembersAdd, {id.String()}, body), eds);
}
Result<Response> Client::TeamsMembersAddWithBody(const Context& ctx, const UUID& id, std::string_view contentType,
                                                 std::string body, const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithRawBody(kTeamsMembersAdd, {id.String()}, contentType, std::move(body)), eds);
}
Result<Response> Client::TeamsMembersDelete(const Context& ctx, const UUID& id, const TeamMembersRequest& body,
                                            const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithJSONBody(kTeamsMembersDelete, {id.String()}, body), eds);
}
Result<Response> Client::TeamsMembersDeleteWithBody(const Context& ctx, const UUID& id, std::string_view contentType,
                                                    std::string body, const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithRawBody(kTeamsMembersDelete, {id.String()}, contentType, std::move(body)), eds);
}
Result<Response> Client::TeamsMembersOwnersAdd(const Context& ctx, const UUID& id, const TeamOwnersRequest& body,
                                               const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithJSONBody(kTeamsOwnersAdd, {id.String()}, body), eds);
}
Result<Response> Client::TeamsMembersOwnersAddWithBody(const Context& ctx, const UUID& id,
                                                       std::string_view contentType, std::string body,
                                                       const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithRawBody(kTeamsOwnersAdd, {id.String()}, contentType, std::move(body)), eds);
}
Result<Response> Client::TeamsMembersOwnersRemove(const Context& ctx, const UUID& id, const TeamOwnersRequest& body,
                                                  const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithJSONBody(kTeamsOwnersRemove, {id.String()}, body), eds);
}
Result<Response> Client::TeamsMembersOwnersRemoveWithBody(const Context& ctx, const UUID& id,
                                                          std::string_view contentType, std::string body,
                                                          const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithRawBody(kTeamsOwnersRemove, {id.String()}, contentType, std::move(body)), eds);
}
Result<Response> Client::TeamsUpdate(const Context& ctx, const UUID& id, const UpdateTeamRequest& body,
                                     const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithJSONBody(kTeamsUpdate, {id.String()}, body), eds);
}
Result<Response> Client::TeamsUpdateWithBody(const Context& ctx, const UUID& id, std::string_view contentType,
                                             std::string body, const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithRawBody(kTeamsUpdate, {id.String()}, contentType, std::move(body)), eds);
}
Result<Response> Client::UseraccountsActivate(const Context& ctx, const UseraccountsActivateParams& params,
                                              const Editors& eds) {
  return openapi::Send(*this, ctx, {kActivate, {}, keyQuery(params.K, params.V)}, eds);
}
Result<Response> Client::UseraccountsChangePassword(const Context& ctx, const ChangePasswordRequest& body,
                                                    const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithJSONBody(kChangePassword, {}, body), eds);
}
Result<Response> Client::UseraccountsChangePasswordWithBody(const Context& ctx, std::string_view contentType,
                                                            std::string body, const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithRawBody(kChangePassword, {}, contentType, std::move(body)), eds);
}
Result<Response> Client::UseraccountsCheckResetPasswordToken(const Context& ctx,
                                                             const UseraccountsCheckResetPasswordTokenParams& params,
                                                             const Editors& eds) {
  return openapi::Send(*this, ctx, {kCheckResetPasswordToken, {}, optionalQuery("token", params.Token)}, eds);
}
Result<Response> Client::UseraccountsCreate(const Context& ctx, const UserAccountRequest& body,
                                            const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithJSONBody(kUseraccountsCreate, {}, body), eds);
}
Result<Response> Client::UseraccountsCreateWithBody(const Context& ctx, std::string_view contentType,
                                                    std::string body, const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithRawBody(kUseraccountsCreate, {}, contentType, std::move(body)), eds);
}
Result<Response> Client::UseraccountsGetByAuth(const Context& ctx, const Editors& eds) {
  return openapi::Send(*this, ctx, {kUseraccounts}, eds);
}
Result<Response> Client::UseraccountsResendActivationWithBody(const Context& ctx,
                                                              const UseraccountsResendActivationParams& params,
                                                              std::string_view contentType, std::string body,
                                                              const Editors& eds) {
  Operation op = openapi::WithRawBody(kResendActivation, {}, contentType, std::move(body));
  op.Query = optionalQuery("urlPrefix", params.UrlPrefix);
  return openapi::Send(*this, ctx, op, eds);
}
Result<Response> Client::UseraccountsResetPassword(const Context& ctx, const UseraccountsResetPasswordParams& params,
                                                   const ResetPasswordRequest& body, const Editors& eds) {
  Operation op = openapi::WithJSONBody(kResetPassword, {}, body);
  op.Query = optionalQuery("urlPrefix", params.UrlPrefix);
  return openapi::Send(*this, ctx, op, eds);
}
Result<Response> Client::UseraccountsResetPasswordWithBody(const Context& ctx,
                                                           const UseraccountsResetPasswordParams& params,
                                                           std::string_view contentType, std::string body,
                                                           const Editors& eds) {
  Operation op = openapi::WithRawBody(kResetPassword, {}, contentType, std::move(body));
  op.Query = optionalQuery("urlPrefix", params.UrlPrefix);
  return openapi::Send(*this, ctx, op, eds);
}
Result<Response> Client::UseraccountsRotateApiKey(const Context& ctx, const UseraccountsRotateApiKeyParams& params,
                                                  const Editors& eds) {
  return openapi::Send(*this, ctx, {kRotateApiKey, {}, keyQuery(params.K, params.V)}, eds);
}
Result<Response> Client::UseraccountsUpdatePassword(const Context& ctx, const UpdatePasswordRequest& body,
                                                    const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithJSONBody(kUpdatePassword, {}, body), eds);
}
Result<Response> Client::UseraccountsUpdatePasswordWithBody(const Context& ctx, std::string_view contentType,
                                                            std::string body, const Editors& eds) {
  return openapi::Send(*this, ctx, openapi::WithRawBody(kUpdatePassword, {}, contentType, std::move(body)), eds);
}

Result<TeamsGetAllResponse> ParseTeamsGetAllResponse(Response rsp) {
  return openapi::ParseResponse(std::move(rsp), On(200, &TeamsGetAllResponse::JSON200),
                                On(400, &TeamsGetAllResponse::JSON400), On(412, &TeamsGetAllResponse::JSON412));
}

Result<TeamsCreateResponse> ParseTeamsCreateResponse(Response rsp) {
  return openapi::ParseResponse(std::move(rsp), On(201, &TeamsCreateResponse::JSON201),
                                On(400, &TeamsCreateResponse::JSON400), On(412, &TeamsCreateResponse::JSON412));
}

Result<TeamsGetByIdResponse> ParseTeamsGetByIdResponse(Response rsp) {
  return openapi::ParseResponse(std::move(rsp), On(200, &TeamsGetByIdResponse::JSON200),
                                On(400, &TeamsGetByIdResponse::JSON400), On(412, &TeamsGetByIdResponse::JSON412));
}

Result<UseraccountsGetByAuthResponse> ParseUseraccountsGetByAuthResponse(Response rsp) {
  return openapi::ParseResponse(
      std::move(rsp), On(200, &UseraccountsGetByAuthResponse::JSON200),
      On(400, &UseraccountsGetByAuthResponse::JSON400), On(404, &UseraccountsGetByAuthResponse::JSON404),
      On(412, &UseraccountsGetByAuthResponse::JSON412));
}

}  // namespace zelctl::accounts::v1
