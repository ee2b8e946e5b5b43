#include "pkg/manifestgen/component_name.hpp"

namespace zelctl::manifestgen {

std::string ComponentName::SnakeCaseID() const {
  constexpr std::string_view prefix = "cert-manager-";
  if (std::string_view(name_).starts_with(prefix)) {
    return name_.substr(prefix.size());
  }
  return name_;
}

bool ComponentName::IsMetaComponent() const {
  return *this == names::AnyApprover || *this == names::Invalid;
}

bool ComponentName::RequiresZelkorClientID() const {
  return *this == names::ZelkorKubernetesAgent || *this == names::Quillet;
}

std::vector<ComponentName> AllComponents() {
  return {
      names::ApproverPolicyPlus,
      names::CertManager,
      names::CertManagerApproverPolicy,
      names::CertManagerCSIDriver,
      names::CertManagerCSIDriverSPIFFE,
      names::CertManagerIstioCSR,
      names::TrustManager,
      names::ZelkorConnection,
      names::ZelkorEnhancedIssuer,
      names::ZelkorKubernetesAgent,
      names::Quillet,
      names::AWSPrivateCAIssuer,
      names::OpenshiftRoutes,
  };
}

}  // namespace zelctl::manifestgen
