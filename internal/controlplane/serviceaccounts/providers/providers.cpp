#include "internal/controlplane/serviceaccounts/providers/providers.hpp"

namespace zelctl::controlplane::serviceaccounts::providers {

using platform::jsonfields::Optional;

ZEL_JSON_RECORD_FIELDS(ServiceAccount, Optional("authenticationType", &ServiceAccount::AuthenticationType),
                       Optional("companyId", &ServiceAccount::CompanyId),
                       Optional("credentialLifetime", &ServiceAccount::CredentialLifetime),
                       Optional("credentialsExpiringOn", &ServiceAccount::CredentialsExpiringOn),
                       Optional("enabled", &ServiceAccount::Enabled), Optional("id", &ServiceAccount::Id),
                       Optional("lastUsedOn", &ServiceAccount::LastUsedOn), Optional("name", &ServiceAccount::Name),
                       Optional("owner", &ServiceAccount::Owner), Optional("scopes", &ServiceAccount::Scopes),
                       Optional("updatedBy", &ServiceAccount::UpdatedBy),
                       Optional("updatedOn", &ServiceAccount::UpdatedOn))

Option WithAuthProvider(std::shared_ptr<auth::providers::Provider> authenticator) {
  return [authenticator = std::move(authenticator)](Options& o) { o.AuthClient = authenticator; };
}

Option WithEllipticCurve() {
  return [](Options& o) { o.KeyPairGenerator = crypto::New({crypto::WithEllipticCurve()}); };
}

}  // namespace zelctl::controlplane::serviceaccounts::providers
