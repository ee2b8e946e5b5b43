/*
 * Ties the members of the accounts records to their JSON names, one field list per record, for
 * requests and answers alike. The marker decides what happens to an unset value when a request is
 * written: Required keeps the key and writes null, Optional drops the key. CreateTeamRequest
 * without owners or rules thus sends "owners":null and no userMatchingRules. The client test
 * expects keys in the order they are listed here, so moving an entry can change the bytes sent.
 * The compiler checks the member pointers but not the quoted names, so a misspelt name still
 * builds.
 */
#include "pkg/accounts/v1/records.hpp"

namespace zelctl::accounts::v1 {

using platform::jsonfields::Optional;
using platform::jsonfields::Required;

// All three parts of a rule are Required, so none of their keys drops out. The marker belongs to
// the record and not to the name: "name" and "role" are Required in CreateTeamRequest but Optional
// in UpdateTeamRequest, whose PATCH may carry just what changes. With only the name set to "New",
// that body is {"name":"New"}; making role Required there would put a role key into a request that
// meant to leave the role alone. CompanyInformation mixes both kinds, with id and
// productEntitlements Required and the rest Optional.
ZEL_JSON_RECORD_FIELDS(UserMatchingRule, Required("claimName", &UserMatchingRule::ClaimName),
                       Required("operator", &UserMatchingRule::Operator), Required("value", &UserMatchingRule::Value))

ZEL_JSON_RECORD_FIELDS(TeamInformation, Optional("companyId", &TeamInformation::CompanyId),
                       Optional("id", &TeamInformation::Id), Optional("members", &TeamInformation::Members),
                       Optional("modificationDate", &TeamInformation::ModificationDate),
                       Optional("name", &TeamInformation::Name), Optional("owners", &TeamInformation::Owners),
                       Optional("productRoles", &TeamInformation::ProductRoles),
                       Optional("role", &TeamInformation::Role), Optional("systemRoles", &TeamInformation::SystemRoles),
                       Optional("userMatchingRules", &TeamInformation::UserMatchingRules))

ZEL_JSON_RECORD_FIELDS(TeamsResponse, Optional("teams", &TeamsResponse::Teams))

ZEL_JSON_RECORD_FIELDS(CreateTeamRequest, Required("members", &CreateTeamRequest::Members),
                       Required("name", &CreateTeamRequest::Name), Required("owners", &CreateTeamRequest::Owners),
                       Required("role", &CreateTeamRequest::Role),
                       Optional("userMatchingRules", &CreateTeamRequest::UserMatchingRules))

ZEL_JSON_RECORD_FIELDS(ApiKeyInformation, Optional("apiKeyStatus", &ApiKeyInformation::ApiKeyStatus),
                       Optional("apiVersion", &ApiKeyInformation::ApiVersion),
                       Optional("companyId", &ApiKeyInformation::CompanyId),
                       Optional("creationDate", &ApiKeyInformation::CreationDate),
                       Optional("key", &ApiKeyInformation::Key),
                       Optional("productRoles", &ApiKeyInformation::ProductRoles),
                       Optional("systemRoles", &ApiKeyInformation::SystemRoles),
                       Optional("userId", &ApiKeyInformation::UserId),
                       Optional("username", &ApiKeyInformation::Username),
                       Optional("validityEndDate", &ApiKeyInformation::ValidityEndDate),
                       Optional("validityStartDate", &ApiKeyInformation::ValidityStartDate))

ZEL_JSON_RECORD_FIELDS(CompanyInformation, Optional("active", &CompanyInformation::Active),
                       Optional("companyType", &CompanyInformation::CompanyType),
                       Optional("creationDate", &CompanyInformation::CreationDate),
                       Optional("domains", &CompanyInformation::Domains), Required("id", &CompanyInformation::Id),
                       Optional("name", &CompanyInformation::Name),
                       Required("productEntitlements", &CompanyInformation::ProductEntitlements),
                       Optional("referralPartner", &CompanyInformation::ReferralPartner),
                       Optional("urlPrefix", &CompanyInformation::UrlPrefix))

ZEL_JSON_RECORD_FIELDS(UserInformation, Optional("companyId", &UserInformation::CompanyId),
                       Optional("creationDate", &UserInformation::CreationDate),
                       Optional("disabled", &UserInformation::Disabled),
                       Optional("emailAddress", &UserInformation::EmailAddress),
                       Optional("firstLoginDate", &UserInformation::FirstLoginDate),
                       Optional("firstname", &UserInformation::Firstname),
                       Optional("hasPassword", &UserInformation::HasPassword), Optional("id", &UserInformation::Id),
                       Optional("lastname", &UserInformation::Lastname),
                       Optional("localLoginDisabled", &UserInformation::LocalLoginDisabled),
                       Optional("memberedTeams", &UserInformation::MemberedTeams),
                       Optional("ownedTeams", &UserInformation::OwnedTeams),
                       Optional("productRoles", &UserInformation::ProductRoles),
                       Optional("signupAttributes", &UserInformation::SignupAttributes),
                       Optional("ssoStatus", &UserInformation::SsoStatus),
                       Optional("systemRoles", &UserInformation::SystemRoles),
                       Optional("userAccountType", &UserInformation::UserAccountType),
                       Optional("userStatus", &UserInformation::UserStatus),
                       Optional("userType", &UserInformation::UserType),
                       Optional("username", &UserInformation::Username))

ZEL_JSON_RECORD_FIELDS(UserAccountResponse, Optional("apiKey", &UserAccountResponse::ApiKey),
                       Optional("company", &UserAccountResponse::Company), Optional("user", &UserAccountResponse::User))

ZEL_JSON_RECORD_FIELDS(ErrorInformation, Optional("args", &ErrorInformation::Args),
                       Optional("code", &ErrorInformation::Code), Optional("message", &ErrorInformation::Message))

ZEL_JSON_RECORD_FIELDS(ErrorResponse, Optional("errors", &ErrorResponse::Errors))

ZEL_JSON_RECORD_FIELDS(UpdateTeamRequest, Optional("name", &UpdateTeamRequest::Name),
                       Optional("role", &UpdateTeamRequest::Role),
                       Optional("userMatchingRules", &UpdateTeamRequest::UserMatchingRules))

ZEL_JSON_RECORD_FIELDS(TeamMembersRequest, Required("members", &TeamMembersRequest::Members))

ZEL_JSON_RECORD_FIELDS(TeamOwnersRequest, Required("owners", &TeamOwnersRequest::Owners))

ZEL_JSON_RECORD_FIELDS(ChangePasswordRequest, Optional("currentPassword", &ChangePasswordRequest::CurrentPassword),
                       Required("newPassword", &ChangePasswordRequest::NewPassword))

ZEL_JSON_RECORD_FIELDS(ResetPasswordRequest, Required("email", &ResetPasswordRequest::Email))

ZEL_JSON_RECORD_FIELDS(UpdatePasswordRequest, Required("newPassword", &UpdatePasswordRequest::NewPassword),
                       Required("token", &UpdatePasswordRequest::Token))

ZEL_JSON_RECORD_FIELDS(UserAccountRequest, Optional("companyName", &UserAccountRequest::CompanyName),
                       Required("firstname", &UserAccountRequest::Firstname),
                       Optional("grecaptchaResponse", &UserAccountRequest::GrecaptchaResponse),
                       Required("lastname", &UserAccountRequest::Lastname),
                       Optional("marketoAttributes", &UserAccountRequest::MarketoAttributes),
                       Required("password", &UserAccountRequest::Password),
                       Optional("productEntitlements", &UserAccountRequest::ProductEntitlements),
                       Optional("referralPartner", &UserAccountRequest::ReferralPartner),
                       Required("userAccountType", &UserAccountRequest::UserAccountType),
                       Required("username", &UserAccountRequest::Username))

}  // namespace zelctl::accounts::v1
