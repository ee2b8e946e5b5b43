#include "pkg/manifestgen/ha_values.hpp"

#include <fmt/format.h>

#include "pkg/settings/settings.hpp"
#include "pkg/manifestgen/versions.hpp"

namespace zelctl::manifestgen {

namespace {

// The values files are suggestions for production clusters; the header asks
// the reader to check them against their own environment before use.
std::string haValuesHeader() {
  return fmt::format(
      "# IMPORTANT: Resource requests and limits are impossible to set correctly\n"
      "# for every possible environment. You must check the resource requests and limits,\n"
      "# pod replica counts and other related values to ensure that they work for your\n"
      "# environment. For more information, see:\n"
      "# {}\n"
      "\n",
      settings::ScalingDocsUrl());
}

constexpr std::string_view certManagerHAValues = R"(replicaCount: 2
podDisruptionBudget:
  enabled: true
  minAvailable: 1
resources:
  limits:
    memory: 1Gi
    ephemeral-storage: 512Mi
  requests:
    cpu: 500m
    memory: 256Mi
    ephemeral-storage: 50Mi

webhook:
  replicaCount: 3
  resources:
    limits:
      memory: 1Gi
      ephemeral-storage: 512Mi
    requests:
      cpu: 250m
      memory: 128Mi
      ephemeral-storage: 50Mi
  podDisruptionBudget:
    enabled: true
    minAvailable: 1

cainjector:
  # The extra arguments below reduce the memory the cainjector uses, but they cannot be
  # set safely for every installation. Uncomment them if the cainjector does not need to
  # watch Certificate resources and none of your own components rely on it doing so.
  # extraArgs:
  # - --namespace=zelkor
  # - --enable-certificates-data-source=false
  replicaCount: 2
  resources:
    limits:
      memory: 1Gi
      ephemeral-storage: 512Mi
    requests:
      cpu: 250m
      memory: 128Mi
      ephemeral-storage: 50Mi
  podDisruptionBudget:
    enabled: true
    minAvailable: 1

startupapicheck:
  resources:
    limits:
      memory: 64Mi
      ephemeral-storage: 50Mi
    requests:
      cpu: 250m
      memory: 64Mi
      # The startup API check runs once and never writes even one page of logs,
      # so it needs far less ephemeral storage than the long-running components.
      ephemeral-storage: 25Mi
)";

constexpr std::string_view zelkorEnhancedIssuerHAValues = R"(zelkorEnhancedIssuer:
  replicas: 2
  podDisruptionBudget:
    enabled: true
  manager:
    resources:
      limits:
        memory: 128Mi
        ephemeral-storage: 512Mi
      requests:
        cpu: 250m
        memory: 64Mi
        ephemeral-storage: 50Mi
)";

constexpr std::string_view csiDriverHAValues = R"(resources:
  limits:
    memory: 512Mi
    ephemeral-storage: 512Mi
  requests:
    cpu: 250m
    memory: 64Mi
    ephemeral-storage: 50Mi
)";

constexpr std::string_view trustManagerBaseHAValues = R"(replicaCount: 2
resources:
  limits:
    memory: 512Mi
    ephemeral-storage: 512Mi
  requests:
    cpu: 250m
    memory: 64Mi
    ephemeral-storage: 50Mi
)";

// Pod disruption budgets arrived in the trust-manager chart with v0.9.0.
constexpr std::string_view trustManagerPDBHAValues = R"(podDisruptionBudget:
  enabled: true
)";

constexpr std::string_view approverPolicyPlusBaseHAValues = R"(cert-manager-approver-policy:
  replicaCount: 2
  resources:
    limits:
      memory: 512Mi
      ephemeral-storage: 512Mi
    requests:
      cpu: 250m
      memory: 128Mi
      ephemeral-storage: 50Mi
)";

constexpr std::string_view approverPolicyPlusPDBHAValues = R"(  podDisruptionBudget:
    enabled: true
)";

constexpr std::string_view agentHAValuesText = R"(podDisruptionBudget:
  enabled: true
)";

HAValuesFunc ignoreVersion(std::string_view text) {
  return [text](std::string_view) { return std::string(text); };
}

std::string trustManagerHAValues(std::string_view version) {
  std::string text(trustManagerBaseHAValues);
  if (!VersionLessThan(version, "v0.9.0")) text += trustManagerPDBHAValues;
  return text;
}

std::string approverPolicyPlusHAValues(std::string_view version) {
  std::string text(approverPolicyPlusBaseHAValues);
  if (!VersionLessThan(version, "v0.14.0")) text += approverPolicyPlusPDBHAValues;
  return text;
}

// Agent charts before v0.1.46 have no disruption budget and nothing else worth
// suggesting, so their file holds the header alone.
std::string agentHAValues(std::string_view version) {
  if (VersionLessThan(version, "v0.1.46")) return {};
  return std::string(agentHAValuesText);
}

}  // namespace

const std::map<ComponentName, HAValuesFunc>& HAValuesByComponent() {
  static const std::map<ComponentName, HAValuesFunc> table = {
      {names::CertManager, ignoreVersion(certManagerHAValues)},
      {names::ZelkorEnhancedIssuer, ignoreVersion(zelkorEnhancedIssuerHAValues)},
      {names::CertManagerCSIDriver, ignoreVersion(csiDriverHAValues)},
      {names::TrustManager, trustManagerHAValues},
      {names::ApproverPolicyPlus, approverPolicyPlusHAValues},
      {names::ZelkorKubernetesAgent, agentHAValues},
  };
  return table;
}

platform::errors::Result<std::string> HAValuesForComponent(const ComponentName& name, std::string_view version) {
  const auto& table = HAValuesByComponent();
  auto found = table.find(name);
  if (found == table.end()) {
    return platform::errors::Unexpected(
        fmt::format("no high-availability values have currently been defined for {}", name.String()));
  }
  static const std::string header = haValuesHeader();
  return header + found->second(version);
}

}  // namespace zelctl::manifestgen
