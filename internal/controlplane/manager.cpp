#include "internal/controlplane/manager.hpp"

#include <sstream>
#include <utility>

#include "internal/controlplane/accounts/providers/rest/rest.hpp"
#include "internal/controlplane/auth/providers/providers.hpp"
#include "internal/controlplane/orvik/providers/graphql/graphql.hpp"
#include "internal/controlplane/serviceaccounts/providers/rest/rest.hpp"

namespace zelctl::controlplane {

namespace errors = platform::errors;
using errors::Result;
using platform::context::Context;

namespace {

const errors::Error& errOrvikNotInitialized() {
  static const errors::Error err = errors::New("orvik client was not initialized");
  return err;
}

const errors::Error& errServiceAccountsNotInitialized() {
  static const errors::Error err = errors::New("service-accounts client was not initialized");
  return err;
}

const errors::Error& errAccountsNotInitialized() {
  static const errors::Error err = errors::New("the accounts service was not initialized");
  return err;
}

// The provider options a provider option of the Manager builds with: the
// caller's, then the Manager's authenticator as it is at that moment.
template <typename ProviderOption, typename WithAuth>
std::vector<ProviderOption> withAuthClient(std::vector<ProviderOption> options, const Manager& m, WithAuth withAuth) {
  if (m.AuthClient) options.push_back(withAuth(m.AuthClient));
  return options;
}

}  // namespace

std::shared_ptr<Manager> NewWithOptions(std::string server, const std::vector<Option>& options) {
  auto m = std::make_shared<Manager>();
  m->Server = std::move(server);
  for (int pass = 0; pass < 2; ++pass) {
    for (const Option& option : options) option(*m);
  }
  return m;
}

std::shared_ptr<Manager> Default(std::string server, std::string apiKey) {
  return NewWithOptions(std::move(server), {
                                               WithAPITokenAuthProvider(std::move(apiKey)),
                                               WithServiceAccountRESTProviderOptions(
                                                   {serviceaccounts::providers::WithEllipticCurve()}),
                                               WithOrvikGraphQLProviderWithOptions(),
                                               WithAccountRESTProviderOptions(),
                                           });
}

Option WithAPITokenAuthProvider(std::string apiKey) {
  return [apiKey = std::move(apiKey)](Manager& m) {
    m.AuthClient = auth::providers::NewWithOptions({auth::providers::WithAPIToken(apiKey),
                                                    auth::providers::WithServer(m.Server)});
  };
}

Option WithServiceAccountAuthProvider(zelkorauthsecret::Credentials credentials) {
  return [credentials = std::move(credentials)](Manager& m) {
    auth::providers::serviceaccounts::Options sa;
    sa.ClientID = credentials.ClientID;
    // A reader of its own for each authenticator: the key is read once, by
    // the authenticator that ends up being used.
    sa.PrivateKey = std::make_shared<std::istringstream>(credentials.PrivateKey);
    m.AuthClient = auth::providers::New(auth::providers::kKindServiceAccount, m.Server, std::nullopt, std::move(sa));
  };
}

Option WithServiceAccountRESTProviderOptions(std::vector<serviceaccounts::providers::Option> options) {
  return [options = std::move(options)](Manager& m) {
    m.ServiceAccountHandler = serviceaccounts::providers::rest::NewWithOptions(
        m.Server, withAuthClient(options, m, serviceaccounts::providers::WithAuthProvider));
  };
}

Option WithOrvikGraphQLProviderWithOptions(std::vector<orvik::providers::Option> options) {
  return [options = std::move(options)](Manager& m) {
    m.OrvikHandler = orvik::providers::graphql::NewWithOptions(
        m.Server, withAuthClient(options, m, orvik::providers::WithAuthProvider));
  };
}

Option WithAccountRESTProviderOptions(std::vector<accounts::providers::Option> options) {
  return [options = std::move(options)](Manager& m) {
    m.OskelAccountsClient = accounts::providers::rest::NewWithOptions(
        m.Server, withAuthClient(options, m, accounts::providers::WithAuthProvider));
  };
}

// ---- cluster inventory ----

Result<std::string> Manager::CreateCluster(const Context& ctx, const std::string& name, const std::string& description,
                                           const std::string& serviceAccountID) {
  if (!OrvikHandler) return errors::Unexpected(errOrvikNotInitialized());
  return OrvikHandler->CreateCluster(ctx, name, description, serviceAccountID);
}

Result<bool> Manager::IsClusterPresent(const Context& ctx, const std::string& name) {
  if (!OrvikHandler) return errors::Unexpected(errOrvikNotInitialized());
  return OrvikHandler->IsClusterPresent(ctx, name);
}

Result<bool> Manager::IsClusterActive(const Context& ctx, const std::string& clusterID) {
  if (!OrvikHandler) return errors::Unexpected(errOrvikNotInitialized());
  return OrvikHandler->IsClusterActive(ctx, clusterID);
}

// ---- service accounts ----

Result<serviceaccounts::providers::CreatedServiceAccount> Manager::CreateServiceAccount(
    const Context& ctx, const std::string& name, int lifetimeDays, const UUID& owner,
    const std::vector<std::string>& scopes) {
  if (!ServiceAccountHandler) return errors::Unexpected(errServiceAccountsNotInitialized());
  return ServiceAccountHandler->CreateServiceAccount(ctx, name, lifetimeDays, owner, scopes);
}

Result<serviceaccounts::providers::CreatedOCIServiceAccount> Manager::CreateOCIServiceAccount(
    const Context& ctx, const std::string& name, int lifetimeDays, const UUID& owner,
    const std::vector<std::string>& scopes) {
  if (!ServiceAccountHandler) return errors::Unexpected(errServiceAccountsNotInitialized());
  return ServiceAccountHandler->CreateOCIServiceAccount(ctx, name, lifetimeDays, owner, scopes);
}

Result<> Manager::DeleteServiceAccount(const Context& ctx, const UUID& id) {
  if (!ServiceAccountHandler) return errors::Unexpected(errServiceAccountsNotInitialized());
  return ServiceAccountHandler->DeleteServiceAccount(ctx, id);
}

Result<std::vector<serviceaccounts::providers::ServiceAccount>> Manager::ListServiceAccounts(
    const Context& ctx, const std::optional<serviceaccounts::providers::ListFilters>& filters) {
  if (!ServiceAccountHandler) return errors::Unexpected(errServiceAccountsNotInitialized());
  return ServiceAccountHandler->ListServiceAccounts(ctx, filters);
}

Result<serviceaccounts::providers::ServiceAccount> Manager::GetServiceAccount(const Context& ctx, const UUID& id) {
  if (!ServiceAccountHandler) return errors::Unexpected(errServiceAccountsNotInitialized());
  return ServiceAccountHandler->GetServiceAccount(ctx, id);
}

// ---- accounts ----

Result<> Manager::Ping(const Context& ctx) {
  if (!OskelAccountsClient) return errors::Unexpected(errAccountsNotInitialized());
  return OskelAccountsClient->Ping(ctx);
}

Result<accounts::providers::UserAccountResponse> Manager::GetUserAccount(const Context& ctx) {
  if (!OskelAccountsClient) return errors::Unexpected(errAccountsNotInitialized());
  return OskelAccountsClient->GetUserAccount(ctx);
}

Result<accounts::providers::TeamInformation> Manager::CreateTeam(const Context& ctx, const std::string& name,
                                                                 const accounts::providers::TeamRole& role,
                                                                 const std::vector<UUID>& owners) {
  if (!OskelAccountsClient) return errors::Unexpected(errAccountsNotInitialized());
  return OskelAccountsClient->CreateTeam(ctx, name, role, owners);
}

Result<accounts::providers::TeamInformation> Manager::GetTeam(const Context& ctx, const std::string& name) {
  if (!OskelAccountsClient) return errors::Unexpected(errAccountsNotInitialized());
  return OskelAccountsClient->GetTeam(ctx, name);
}

Result<accounts::providers::TeamInformation> Manager::GetTeamByID(const Context& ctx, const UUID& id) {
  if (!OskelAccountsClient) return errors::Unexpected(errAccountsNotInitialized());
  return OskelAccountsClient->GetTeamByID(ctx, id);
}

Result<UUID> Manager::GetOwnerTeamID(const Context& ctx, const std::string& owner) {
  if (!OskelAccountsClient) return errors::Unexpected(errAccountsNotInitialized());
  auto id = UUID::Parse(owner);
  if (!id) {
    auto team = GetTeam(ctx, owner);
    if (!team) return std::unexpected(team.error());
    return team->Id.value_or(UUID{});
  }
  auto team = GetTeamByID(ctx, *id);
  if (!team && team.error().Is(accounts::providers::ErrNotFound())) return std::unexpected(team.error());
  return *id;
}

}  // namespace zelctl::controlplane
