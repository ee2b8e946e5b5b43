#include "pkg/manifestgen/ha_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pkg/settings/settings.hpp"

namespace zelctl::manifestgen {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string expectedHeader() {
  return "# IMPORTANT: Resource requests and limits are impossible to set correctly\n"
         "# for every possible environment. You must check the resource requests and limits,\n"
         "# pod replica counts and other related values to ensure that they work for your\n"
         "# environment. For more information, see:\n"
         "# " +
         std::string(settings::ScalingDocsUrl()) +
         "\n"
         "\n";
}

// The values text without the header, checking that the header is there.
std::string body(const ComponentName& name, std::string_view version) {
  auto text = HAValuesForComponent(name, version);
  EXPECT_TRUE(text.has_value()) << name.String();
  if (!text) return {};
  EXPECT_TRUE(text->starts_with(expectedHeader())) << *text;
  return text->substr(std::min(text->size(), expectedHeader().size()));
}

// The leaves of a block-style text in document order, as dotted key paths.
// Every level must be indented by exactly two spaces and every line ended;
// comments and empty lines are skipped.
Entries leaves(const std::string& text) {
  Entries out;
  std::vector<std::string> parents;
  std::istringstream in(text);
  std::string line;
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  while (std::getline(in, line)) {
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || line[indent] == '#') continue;
    EXPECT_EQ(indent % 2, 0u) << line;
    EXPECT_LE(indent / 2, parents.size()) << line;
    parents.resize(std::min(parents.size(), indent / 2));
    size_t colon = line.find(':', indent);
    EXPECT_NE(colon, std::string::npos) << line;
    std::string key = line.substr(indent, colon - indent);
    std::string value = colon + 1 < line.size() ? line.substr(colon + 2) : "";
    if (value.empty()) {
      parents.push_back(key);
      continue;
    }
    std::string path;
    for (const auto& p : parents) path += p + ".";
    out.emplace_back(path + key, value);
  }
  return out;
}

const Entries certManagerEntries = {
    {"replicaCount", "2"},
    {"podDisruptionBudget.enabled", "true"},
    {"podDisruptionBudget.minAvailable", "1"},
    {"resources.limits.memory", "1Gi"},
    {"resources.limits.ephemeral-storage", "512Mi"},
    {"resources.requests.cpu", "500m"},
    {"resources.requests.memory", "256Mi"},
    {"resources.requests.ephemeral-storage", "50Mi"},
    {"webhook.replicaCount", "3"},
    {"webhook.resources.limits.memory", "1Gi"},
    {"webhook.resources.limits.ephemeral-storage", "512Mi"},
    {"webhook.resources.requests.cpu", "250m"},
    {"webhook.resources.requests.memory", "128Mi"},
    {"webhook.resources.requests.ephemeral-storage", "50Mi"},
    {"webhook.podDisruptionBudget.enabled", "true"},
    {"webhook.podDisruptionBudget.minAvailable", "1"},
    {"cainjector.replicaCount", "2"},
    {"cainjector.resources.limits.memory", "1Gi"},
    {"cainjector.resources.limits.ephemeral-storage", "512Mi"},
    {"cainjector.resources.requests.cpu", "250m"},
    {"cainjector.resources.requests.memory", "128Mi"},
    {"cainjector.resources.requests.ephemeral-storage", "50Mi"},
    {"cainjector.podDisruptionBudget.enabled", "true"},
    {"cainjector.podDisruptionBudget.minAvailable", "1"},
    {"startupapicheck.resources.limits.memory", "64Mi"},
    {"startupapicheck.resources.limits.ephemeral-storage", "50Mi"},
    {"startupapicheck.resources.requests.cpu", "250m"},
    {"startupapicheck.resources.requests.memory", "64Mi"},
    {"startupapicheck.resources.requests.ephemeral-storage", "25Mi"},
};

const Entries smallResources = {
    {"resources.limits.memory", "512Mi"},       {"resources.limits.ephemeral-storage", "512Mi"},
    {"resources.requests.cpu", "250m"},         {"resources.requests.memory", "64Mi"},
    {"resources.requests.ephemeral-storage", "50Mi"},
};

Entries trustManagerEntries(bool pdb) {
  Entries e{{"replicaCount", "2"}};
  e.insert(e.end(), smallResources.begin(), smallResources.end());
  if (pdb) e.emplace_back("podDisruptionBudget.enabled", "true");
  return e;
}

Entries approverPolicyPlusEntries(bool pdb) {
  Entries e = {
      {"cert-manager-approver-policy.replicaCount", "2"},
      {"cert-manager-approver-policy.resources.limits.memory", "512Mi"},
      {"cert-manager-approver-policy.resources.limits.ephemeral-storage", "512Mi"},
      {"cert-manager-approver-policy.resources.requests.cpu", "250m"},
      {"cert-manager-approver-policy.resources.requests.memory", "128Mi"},
      {"cert-manager-approver-policy.resources.requests.ephemeral-storage", "50Mi"},
  };
  if (pdb) e.emplace_back("cert-manager-approver-policy.podDisruptionBudget.enabled", "true");
  return e;
}

const Entries enhancedIssuerEntries = {
    {"zelkorEnhancedIssuer.replicas", "2"},
    {"zelkorEnhancedIssuer.podDisruptionBudget.enabled", "true"},
    {"zelkorEnhancedIssuer.manager.resources.limits.memory", "128Mi"},
    {"zelkorEnhancedIssuer.manager.resources.limits.ephemeral-storage", "512Mi"},
    {"zelkorEnhancedIssuer.manager.resources.requests.cpu", "250m"},
    {"zelkorEnhancedIssuer.manager.resources.requests.memory", "64Mi"},
    {"zelkorEnhancedIssuer.manager.resources.requests.ephemeral-storage", "50Mi"},
};

const Entries agentEntries = {{"podDisruptionBudget.enabled", "true"}};

struct Case {
  ComponentName name;
  std::string version;
  Entries want;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name.String() << " " << c.version; }

class HAValuesEntries : public testing::TestWithParam<Case> {};

TEST_P(HAValuesEntries, KeysValuesAndOrder) {
  const Case& c = GetParam();
  EXPECT_EQ(leaves(body(c.name, c.version)), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Components, HAValuesEntries,
    testing::Values(Case{names::CertManager, "v1.15.3", certManagerEntries},
                    // The same text whatever the version, even an unparsable one.
                    Case{names::CertManager, "v0.1.0", certManagerEntries},
                    Case{names::CertManager, "latest", certManagerEntries},
                    Case{names::ZelkorEnhancedIssuer, "v0.14.0", enhancedIssuerEntries},
                    Case{names::CertManagerCSIDriver, "v0.10.1", smallResources},
                    Case{names::TrustManager, "v0.8.0", trustManagerEntries(false)},
                    Case{names::TrustManager, "v0.9.0-rc.1", trustManagerEntries(false)},
                    Case{names::TrustManager, "v0.9.0", trustManagerEntries(true)},
                    Case{names::TrustManager, "0.12.0", trustManagerEntries(true)},
                    Case{names::TrustManager, "not-a-version", trustManagerEntries(false)},
                    Case{names::ApproverPolicyPlus, "v0.13.9", approverPolicyPlusEntries(false)},
                    Case{names::ApproverPolicyPlus, "v0.14.0", approverPolicyPlusEntries(true)},
                    Case{names::ApproverPolicyPlus, "garbage", approverPolicyPlusEntries(false)},
                    Case{names::ZelkorKubernetesAgent, "1.0.0", agentEntries},
                    Case{names::ZelkorKubernetesAgent, "v0.1.46", agentEntries},
                    Case{names::ZelkorKubernetesAgent, "v0.1.45", {}}));

TEST(HAValues, AgentBelowThresholdIsHeaderAlone) {
  EXPECT_EQ(HAValuesForComponent(names::ZelkorKubernetesAgent, "v0.1.45").value(), expectedHeader());
  EXPECT_EQ(HAValuesForComponent(names::ZelkorKubernetesAgent, "nonsense").value(), expectedHeader());
}

TEST(HAValues, PodDisruptionBudgetIsLastWithoutBlankLine) {
  EXPECT_THAT(body(names::TrustManager, "v0.9.0"),
              testing::EndsWith("    ephemeral-storage: 50Mi\npodDisruptionBudget:\n  enabled: true\n"));
  EXPECT_THAT(body(names::ApproverPolicyPlus, "v0.14.0"),
              testing::EndsWith("      ephemeral-storage: 50Mi\n  podDisruptionBudget:\n    enabled: true\n"));
}

// The blocks after the top-level keys are separated by one empty line, and
// the comments sit where the reader needs them.
TEST(HAValues, CertManagerLayout) {
  std::string text = body(names::CertManager, "v1.15.3");
  EXPECT_THAT(text, testing::HasSubstr("    ephemeral-storage: 50Mi\n\nwebhook:\n"));
  EXPECT_THAT(text, testing::HasSubstr("    minAvailable: 1\n\ncainjector:\n  #"));
  EXPECT_THAT(text, testing::HasSubstr("    minAvailable: 1\n\nstartupapicheck:\n"));
  EXPECT_THAT(text, testing::HasSubstr("  # extraArgs:\n"
                                       "  # - --namespace=zelkor\n"
                                       "  # - --enable-certificates-data-source=false\n"
                                       "  replicaCount: 2\n"));
  EXPECT_THAT(text, testing::HasSubstr("      memory: 64Mi\n      #"));
  EXPECT_THAT(text, testing::EndsWith("\n      ephemeral-storage: 25Mi\n"));
  EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
}

TEST(HAValues, ComponentsWithoutSuggestions) {
  for (const ComponentName& name :
       {names::CertManagerApproverPolicy, names::CertManagerCSIDriverSPIFFE, names::CertManagerIstioCSR,
        names::ZelkorConnection, names::Quillet, names::AWSPrivateCAIssuer, names::OpenshiftRoutes}) {
    auto text = HAValuesForComponent(name, "v1.0.0");
    ASSERT_FALSE(text.has_value()) << name.String();
    EXPECT_EQ(text.error().Text(), "no high-availability values have currently been defined for " + name.String());
  }
  // The components that have suggestions, each with its cases above.
  std::vector<ComponentName> suggested;
  for (const auto& [name, values] : HAValuesByComponent()) suggested.push_back(name);
  EXPECT_THAT(suggested, testing::UnorderedElementsAre(names::CertManager, names::ZelkorEnhancedIssuer,
                                                       names::CertManagerCSIDriver, names::TrustManager,
                                                       names::ApproverPolicyPlus, names::ZelkorKubernetesAgent));
}

}  // namespace
}  // namespace zelctl::manifestgen
