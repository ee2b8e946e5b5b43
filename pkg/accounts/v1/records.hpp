/*
 * Holds the data passed to and from the accounts interface, as structs without behaviour of their
 * own. Answers nest: a teams answer holds team records, an account answer may hold a key, a
 * company and a user, and an error answer holds a list of errors. In request bodies the plain
 * members have no absent state, so the caller has to fill them. Aliases such as Role and TeamRole
 * are one and the same C++ type, so the compiler does not notice when they are mixed up.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/uuid.hpp"
#include "platform/jsonfields/fields.hpp"

// The records of the control plane's accounts interface, by their JSON
// keys. Optional members are left out when absent; the enumerations are
// plain texts whose values the program does not check.
namespace zelctl::accounts::v1 {

using UUID = platform::crypto::UUID;
using Time = platform::jsonfields::Time;
using AnyValue = platform::jsonfields::Value;

using ApiKeyStatus = std::string;
using ApiVersion = std::string;
using CompanyType = std::string;
using Operator = std::string;
using ReferralPartner = std::string;
using Role = std::string;
using SSOStatus = std::string;
using SystemRole = std::string;
using TeamRole = std::string;
using UserAccountType = std::string;
using UserStatus = std::string;
using UserType = std::string;
// The program reads nothing of them.
using ProductEntitlement = AnyValue;

struct UserMatchingRule {
  std::string ClaimName;
  // The v1:: is needed because the member has the name of its type; a plain Operator would change
  // its meaning inside the struct, which C++ does not allow.
  v1::Operator Operator;
  std::string Value;
};
ZEL_JSON_RECORD(UserMatchingRule);

struct TeamInformation {
  std::optional<UUID> CompanyId;
  std::optional<UUID> Id;
  // Unset means there is no list, an empty vector means a list without entries; test the optional
  // before reading the size.
  std::optional<std::vector<UUID>> Members;
  std::optional<Time> ModificationDate;
  std::optional<std::string> Name;
  std::optional<std::vector<UUID>> Owners;
  // Written v1::Role because the struct also has a member named Role, which would otherwise clash
  // with the alias used here.
  std::optional<std::map<std::string, std::vector<v1::Role>>> ProductRoles;
  std::optional<v1::TeamRole> Role;
  std::optional<std::vector<v1::SystemRole>> SystemRoles;
  std::optional<std::vector<UserMatchingRule>> UserMatchingRules;
};
ZEL_JSON_RECORD(TeamInformation);

struct TeamsResponse {
  std::optional<std::vector<TeamInformation>> Teams;
};
ZEL_JSON_RECORD(TeamsResponse);

// "members", "name", "owners" and "role" are always written; an absent
// list as null.
struct CreateTeamRequest {
  std::optional<std::vector<UUID>> Members;
  std::string Name;
  std::optional<std::vector<UUID>> Owners;
  v1::TeamRole Role;
  // Unlike the two lists above, this one leaves its key out when unset.
  std::optional<std::vector<UserMatchingRule>> UserMatchingRules;
};
ZEL_JSON_RECORD(CreateTeamRequest);

struct ApiKeyInformation {
  std::optional<v1::ApiKeyStatus> ApiKeyStatus;
  std::optional<v1::ApiVersion> ApiVersion;
  std::optional<UUID> CompanyId;
  std::optional<Time> CreationDate;
  std::optional<UUID> Key;
  std::optional<std::map<std::string, std::vector<v1::Role>>> ProductRoles;
  std::optional<std::vector<v1::SystemRole>> SystemRoles;
  std::optional<UUID> UserId;
  std::optional<std::string> Username;
  std::optional<Time> ValidityEndDate;
  std::optional<Time> ValidityStartDate;
};
ZEL_JSON_RECORD(ApiKeyInformation);

struct CompanyInformation {
  // Three states: absent, false and true. Testing the optional alone asks whether a value is
  // there, so a present false passes the test; look at the value inside.
  std::optional<bool> Active;
  std::optional<v1::CompanyType> CompanyType;
  std::optional<Time> CreationDate;
  std::optional<std::vector<std::string>> Domains;
  // Not optional, unlike the other members, so the record itself cannot show whether an id was
  // given.
  UUID Id;
  std::optional<std::string> Name;
  std::optional<std::vector<v1::ProductEntitlement>> ProductEntitlements;  // always written
  std::optional<v1::ReferralPartner> ReferralPartner;
  std::optional<std::string> UrlPrefix;
};
ZEL_JSON_RECORD(CompanyInformation);

struct UserInformation {
  std::optional<UUID> CompanyId;
  std::optional<Time> CreationDate;
  std::optional<bool> Disabled;
  std::optional<std::string> EmailAddress;
  std::optional<Time> FirstLoginDate;
  std::optional<std::string> Firstname;
  std::optional<bool> HasPassword;
  std::optional<UUID> Id;
  std::optional<std::string> Lastname;
  std::optional<bool> LocalLoginDisabled;
  // Teams are held by UUID here, not as TeamInformation records, so their names and roles have to
  // come from elsewhere.
  std::optional<std::vector<UUID>> MemberedTeams;
  std::optional<std::vector<UUID>> OwnedTeams;
  std::optional<std::map<std::string, std::vector<v1::Role>>> ProductRoles;
  std::optional<std::map<std::string, std::string>> SignupAttributes;
  std::optional<v1::SSOStatus> SsoStatus;
  std::optional<std::vector<v1::SystemRole>> SystemRoles;
  std::optional<v1::UserAccountType> UserAccountType;
  std::optional<v1::UserStatus> UserStatus;
  std::optional<v1::UserType> UserType;
  std::optional<std::string> Username;
};
ZEL_JSON_RECORD(UserInformation);

struct UserAccountResponse {
  // Each part is present or absent on its own; dereferencing an absent one is undefined behaviour.
  std::optional<ApiKeyInformation> ApiKey;
  std::optional<CompanyInformation> Company;
  std::optional<UserInformation> User;
};
ZEL_JSON_RECORD(UserAccountResponse);

struct ErrorInformation {
  std::optional<std::vector<AnyValue>> Args;
  // The optional keeps a code of 0 apart from no code.
  std::optional<std::int32_t> Code;
  std::optional<std::string> Message;
};
ZEL_JSON_RECORD(ErrorInformation);

struct ErrorResponse {
  std::optional<std::vector<ErrorInformation>> Errors;
};
ZEL_JSON_RECORD(ErrorResponse);

// ---- bodies of the operations the program does not call ----

struct UpdateTeamRequest {
  // With just Name set, the body holds one key, since the two unset members are left out.
  std::optional<std::string> Name;
  std::optional<v1::TeamRole> Role;
  std::optional<std::vector<UserMatchingRule>> UserMatchingRules;
};
ZEL_JSON_RECORD(UpdateTeamRequest);

struct TeamMembersRequest {
  std::optional<std::vector<UUID>> Members;
};
ZEL_JSON_RECORD(TeamMembersRequest);

struct TeamOwnersRequest {
  std::optional<std::vector<UUID>> Owners;
};
ZEL_JSON_RECORD(TeamOwnersRequest);

struct ChangePasswordRequest {
  std::optional<std::string> CurrentPassword;
  std::string NewPassword;
};
ZEL_JSON_RECORD(ChangePasswordRequest);

struct ResetPasswordRequest {
  std::string Email;
};
ZEL_JSON_RECORD(ResetPasswordRequest);

struct UpdatePasswordRequest {
  std::string NewPassword;
  std::string Token;
};
ZEL_JSON_RECORD(UpdatePasswordRequest);

struct UserAccountRequest {
  std::optional<std::string> CompanyName;
  // Plain texts start empty, and nothing in the struct tells an unfilled one from one set to
  // empty.
  std::string Firstname;
  std::optional<std::string> GrecaptchaResponse;
  std::string Lastname;
  std::optional<std::map<std::string, std::string>> MarketoAttributes;
  std::string Password;
  std::optional<std::vector<v1::ProductEntitlement>> ProductEntitlements;
  std::optional<v1::ReferralPartner> ReferralPartner;
  v1::UserAccountType UserAccountType;
  std::string Username;
};
ZEL_JSON_RECORD(UserAccountRequest);

}  // namespace zelctl::accounts::v1
