#pragma once

#include <compare>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelctl::manifestgen {

// The name of a component; the same text is its chart name and its Helm
// release name. Pseudo names (below) may stand in a component's Needs.
class ComponentName {
 public:
  ComponentName() = default;
  ComponentName(std::string name) : name_(std::move(name)) {}
  ComponentName(std::string_view name) : name_(name) {}
  ComponentName(const char* name) : name_(name) {}

  const std::string& String() const { return name_; }

  // The flag prefix of the component: the name without a leading
  // "cert-manager-" ("cert-manager" itself stays as it is).
  std::string SnakeCaseID() const;

  // Names that stand for another component and are never expanded as
  // dependencies: the approver placeholder and its "none available" value.
  bool IsMetaComponent() const;

  // Components whose releases read a control-plane client ID from the
  // environment when the engine renders them.
  bool RequiresZelkorClientID() const;

  bool empty() const { return name_.empty(); }

  friend bool operator==(const ComponentName&, const ComponentName&) = default;
  friend std::strong_ordering operator<=>(const ComponentName& a, const ComponentName& b) {
    return a.name_ <=> b.name_;
  }

 private:
  std::string name_;
};

namespace names {
inline const ComponentName ApproverPolicyPlus{"approver-policy-plus"};
inline const ComponentName CertManager{"cert-manager"};
inline const ComponentName CertManagerApproverPolicy{"cert-manager-approver-policy"};
inline const ComponentName CertManagerCSIDriver{"cert-manager-csi-driver"};
inline const ComponentName CertManagerCSIDriverSPIFFE{"cert-manager-csi-driver-spiffe"};
inline const ComponentName CertManagerIstioCSR{"cert-manager-istio-csr"};
inline const ComponentName TrustManager{"trust-manager"};
inline const ComponentName ZelkorConnection{"zelkor-connection"};
inline const ComponentName ZelkorEnhancedIssuer{"zelkor-enhanced-issuer"};
inline const ComponentName ZelkorKubernetesAgent{"zelkor-kubernetes-agent"};
inline const ComponentName Quillet{"quillet"};
inline const ComponentName AWSPrivateCAIssuer{"aws-privateca-issuer"};
inline const ComponentName OpenshiftRoutes{"openshift-routes"};

// Pseudo names: never installed themselves.
// Stands for whichever approver the manifest installs.
inline const ComponentName AnyApprover{"any-approver-do-not-install"};
// The approver substitute when no approver is installed.
inline const ComponentName Invalid{"invalid"};
// The release must come after every other release of the manifest.
inline const ComponentName InstallLast{"install-last-do-not-install"};
}  // namespace names

// The installable components in catalogue order, as a fresh list.
std::vector<ComponentName> AllComponents();

}  // namespace zelctl::manifestgen

template <>
struct std::hash<zelctl::manifestgen::ComponentName> {
  size_t operator()(const zelctl::manifestgen::ComponentName& n) const noexcept {
    return std::hash<std::string>{}(n.String());
  }
};
