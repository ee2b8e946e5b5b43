#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/controlplane/auth/providers/provider.hpp"
#include "pkg/accounts/v1/records.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

// The accounts facility of the control plane as the manager reaches it:
// who the caller is, reachability, and teams.
namespace zelctl::controlplane::accounts::providers {

using TeamInformation = ::zelctl::accounts::v1::TeamInformation;
using TeamRole = ::zelctl::accounts::v1::TeamRole;
using UserAccountResponse = ::zelctl::accounts::v1::UserAccountResponse;
using UserInformation = ::zelctl::accounts::v1::UserInformation;
using UUID = platform::crypto::UUID;

// "ambiguous team name, use the team identifier": several teams bear the
// name asked for. Returned bare; callers compare by identity.
const platform::errors::Error& ErrAmbiguousTeamName();
// "not found": recognised with Is through any annotation put in front.
const platform::errors::Error& ErrNotFound();

class Provider {
 public:
  virtual ~Provider() = default;

  // A team with the name and role, owned by owners (in their order).
  virtual platform::errors::Result<TeamInformation> CreateTeam(const platform::context::Context& ctx,
                                                               const std::string& name, const TeamRole& role,
                                                               const std::vector<UUID>& owners) = 0;
  // The one team whose name is exactly name.
  virtual platform::errors::Result<TeamInformation> GetTeam(const platform::context::Context& ctx,
                                                            const std::string& name) = 0;
  virtual platform::errors::Result<TeamInformation> GetTeamByID(const platform::context::Context& ctx,
                                                                const UUID& id) = 0;
  // The account behind the credential.
  virtual platform::errors::Result<UserAccountResponse> GetUserAccount(const platform::context::Context& ctx) = 0;
  // Whether the control plane answers and accepts the credential.
  virtual platform::errors::Result<> Ping(const platform::context::Context& ctx) = 0;
};

struct Options {
  std::string Server;  // the control plane's base address
  // Adds the credential and sends; none: a plain client, no credential.
  std::shared_ptr<auth::providers::Provider> AuthClient;
};

using Option = std::function<void(Options&)>;

Option WithAuthProvider(std::shared_ptr<auth::providers::Provider> authenticator);

}  // namespace zelctl::controlplane::accounts::providers
