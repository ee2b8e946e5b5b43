#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/controlplane/auth/providers/provider.hpp"
#include "internal/controlplane/serviceaccounts/crypto/crypto.hpp"
#include "platform/context/context.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/errors/errors.hpp"
#include "platform/jsonfields/fields.hpp"

// The service-accounts facility of the control plane as the manager
// reaches it.
namespace zelctl::controlplane::serviceaccounts::providers {

using UUID = platform::crypto::UUID;
using Time = platform::jsonfields::Time;

// A service account as the program hands it on; written as JSON in this
// order, absent members left out.
struct ServiceAccount {
  std::optional<std::string> AuthenticationType;
  std::optional<UUID> CompanyId;
  std::optional<std::int64_t> CredentialLifetime;  // days
  std::optional<Time> CredentialsExpiringOn;
  std::optional<bool> Enabled;
  std::optional<UUID> Id;
  std::optional<Time> LastUsedOn;
  std::optional<std::string> Name;
  std::optional<UUID> Owner;  // the owning team
  std::optional<std::vector<std::string>> Scopes;
  std::optional<UUID> UpdatedBy;
  std::optional<Time> UpdatedOn;
};
ZEL_JSON_RECORD(ServiceAccount);

// Which accounts a listing keeps: those whose name is exactly Name.
struct ListFilters {
  std::string Name;
};

// A new key-based account: its identifier and the private key made for it
// (PEM), which exists nowhere else.
struct CreatedServiceAccount {
  UUID Id;
  std::string PrivateKey;
};

// A new registry account and its registry credentials.
struct CreatedOCIServiceAccount {
  UUID Id;
  std::string OCIAccountName;
  std::string OCIRegistryToken;
};

class Provider {
 public:
  virtual ~Provider() = default;

  virtual platform::errors::Result<CreatedOCIServiceAccount> CreateOCIServiceAccount(
      const platform::context::Context& ctx, const std::string& name, int lifetimeDays, const UUID& owner,
      const std::vector<std::string>& scopes) = 0;
  virtual platform::errors::Result<CreatedServiceAccount> CreateServiceAccount(
      const platform::context::Context& ctx, const std::string& name, int lifetimeDays, const UUID& owner,
      const std::vector<std::string>& scopes) = 0;
  virtual platform::errors::Result<> DeleteServiceAccount(const platform::context::Context& ctx, const UUID& id) = 0;
  virtual platform::errors::Result<ServiceAccount> GetServiceAccount(const platform::context::Context& ctx,
                                                                     const UUID& id) = 0;
  // The kept accounts in the order received; none kept is an empty list,
  // which the JSON outputs write as null.
  virtual platform::errors::Result<std::vector<ServiceAccount>> ListServiceAccounts(
      const platform::context::Context& ctx, const std::optional<ListFilters>& filters) = 0;
};

struct Options {
  std::string Server;  // the control plane's base address
  // Adds the credential and sends; none: a plain client, no credential.
  std::shared_ptr<auth::providers::Provider> AuthClient;
  std::shared_ptr<crypto::Generator> KeyPairGenerator;
};

using Option = std::function<void(Options&)>;

Option WithAuthProvider(std::shared_ptr<auth::providers::Provider> authenticator);
// Key pairs on the P-256 curve.
Option WithEllipticCurve();

}  // namespace zelctl::controlplane::serviceaccounts::providers
