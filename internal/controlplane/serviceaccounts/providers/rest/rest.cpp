#include "internal/controlplane/serviceaccounts/providers/rest/rest.hpp"

#include "pkg/client/client.hpp"

namespace zelctl::controlplane::serviceaccounts::providers::rest {

namespace v1 = ::zelctl::serviceaccounts::v1;
namespace errors = platform::errors;
using errors::Result;
using platform::context::Context;

namespace {

errors::Error nilResponseBody() { return errors::New("nil response body"); }

// The checks every create makes before anything is sent.
Result<> checkCreate(const std::string& name, int lifetimeDays, const UUID& owner) {
  if (name.empty()) return errors::Unexpected("name is invalid");
  if (lifetimeDays < 0) {
    return errors::Unexpected(fmt::format("selected service account's lifetime is invalid: {}", lifetimeDays));
  }
  if (owner.IsNil()) return errors::Unexpected("selected service account's owning team is invalid");
  return {};
}

v1::CreateServiceAccountRequestBody createBody(const std::string& name, int lifetimeDays, const UUID& owner,
                                               const std::vector<std::string>& scopes) {
  v1::CreateServiceAccountRequestBody body;
  body.CredentialLifetime = lifetimeDays;
  body.Name = name;
  body.Owner = owner;
  // No scopes at all are written as null, as the interface has them.
  if (!scopes.empty()) body.Scopes = scopes;
  return body;
}

// Field by field: both kinds of details carry the account's twelve fields.
template <typename Details>
ServiceAccount toServiceAccount(Details d) {
  return ServiceAccount{std::move(d.AuthenticationType), d.CompanyId,        d.CredentialLifetime,
                        d.CredentialsExpiringOn,         d.Enabled,          d.Id,
                        d.LastUsedOn,                    std::move(d.Name),  d.Owner,
                        std::move(d.Scopes),             d.UpdatedBy,        d.UpdatedOn};
}

}  // namespace

std::shared_ptr<Client> NewWithOptions(std::string server, const std::vector<Option>& options) {
  Options o{std::move(server), nullptr, nullptr};
  // Twice, so that an option listed before the one it depends on still
  // sees what that one set.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Option& option : options) option(o);
  }
  if (!o.KeyPairGenerator) o.KeyPairGenerator = crypto::New({crypto::WithEllipticCurve()});
  return std::make_shared<Client>(std::move(o));
}

Result<std::shared_ptr<v1::ClientInterface>> Client::getClient() const {
  if (mock_) return mock_;
  if (options_.Server.empty()) {
    return errors::Unexpected("no api server url value was present when creating service account client");
  }
  auto client =
      v1::NewClient(options_.Server, {v1::WithHTTPClient(options_.AuthClient),
                                      v1::WithRequestEditorFn(::zelctl::client::ControlPlaneEditor())});
  if (!client) return std::unexpected(client.error());
  return std::make_shared<v1::Client>(std::move(*client));
}

Result<CreatedServiceAccount> Client::CreateServiceAccount(const Context& ctx, const std::string& name,
                                                           int lifetimeDays, const UUID& owner,
                                                           const std::vector<std::string>& scopes) {
  if (auto r = checkCreate(name, lifetimeDays, owner); !r) return std::unexpected(r.error());
  // No key is made for a request that cannot be sent.
  auto client = getClient();
  if (!client) return std::unexpected(client.error());
  if (!options_.KeyPairGenerator) return errors::Unexpected("no key-pair generator was configured");
  auto pair = options_.KeyPairGenerator->GenerateKeyPair(ctx);
  if (!pair) return std::unexpected(pair.error());

  v1::CreateServiceAccountRequestBody body = createBody(name, lifetimeDays, owner, scopes);
  body.PublicKey = pair->PublicKey;
  auto rsp = platform::openapi::Exchange(
      std::move(client), [&](auto& c) { return c->CreateV1Serviceaccounts(ctx, body, {}); },
      v1::ParseCreateV1ServiceaccountsResponse);
  if (!rsp) return std::unexpected(rsp.error());
  if (!platform::openapi::IsSuccess(rsp->StatusCode())) {
    return errors::Unexpected(fmt::format("failed to create zelkor control plane service account: {}",
                                          platform::http::QuotedBody(rsp->Body)));
  }
  if (!rsp->JSON200 || !rsp->JSON200->Id) return std::unexpected(nilResponseBody());
  return CreatedServiceAccount{*rsp->JSON200->Id, std::move(pair->PrivateKey)};
}

Result<CreatedOCIServiceAccount> Client::CreateOCIServiceAccount(const Context& ctx, const std::string& name,
                                                                 int lifetimeDays, const UUID& owner,
                                                                 const std::vector<std::string>& scopes) {
  if (auto r = checkCreate(name, lifetimeDays, owner); !r) return std::unexpected(r.error());

  v1::CreateServiceAccountRequestBody body = createBody(name, lifetimeDays, owner, scopes);
  body.AuthenticationType = "ociToken";
  auto rsp = platform::openapi::Exchange(
      getClient(), [&](auto& c) { return c->CreateV1Serviceaccounts(ctx, body, {}); },
      v1::ParseCreateV1ServiceaccountsResponse);
  if (!rsp) return std::unexpected(rsp.error());
  if (!platform::openapi::IsSuccess(rsp->StatusCode())) {
    return errors::Unexpected(fmt::format("failed to create zelkor control plane service account: {}",
                                          platform::http::QuotedBody(rsp->Body)));
  }
  const auto& created = rsp->JSON200;
  if (!created || !created->Id || !created->OciAccountName || !created->OciRegistryToken) {
    return std::unexpected(nilResponseBody());
  }
  return CreatedOCIServiceAccount{*created->Id, *created->OciAccountName, *created->OciRegistryToken};
}

Result<> Client::DeleteServiceAccount(const Context& ctx, const UUID& id) {
  if (id.IsNil()) return errors::Unexpected("service account id is invalid");
  auto rsp = platform::openapi::Exchange(
      getClient(), [&](auto& c) { return c->DeleteV1ServiceaccountsById(ctx, id, {}); },
      v1::ParseDeleteV1ServiceaccountsByIdResponse);
  if (!rsp) return std::unexpected(rsp.error());
  // An account that is already gone is as good as deleted.
  if (platform::openapi::IsSuccess(rsp->StatusCode()) || rsp->StatusCode() == 404) return {};
  return errors::Unexpected(fmt::format("failed to delete service account: {}", platform::http::QuotedBody(rsp->Body)));
}

Result<std::vector<ServiceAccount>> Client::ListServiceAccounts(const Context& ctx,
                                                                const std::optional<ListFilters>& filters) {
  auto rsp = platform::openapi::Exchange(
      getClient(), [&](auto& c) { return c->GetV1Serviceaccounts(ctx, {}); }, v1::ParseGetV1ServiceaccountsResponse);
  if (!rsp) return std::unexpected(rsp.error());
  if (!platform::openapi::IsSuccess(rsp->StatusCode())) {
    return errors::Unexpected(
        fmt::format("failed to get list of service accounts: {}", platform::http::QuotedBody(rsp->Body)));
  }
  if (!rsp->JSON200) return std::unexpected(nilResponseBody());
  std::vector<ServiceAccount> kept;
  if (!filters) kept.reserve(rsp->JSON200->size());
  for (v1::ServiceAccountDetailsNoKey& account : *rsp->JSON200) {
    if (filters && (!account.Name || *account.Name != filters->Name)) continue;
    kept.push_back(toServiceAccount(std::move(account)));
  }
  return kept;
}

Result<ServiceAccount> Client::GetServiceAccount(const Context& ctx, const UUID& id) {
  if (id.IsNil()) return errors::Unexpected("service account id is invalid");
  auto rsp = platform::openapi::Exchange(
      getClient(), [&](auto& c) { return c->GetV1ServiceaccountsById(ctx, id, {}); },
      v1::ParseGetV1ServiceaccountsByIdResponse);
  if (!rsp) return std::unexpected(rsp.error());
  if (!platform::openapi::IsSuccess(rsp->StatusCode())) {
    return errors::Unexpected(fmt::format("failed to get service account: {}", platform::http::QuotedBody(rsp->Body)));
  }
  if (!rsp->JSON200) return std::unexpected(nilResponseBody());
  return toServiceAccount(std::move(*rsp->JSON200));
}

}  // namespace zelctl::controlplane::serviceaccounts::providers::rest
