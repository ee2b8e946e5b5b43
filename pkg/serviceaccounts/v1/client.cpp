#include "pkg/serviceaccounts/v1/client.hpp"

namespace zelctl::serviceaccounts::v1 {

namespace openapi = platform::openapi;
using openapi::On;
using openapi::Route;
using openapi::WithJSONBody;
using openapi::WithRawBody;

namespace {

// The documented operations.
constexpr Route kList{"GET", "/v1/serviceaccounts"};
constexpr Route kCreate{"POST", "/v1/serviceaccounts"};
constexpr Route kGet{"GET", "/v1/serviceaccounts/{id}"};
constexpr Route kDelete{"DELETE", "/v1/serviceaccounts/{id}"};
constexpr Route kScopes{"GET", "/v1/serviceaccounts/scopes"};
constexpr Route kGetInternal{"GET", "/internal/v1/serviceaccounts/{id}"};
constexpr Route kPatch{"PATCH", "/v1/serviceaccounts/{id}"};
constexpr Route kCredentials{"PUT", "/v1/serviceaccounts/{id}/credentials"};
constexpr Route kOciToken{"PUT", "/v1/serviceaccounts/{id}/ocitoken"};

}  // namespace

Result<Client> NewClient(std::string server, const std::vector<ClientOption>& options) {
  auto base = openapi::NewClient(std::move(server), options);
  if (!base) return std::unexpected(base.error());
  Client c;
  static_cast<openapi::Client&>(c) = std::move(*base);
  return c;
}

Result<Response> Client::CreateV1Serviceaccounts(const Context& ctx, const CreateServiceAccountRequestBody& body,
                                                 const Editors& eds) {
  return openapi::Send(*this, ctx, WithJSONBody(kCreate, {}, body), eds);
}
Result<Response> Client::CreateV1ServiceaccountsWithBody(const Context& ctx, std::string_view contentType,
                                                         std::string body, const Editors& eds) {
  return openapi::Send(*this, ctx, WithRawBody(kCreate, {}, contentType, std::move(body)), eds);
}
Result<Response> Client::DeleteV1ServiceaccountsById(const Context& ctx, const UUID& id, const Editors& eds) {
  return openapi::Send(*this, ctx, {kDelete, {id.String()}}, eds);
}
Result<Response> Client::GetInternalV1ServiceaccountsById(const Context& ctx, const UUID& id, const Editors& eds) {
  return openapi::Send(*this, ctx, {kGetInternal, {id.String()}}, eds);
}
Result<Response> Client::GetV1Serviceaccounts(const Context& ctx, const Editors& eds) {
  return openapi::Send(*this, ctx, {kList}, eds);
}
Result<Response> Client::GetV1ServiceaccountsById(const Context& ctx, const UUID& id, const Editors& eds) {
  return openapi::Send(*this, ctx, {kGet, {id.String()}}, eds);
}
Result<Response> Client::GetV1Serviceaccountscopes(const Context& ctx, const Editors& eds) {
  return openapi::Send(*this, ctx, {kScopes}, eds);
}
Result<Response> Client::PatchV1ServiceaccountsById(const Context& ctx, const UUID& id,
                                                    const PatchServiceAccountByClientIDRequestBody& body,
                                                    const Editors& eds) {
  return openapi::Send(*this, ctx, WithJSONBody(kPatch, {id.String()}, body), eds);
}
Result<Response> Client::PatchV1ServiceaccountsByIdWithBody(const Context& ctx, const UUID& id,
                                                            std::string_view contentType, std::string body,
                                                            const Editors& eds) {
  return openapi::Send(*this, ctx, WithRawBody(kPatch, {id.String()}, contentType, std::move(body)), eds);
}
Result<Response> Client::PutV1ServiceaccountsByIdCredentials(
    const Context& ctx, const UUID& id, const PutServiceAccountByClientIDCredentialsRequestBody& body,
    const Editors& eds) {
  return openapi::Send(*this, ctx, WithJSONBody(kCredentials, {id.String()}, body), eds);
}
Result<Response> Client::PutV1ServiceaccountsByIdCredentialsWithBody(const Context& ctx, const UUID& id,
                                                                     std::string_view contentType, std::string body,
                                                                     const Editors& eds) {
  return openapi::Send(*this, ctx, WithRawBody(kCredentials, {id.String()}, contentType, std::move(body)), eds);
}
Result<Response> Client::PutV1ServiceaccountsByIdOcitoken(const Context& ctx, const UUID& id, const Editors& eds) {
  return openapi::Send(*this, ctx, {kOciToken, {id.String()}}, eds);
}

Result<GetV1ServiceaccountsResponse> ParseGetV1ServiceaccountsResponse(Response rsp) {
  return openapi::ParseResponse(std::move(rsp), On(200, &GetV1ServiceaccountsResponse::JSON200));
}

Result<CreateV1ServiceaccountsResponse> ParseCreateV1ServiceaccountsResponse(Response rsp) {
  return openapi::ParseResponse(std::move(rsp), On(200, &CreateV1ServiceaccountsResponse::JSON200));
}

Result<GetV1ServiceaccountsByIdResponse> ParseGetV1ServiceaccountsByIdResponse(Response rsp) {
  return openapi::ParseResponse(std::move(rsp), On(200, &GetV1ServiceaccountsByIdResponse::JSON200));
}

Result<DeleteV1ServiceaccountsByIdResponse> ParseDeleteV1ServiceaccountsByIdResponse(Response rsp) {
  return openapi::ParseResponse<DeleteV1ServiceaccountsByIdResponse>(std::move(rsp));
}

}  // namespace zelctl::serviceaccounts::v1
