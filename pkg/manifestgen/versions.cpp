#include "pkg/manifestgen/versions.hpp"

#include "platform/semver/semver.hpp"

namespace zelctl::manifestgen {

const std::map<ComponentName, std::string>& DefaultVersions() {
  static const std::map<ComponentName, std::string> table{
      {names::ApproverPolicyPlus, "v0.18.1"},
      {names::CertManager, "v1.15.3"},
      {names::CertManagerApproverPolicy, "v0.15.1"},
      {names::CertManagerCSIDriver, "v0.10.1"},
      {names::CertManagerCSIDriverSPIFFE, "v0.8.1"},
      {names::CertManagerIstioCSR, "v0.12.0"},
      {names::TrustManager, "v0.12.0"},
      {names::ZelkorConnection, "v0.1.0"},
      {names::ZelkorEnhancedIssuer, "v0.14.0"},
      // The agent's chart is published without a leading "v".
      {names::ZelkorKubernetesAgent, "1.0.0"},
      {names::Quillet, "v1.5.0"},
      {names::AWSPrivateCAIssuer, "v1.3.0"},
      {names::OpenshiftRoutes, "v0.6.0"},
  };
  return table;
}

std::string CanonicalSemver(std::string_view v) {
  // Versions are accepted with or without the leading "v"; the strict
  // semantic-version rules then decide.
  std::string withV(v);
  if (!withV.starts_with('v')) withV.insert(withV.begin(), 'v');
  return platform::semver::Canonical(withV);
}

bool VersionLessThan(std::string_view a, std::string_view b) {
  return platform::semver::Compare(CanonicalSemver(a), CanonicalSemver(b)) < 0;
}

}  // namespace zelctl::manifestgen
