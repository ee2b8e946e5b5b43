/*
 * Plain value records for the JSON bodies exchanged with the service-accounts interface, each
 * followed by the ZEL_JSON_RECORD line that names it. The member type carries the presence rule: a
 * std::optional can be absent, while a plain member holds its default when nobody sets it. The
 * structs share no base, so a field common to several is repeated and has to be changed in each.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/uuid.hpp"
#include "platform/jsonfields/fields.hpp"

// The records of the control plane's service-accounts interface, by their
// JSON keys. Optional members are left out when absent.
namespace zelctl::serviceaccounts::v1 {

using UUID = platform::crypto::UUID;
using Time = platform::jsonfields::Time;

// "credentialLifetime", "name", "owner" and "scopes" are always written;
// absent scopes as null.
struct CreateServiceAccountRequestBody {
  std::optional<std::string> AuthenticationType;
  std::optional<UUID> CompanyId;
  // Not optional, so a body whose caller sets nothing still carries 0 rather than leaving the key
  // out.
  std::int64_t CredentialLifetime = 0;
  std::string Name;
  UUID Owner;
  std::optional<std::string> PublicKey;
  // An absent list and an empty one are different states: the first is written as null, the second
  // is a present list with no entries.
  std::optional<std::vector<std::string>> Scopes;
};
ZEL_JSON_RECORD(CreateServiceAccountRequestBody);

struct CreateServiceAccountResponseBody {
  std::optional<UUID> Id;
  std::optional<std::string> OciAccountName;
  std::optional<std::string> OciRegistryToken;
};
ZEL_JSON_RECORD(CreateServiceAccountResponseBody);

struct ServiceAccountDetailsNoKey {
  std::optional<std::string> AuthenticationType;
  std::optional<UUID> CompanyId;
  std::optional<std::int64_t> CredentialLifetime;
  std::optional<Time> CredentialsExpiringOn;
  std::optional<bool> Enabled;
  std::optional<UUID> Id;
  std::optional<Time> LastUsedOn;
  std::optional<std::string> Name;
  std::optional<UUID> Owner;
  std::optional<std::vector<std::string>> Scopes;
  std::optional<UUID> UpdatedBy;
  std::optional<Time> UpdatedOn;
};
ZEL_JSON_RECORD(ServiceAccountDetailsNoKey);

// The same with the account's public key.
struct ServiceAccountDetails {
  std::optional<std::string> AuthenticationType;
  std::optional<UUID> CompanyId;
  std::optional<std::int64_t> CredentialLifetime;
  std::optional<Time> CredentialsExpiringOn;
  std::optional<bool> Enabled;
  std::optional<UUID> Id;
  std::optional<Time> LastUsedOn;
  std::optional<std::string> Name;
  std::optional<UUID> Owner;
  std::optional<std::string> PublicKey;
  std::optional<std::vector<std::string>> Scopes;
  std::optional<UUID> UpdatedBy;
  std::optional<Time> UpdatedOn;
};
ZEL_JSON_RECORD(ServiceAccountDetails);

// ---- bodies of the operations the program does not call ----

struct PatchServiceAccountByClientIDRequestBody {
  std::optional<std::string> AuthenticationType;
  std::optional<UUID> CompanyId;
  // Optional here, unlike in the create body, so a patch can leave the lifetime out instead of
  // sending 0.
  std::optional<std::int64_t> CredentialLifetime;
  // Three states: absent leaves the key out, while true and false are both sent.
  std::optional<bool> Enabled;
  std::optional<std::string> Name;
  std::optional<UUID> Owner;
  std::optional<std::string> PublicKey;
  std::optional<std::vector<std::string>> Scopes;
};
ZEL_JSON_RECORD(PatchServiceAccountByClientIDRequestBody);

struct PutServiceAccountByClientIDCredentialsRequestBody {
  bool ExtendCredentialLifetime = false;
};
ZEL_JSON_RECORD(PutServiceAccountByClientIDCredentialsRequestBody);

}  // namespace zelctl::serviceaccounts::v1
