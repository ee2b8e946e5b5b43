#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/controlplane/accounts/providers/providers.hpp"
#include "internal/controlplane/auth/providers/provider.hpp"
#include "internal/controlplane/orvik/providers/providers.hpp"
#include "internal/controlplane/serviceaccounts/providers/providers.hpp"
#include "pkg/serviceaccounts/formats/zelkorauthsecret/zelkorauthsecret.hpp"
#include "platform/context/context.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/errors/errors.hpp"

// The one door to the Zelkor Control Plane that every command goes
// through: the control plane's address and the four facilities behind it.
namespace zelctl::controlplane {

using UUID = platform::crypto::UUID;

// Each slot stays empty until an option fills it; an operation whose slot
// is empty fails with its slot's "... not initialized" text and sends
// nothing. Built once per command run and not changed afterwards.
class Manager {
 public:
  // The control plane's base address, handed to everything an option builds.
  std::string Server;
  std::shared_ptr<serviceaccounts::providers::Provider> ServiceAccountHandler;
  std::shared_ptr<orvik::providers::Provider> OrvikHandler;
  std::shared_ptr<accounts::providers::Provider> OskelAccountsClient;
  // What the providers built after it send their requests through.
  std::shared_ptr<auth::providers::Provider> AuthClient;

  // ---- cluster inventory: "orvik client was not initialized" ----
  platform::errors::Result<std::string> CreateCluster(const platform::context::Context& ctx, const std::string& name,
                                                      const std::string& description,
                                                      const std::string& serviceAccountID);
  platform::errors::Result<bool> IsClusterPresent(const platform::context::Context& ctx, const std::string& name);
  platform::errors::Result<bool> IsClusterActive(const platform::context::Context& ctx, const std::string& clusterID);

  // ---- service accounts: "service-accounts client was not initialized" ----
  platform::errors::Result<serviceaccounts::providers::CreatedServiceAccount> CreateServiceAccount(
      const platform::context::Context& ctx, const std::string& name, int lifetimeDays, const UUID& owner,
      const std::vector<std::string>& scopes);
  platform::errors::Result<serviceaccounts::providers::CreatedOCIServiceAccount> CreateOCIServiceAccount(
      const platform::context::Context& ctx, const std::string& name, int lifetimeDays, const UUID& owner,
      const std::vector<std::string>& scopes);
  platform::errors::Result<> DeleteServiceAccount(const platform::context::Context& ctx, const UUID& id);
  platform::errors::Result<std::vector<serviceaccounts::providers::ServiceAccount>> ListServiceAccounts(
      const platform::context::Context& ctx, const std::optional<serviceaccounts::providers::ListFilters>& filters);
  platform::errors::Result<serviceaccounts::providers::ServiceAccount> GetServiceAccount(
      const platform::context::Context& ctx, const UUID& id);

  // ---- accounts: "the accounts service was not initialized" ----
  platform::errors::Result<> Ping(const platform::context::Context& ctx);
  platform::errors::Result<accounts::providers::UserAccountResponse> GetUserAccount(
      const platform::context::Context& ctx);
  platform::errors::Result<accounts::providers::TeamInformation> CreateTeam(const platform::context::Context& ctx,
                                                                            const std::string& name,
                                                                            const accounts::providers::TeamRole& role,
                                                                            const std::vector<UUID>& owners);
  platform::errors::Result<accounts::providers::TeamInformation> GetTeam(const platform::context::Context& ctx,
                                                                         const std::string& name);
  platform::errors::Result<accounts::providers::TeamInformation> GetTeamByID(const platform::context::Context& ctx,
                                                                             const UUID& id);

  // The team that owner names: a team identifier in any form UUID::Parse
  // takes, or else an exact team name.
  // - A name is looked up with GetTeam and its errors come back unchanged
  //   (ErrAmbiguousTeamName, ErrNotFound, ...); a matching record without
  //   an identifier gives the all-zero identifier.
  // - An identifier is checked with GetTeamByID: a not-found answer (also
  //   wrapped) fails with that error; any other outcome, failures included,
  //   gives the parsed identifier, so an unreachable lookup does not stop a
  //   caller who named the team exactly.
  platform::errors::Result<UUID> GetOwnerTeamID(const platform::context::Context& ctx, const std::string& owner);
};

using Option = std::function<void(Manager&)>;

// A Manager for server with options applied in order, then in order a
// second time; never fails. The second pass lets an option list name the
// authenticator after the providers: the first pass builds them without
// one, the second rebuilds them with the authenticator the first pass left.
std::shared_ptr<Manager> NewWithOptions(std::string server, const std::vector<Option>& options);

// The Manager most commands use: authenticated by apiKey, authenticator
// first, then the service-accounts (P-256 key pairs), cluster-inventory and
// accounts providers.
std::shared_ptr<Manager> Default(std::string server, std::string apiKey);

// AuthClient = a new authenticator sending apiKey to the Manager's Server.
Option WithAPITokenAuthProvider(std::string apiKey);

// AuthClient = a new authenticator for the service account of credentials
// on the Manager's Server. The private key is read and checked on the
// authenticator's first use, not here.
Option WithServiceAccountAuthProvider(zelkorauthsecret::Credentials credentials);

// The provider options: each builds a new provider for the Manager's Server
// with the given options followed, when the Manager has an AuthClient at
// that moment, by that authenticator.
// ServiceAccountHandler = a new REST service-accounts provider.
Option WithServiceAccountRESTProviderOptions(std::vector<serviceaccounts::providers::Option> options = {});
// OskelAccountsClient = a new REST accounts provider.
Option WithAccountRESTProviderOptions(std::vector<accounts::providers::Option> options = {});
// OrvikHandler = a new GraphQL cluster-inventory provider.
Option WithOrvikGraphQLProviderWithOptions(std::vector<orvik::providers::Option> options = {});

}  // namespace zelctl::controlplane
