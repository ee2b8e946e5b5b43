#include "pkg/serviceaccounts/v1/records.hpp"

namespace zelctl::serviceaccounts::v1 {

using platform::jsonfields::Optional;
using platform::jsonfields::Required;

ZEL_JSON_RECORD_FIELDS(CreateServiceAccountRequestBody,
                       Optional("authenticationType", &CreateServiceAccountRequestBody::AuthenticationType),
                       Optional("companyId", &CreateServiceAccountRequestBody::CompanyId),
                       Required("credentialLifetime", &CreateServiceAccountRequestBody::CredentialLifetime),
                       Required("name", &CreateServiceAccountRequestBody::Name),
                       Required("owner", &CreateServiceAccountRequestBody::Owner),
                       Optional("publicKey", &CreateServiceAccountRequestBody::PublicKey),
                       Required("scopes", &CreateServiceAccountRequestBody::Scopes))

ZEL_JSON_RECORD_FIELDS(CreateServiceAccountResponseBody, Optional("id", &CreateServiceAccountResponseBody::Id),
                       Optional("ociAccountName", &CreateServiceAccountResponseBody::OciAccountName),
                       Optional("ociRegistryToken", &CreateServiceAccountResponseBody::OciRegistryToken))

ZEL_JSON_RECORD_FIELDS(ServiceAccountDetailsNoKey,
                       Optional("authenticationType", &ServiceAccountDetailsNoKey::AuthenticationType),
                       Optional("companyId", &ServiceAccountDetailsNoKey::CompanyId),
                       Optional("credentialLifetime", &ServiceAccountDetailsNoKey::CredentialLifetime),
                       Optional("credentialsExpiringOn", &ServiceAccountDetailsNoKey::CredentialsExpiringOn),
                       Optional("enabled", &ServiceAccountDetailsNoKey::Enabled),
                       Optional("id", &ServiceAccountDetailsNoKey::Id),
                       Optional("lastUsedOn", &ServiceAccountDetailsNoKey::LastUsedOn),
                       Optional("name", &ServiceAccountDetailsNoKey::Name),
                       Optional("owner", &ServiceAccountDetailsNoKey::Owner),
                       Optional("scopes", &ServiceAccountDetailsNoKey::Scopes),
                       Optional("updatedBy", &ServiceAccountDetailsNoKey::UpdatedBy),
                       Optional("updatedOn", &ServiceAccountDetailsNoKey::UpdatedOn))

ZEL_JSON_RECORD_FIELDS(ServiceAccountDetails, Optional("authenticationType", &ServiceAccountDetails::AuthenticationType),
                       Optional("companyId", &ServiceAccountDetails::CompanyId),
                       Optional("credentialLifetime", &ServiceAccountDetails::CredentialLifetime),
                       Optional("credentialsExpiringOn", &ServiceAccountDetails::CredentialsExpiringOn),
                       Optional("enabled", &ServiceAccountDetails::Enabled), Optional("id", &ServiceAccountDetails::Id),
                       Optional("lastUsedOn", &ServiceAccountDetails::LastUsedOn),
                       Optional("name", &ServiceAccountDetails::Name), Optional("owner", &ServiceAccountDetails::Owner),
                       Optional("publicKey", &ServiceAccountDetails::PublicKey),
                       Optional("scopes", &ServiceAccountDetails::Scopes),
                       Optional("updatedBy", &ServiceAccountDetails::UpdatedBy),
                       Optional("updatedOn", &ServiceAccountDetails::UpdatedOn))

ZEL_JSON_RECORD_FIELDS(PatchServiceAccountByClientIDRequestBody,
                       Optional("authenticationType", &PatchServiceAccountByClientIDRequestBody::AuthenticationType),
                       Optional("companyId", &PatchServiceAccountByClientIDRequestBody::CompanyId),
                       Optional("credentialLifetime", &PatchServiceAccountByClientIDRequestBody::CredentialLifetime),
                       Optional("enabled", &PatchServiceAccountByClientIDRequestBody::Enabled),
                       Optional("name", &PatchServiceAccountByClientIDRequestBody::Name),
                       Optional("owner", &PatchServiceAccountByClientIDRequestBody::Owner),
                       Optional("publicKey", &PatchServiceAccountByClientIDRequestBody::PublicKey),
                       Optional("scopes", &PatchServiceAccountByClientIDRequestBody::Scopes))

ZEL_JSON_RECORD_FIELDS(PutServiceAccountByClientIDCredentialsRequestBody,
                       Required("extendCredentialLifetime",
                                &PutServiceAccountByClientIDCredentialsRequestBody::ExtendCredentialLifetime))

}  // namespace zelctl::serviceaccounts::v1
