#include "internal/k8s/components/agent/agent.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/logging/logging.hpp"
#include "pkg/settings/settings.hpp"
#include "pkg/kubernetes/client.hpp"
#include "pkg/manifestgen/manifest_yaml.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/log/log.hpp"
#include "testing/fakekube/server.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::agent {
namespace {

namespace context = platform::context;

const std::string kKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgbWFkZS11cC1rZXktZm9y\n"
    "-----END PRIVATE KEY-----\n";

TEST(SecretManifestTest, EightLinesWithTheKeyInBase64) {
  EXPECT_EQ(createAgentSecretManifest("zelkor", "agent-credentials", "PEM"),
            "apiVersion: v1\n"
            "data:\n"
            "  privatekey.pem: \"UEVN\"\n"
            "kind: Secret\n"
            "metadata:\n"
            "  name: agent-credentials\n"
            "  namespace: zelkor\n"
            "type: Opaque\n");
}

TEST(SecretManifestTest, AKeyOfAnyLengthStaysOnOneLine) {
  const std::string longKey(5000, 'k');
  const std::string manifest = createAgentSecretManifest("ns", "agent-credentials", longKey + "\n");
  const std::string line3 = "  privatekey.pem: \"" + platform::crypto::Base64Encode(longKey + "\n") + "\"\n";
  EXPECT_NE(manifest.find("data:\n" + line3 + "kind: Secret\n"), std::string::npos);
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 8);
}

TEST(NamespaceManifestTest, SixLinesWithoutAFinalLineFeed) {
  EXPECT_EQ(NamespaceManifest("zel"), "kind: Namespace\napiVersion: v1\nmetadata:\n name: zel\n labels:\n   name: zel");
}

// The stream as the Kubernetes client reads it: both objects arrive with the
// names and the key the agent expects.
TEST(ManifestStreamTest, AppliesTheNamespaceAndTheSecret) {
  fakekube::Server server;
  testutil::TempDir dir;
  auto client = kubernetes::New(context::Background(),
                                {kubernetes::WithKubeConfigPath(dir.Write("kubeconfig", server.Kubeconfig()).string())});
  ASSERT_TRUE(client) << client.error().Text();
  std::istringstream in(ManifestStream("zelkor", createAgentSecretManifest("zelkor", kCredentialsSecretName, kKey)));
  ASSERT_TRUE((*client)->Apply(context::Background(), in));

  auto ns = server.Object("", "namespaces", "", "zelkor");
  ASSERT_TRUE(ns);
  EXPECT_EQ((*ns)["metadata"]["labels"]["name"], "zelkor");
  auto secret = server.Object("", "secrets", "zelkor", "agent-credentials");
  ASSERT_TRUE(secret);
  EXPECT_EQ((*secret)["type"], "Opaque");
  auto decoded = platform::crypto::Base64Decode((*secret)["data"]["privatekey.pem"].get<std::string>());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, kKey);
}

std::string yaml(const platform::helmfile::Document& set) {
  std::ostringstream out;
  EXPECT_TRUE(manifestgen::MarshalHelmfileReleaseSpec(out, set));
  return out.str();
}

// The agent's release set for the namespace "agents" and the server
// "https://cp.example/": the agent's own repository entry, its values and
// its image are what the cases change.
std::string releaseSet(const std::string& agentRepository, const std::string& values, const std::string& image) {
  return "repositories:\n"
         "- name: custom-zelkor-kubernetes-agent\n" +
         agentRepository +
         "- name: zelkor-charts\n"
         "  url: oci.zelkor.io/charts\n"
         "  oci: true\n"
         "commonLabels:\n"
         "  zelkor.io/manifest-generator: 'true'\n"
         "releases:\n"
         "- chart: custom-zelkor-kubernetes-agent/zelkor-kubernetes-agent\n"
         "  version: 1.0.0\n"
         "  timeout: 600\n"
         "  installed: true\n"
         "  atomic: true\n"
         "  needs:\n"
         "  - zelkor-connection\n"
         "  name: zelkor-kubernetes-agent\n"
         "  namespace: agents\n"
         "  values:\n" +
         values +
         "  set:\n"
         "  - name: config.clientId\n"
         "    value: '{{ env \"ZELKOR_KUBERNETES_AGENT_CLIENT_ID\" }}'\n"
         "  - name: config.server\n"
         "    value: https://cp.example/\n"
         "  - name: image.repository\n"
         "    value: " + image + "\n"
         "- chart: zelkor-charts/zelkor-connection\n"
         "  version: v0.1.0\n"
         "  timeout: 600\n"
         "  installed: true\n"
         "  atomic: true\n"
         "  name: zelkor-connection\n"
         "  namespace: agents\n"
         "templates: {}\n";
}

struct releaseCase {
  std::string name;
  std::string region;
  std::string imagePullSecret;
  std::string imageRegistry;
  std::string chartRepository;
  std::string want;
};

TEST(GetReleaseTest, ReleaseSets) {
  // The default chart repository, written as the engine's OCI entry.
  std::string defaultRepo(settings::AgentChartRepository());
  defaultRepo.erase(0, std::string_view("oci://").size());

  const std::vector<releaseCase> cases = {
      {"maker defaults", "US", "", "", "",
       releaseSet("  url: " + defaultRepo + "\n  oci: true\n", "  - imagePullSecrets: []\n",
                  std::string(settings::AgentImageRegistry()) + "/zelkor-agent")},
      {"own registry, chart repository and pull secret", "eu", "pull", "registry.corp.example/mirror/",
       "https://charts.corp.example/zelkor",
       releaseSet("  url: https://charts.corp.example/zelkor\n", "  - imagePullSecrets:\n    - name: pull\n",
                  "registry.corp.example/mirror/zelkor-agent")},
  };
  for (const releaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto release = GetRelease(context::Background(), "https://cp.example/", c.region, kKey, c.imagePullSecret,
                              "agents", c.imageRegistry, c.chartRepository, "");
    ASSERT_TRUE(release) << release.error().Text();
    EXPECT_EQ(yaml(release->Releases), c.want);
    EXPECT_EQ(release->SecretManifest, createAgentSecretManifest("agents", "agent-credentials", kKey));
  }
}

// The generator's warnings reach the caller's logger: an unknown region
// falls back to the default with a warning, never an error.
TEST(GetReleaseTest, WarningsGoToTheContextLogger) {
  std::string logged;
  auto logger = logging::NewTextLogger(
      platform::log::FuncWriter([&logged](std::string_view bytes) { logged.append(bytes); }), logging::ParseLevel("debug"));
  auto ctx = logging::ContextWithLogger(context::Background(), logger);
  auto release = GetRelease(ctx, "https://cp.example/", "mars", kKey, "", "zelkor", "", "", "");
  ASSERT_TRUE(release) << release.error().Text();
  EXPECT_NE(logged.find("given region was not known; defaulting to default region"), std::string::npos) << logged;
}

// The values file is handed to the agent's release after the generated
// values; the engine reads it when it installs the release.
TEST(GetReleaseTest, AValuesFileFollowsTheGeneratedValues) {
  auto release = GetRelease(context::Background(), "https://cp.example/", "us", kKey, "", "zelkor", "", "",
                            "/etc/agent-values.yaml");
  ASSERT_TRUE(release) << release.error().Text();
  EXPECT_NE(yaml(release->Releases).find("  values:\n"
                                         "  - imagePullSecrets: []\n"
                                         "  - /etc/agent-values.yaml\n"),
            std::string::npos)
      << yaml(release->Releases);
}

}  // namespace
}  // namespace zelctl::agent
