// The programs that read our credential files accept them: the Docker
// client reads the Docker configuration, and kubectl reads both Secret
// manifests and makes the same registry configuration itself. Each test is
// skipped when its program is not installed; none needs a daemon or a
// cluster.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/serviceaccounts/formats/imagepullsecret/imagepullsecret.hpp"
#include "pkg/serviceaccounts/formats/imagepullsecret/secret/secret.hpp"
#include "pkg/serviceaccounts/formats/zelkorauthsecret/zelkorauthsecret.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/process/process.hpp"
#include "testing/httptest/httptest.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl {
namespace {

namespace crypto = platform::crypto;
namespace process = platform::process;

const crypto::UUID kID = crypto::UUID::Parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427").value();

// Registry accounts, with the characters that Go's writer escapes.
struct Registry {
  std::string host;
  std::string user;
  std::string token;
};
const Registry kRegistries[] = {
    {"oci.registry.example", "sa-registry", "d2VsbC1mb3JtZWQtdG9rZW4"},
    {"oci.registry.example:5000", "user<&>", "to:ken&<\xe2\x80\xa8>"},
    {"h\xc3\xa9<st>&", "\xc3\xbc\"\\", "p"},
};

struct Ran {
  std::string out;
  std::string err;
  std::optional<std::string> failure;  // the run's error, when it failed
};

// Runs a program with HOME in dir, so that no configuration of the machine
// is read.
Ran run(const std::string& program, std::vector<std::string> args, const testutil::TempDir& dir,
        std::optional<std::string> input = std::nullopt, std::map<std::string, std::string> env = {}) {
  process::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  cmd.env = std::move(env);
  cmd.env["HOME"] = dir.path().string();
  cmd.stdin_data = std::move(input);
  Ran ran;
  cmd.stderr_writer = [&ran](std::string_view chunk) { ran.err.append(chunk); };
  auto out = process::Output(cmd);
  if (out) {
    ran.out = *out;
  } else {
    ran.failure = out.error().Text();
  }
  return ran;
}

std::string field(const std::string& json, const char* key) {
  return nlohmann::json::parse(json).at(key).get<std::string>();
}

TEST(CredentialPeersTest, DockerReadsTheConfiguration) {
  auto docker = process::LookPath("docker");
  if (!docker) GTEST_SKIP() << "the docker client is not installed";

  for (const auto& r : kRegistries) {
    testutil::TempDir dir;
    auto config = imagepullsecret::FormatCredentials(kID, r.user, r.token, "dockerconfig", r.host);
    ASSERT_TRUE(config.has_value());
    dir.Write("docker/config.json", *config);
    const std::string configDir = (dir.path() / "docker").string();

    // A host without credentials: the file is read, and nothing is changed.
    auto other = run(*docker, {"--config", configDir, "logout", "other.example"}, dir);
    EXPECT_FALSE(other.failure) << *other.failure << "\n" << other.err;
    EXPECT_EQ(other.err, "") << r.host;  // an unreadable file gives a WARNING here
    EXPECT_EQ(other.out, "Removing login credentials for other.example\n");

    // Our host: found under its own key, removed, and the file written back.
    auto ours = run(*docker, {"--config", configDir, "logout", r.host}, dir);
    EXPECT_FALSE(ours.failure) << *ours.failure << "\n" << ours.err;
    EXPECT_EQ(ours.err, "") << r.host;
    EXPECT_EQ(ours.out, "Removing login credentials for " + r.host + "\n");
    auto rewritten = nlohmann::json::parse(std::ifstream(dir.path() / "docker/config.json"));
    EXPECT_EQ(rewritten.at("auths"), nlohmann::json::object()) << r.host;
  }
}

// kubectl's own registry Secret holds the same JSON, byte for byte, once its
// "password" member is taken out.
TEST(CredentialPeersTest, KubectlMakesTheSameRegistryConfiguration) {
  auto kubectl = process::LookPath("kubectl");
  if (!kubectl) GTEST_SKIP() << "kubectl is not installed";

  for (const auto& r : kRegistries) {
    testutil::TempDir dir;
    auto theirs = run(*kubectl,
                      {"create", "secret", "docker-registry", "pull", "--docker-server=" + r.host,
                       "--docker-username=" + r.user, "--docker-password=" + r.token, "--dry-run=client", "-o",
                       "json"},
                      dir, std::nullopt, {{"KUBECONFIG", "/dev/null"}});
    ASSERT_FALSE(theirs.failure) << *theirs.failure << "\n" << theirs.err;
    const auto secret = nlohmann::json::parse(theirs.out);
    std::string config =
        crypto::Base64Decode(secret.at("data").at(".dockerconfigjson").get<std::string>()).value();

    // Cut out `"password":"...",` by hand, so that their escapes stay theirs.
    const std::string member = "\"password\":\"";
    const auto start = config.find(member);
    ASSERT_NE(start, std::string::npos) << config;
    auto end = start + member.size();
    while (config[end] != '"') end += config[end] == '\\' ? 2 : 1;
    ASSERT_EQ(config[end + 1], ',') << config;
    config.erase(start, end + 2 - start);

    auto manifest = imagepullsecret::secret::Generate(r.user, r.token, {r.host});
    ASSERT_TRUE(manifest.has_value());
    const std::string dataLine = "\n  .dockerconfigjson: ";
    const auto at = manifest->find(dataLine);
    ASSERT_NE(at, std::string::npos);
    const auto from = at + dataLine.size();
    const std::string ours = crypto::Base64Decode(manifest->substr(from, manifest->find('\n', from) - from)).value();
    EXPECT_EQ(ours, config) << r.host;
  }
}

// kubectl needs the API's discovery documents to map a manifest to its
// resource, even for a client-side dry run: a local server gives just those.
class KubectlDiscovery {
 public:
  KubectlDiscovery() {
    const auto json = [](const std::string& body) {
      return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
    };
    server_.Routes().Get("/api", json(R"({"kind":"APIVersions","versions":["v1"],)"
                                      R"("serverAddressByClientCIDRs":[{"clientCIDR":"0.0.0.0/0",)"
                                      R"("serverAddress":"127.0.0.1"}]})"));
    server_.Routes().Get("/apis", json(R"({"kind":"APIGroupList","apiVersion":"v1","groups":[]})"));
    server_.Routes().Get("/api/v1", json(R"({"kind":"APIResourceList","groupVersion":"v1","resources":[)"
                                         R"({"name":"secrets","singularName":"secret","namespaced":true,)"
                                         R"("kind":"Secret","verbs":["create","get","list","patch","delete"]}]})"));
    server_.Start();
  }

  // A kubeconfig with the server as its only cluster.
  std::string Kubeconfig() const {
    return "apiVersion: v1\nkind: Config\nclusters:\n- name: local\n  cluster:\n    server: " + server_.URL() +
           "\ncontexts:\n- name: local\n  context:\n    cluster: local\ncurrent-context: local\n";
  }

 private:
  testutil::TestServer server_;
};

TEST(CredentialPeersTest, KubectlReadsBothSecretManifests) {
  auto kubectl = process::LookPath("kubectl");
  if (!kubectl) GTEST_SKIP() << "kubectl is not installed";
  KubectlDiscovery discovery;

  const std::string key = "# <ops> & tests\n-----BEGIN EC PRIVATE KEY-----\nbm90IGEga2V5\n-----END EC PRIVATE KEY-----\n";
  const Registry& registry = kRegistries[1];
  const struct {
    std::string output;    // FormatCredentials in the "secret" form
    std::string member;    // the member holding the manifest
    std::string name;      // the Secret's name
    std::string type;      // the Secret's type
    std::string dataKey;   // its one data key
  } cases[] = {
      {zelkorauthsecret::FormatCredentials(kID, "agent-credentials", "privatekey.pem", key, "secret").value(),
       "private_key", "agent-credentials", "Opaque", "privatekey.pem"},
      {zelkorauthsecret::FormatCredentials(kID, "zelkor-credentials", "svc-acct.key", key, "secret").value(),
       "private_key", "zelkor-credentials", "Opaque", "svc-acct.key"},
      {imagepullsecret::FormatCredentials(kID, registry.user, registry.token, "secret", registry.host).value(),
       "image_pull_secret", "zelkor-image-pull-secret", "kubernetes.io/dockerconfigjson", ".dockerconfigjson"},
  };
  // One run reads all three, as a stream of documents.
  std::string stream;
  for (const auto& c : cases) stream += (stream.empty() ? "" : "\n---\n") + field(c.output, c.member.c_str());
  testutil::TempDir dir;
  const std::string kubeconfig = dir.Write("kubeconfig", discovery.Kubeconfig()).string();
  auto ran = run(*kubectl, {"create", "--dry-run=client", "--validate=false", "-f", "-", "-o", "json"}, dir, stream,
                 {{"KUBECONFIG", kubeconfig}});
  ASSERT_FALSE(ran.failure) << *ran.failure << "\n" << ran.err << "\n" << stream;

  // One JSON object after another.
  std::vector<nlohmann::json> items;
  std::istringstream printed(ran.out);
  while ((printed >> std::ws).peek() != std::char_traits<char>::eof()) printed >> items.emplace_back();
  ASSERT_EQ(items.size(), std::size(cases)) << ran.out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& c = cases[i];
    const auto& object = items[i];
    EXPECT_EQ(object.at("apiVersion"), "v1");
    EXPECT_EQ(object.at("kind"), "Secret");
    EXPECT_EQ(object.at("metadata").at("name"), c.name);
    // The manifest names none, so the context's namespace applies.
    EXPECT_EQ(object.at("metadata").at("namespace"), "default");
    EXPECT_EQ(object.at("type"), c.type);
    ASSERT_EQ(object.at("data").size(), 1u) << ran.out;
    const std::string value = crypto::Base64Decode(object.at("data").at(c.dataKey).get<std::string>()).value();
    if (c.dataKey == ".dockerconfigjson") {
      const auto config = nlohmann::json::parse(value);
      EXPECT_EQ(config.at("auths").at(registry.host).at("username"), registry.user);
    } else {
      EXPECT_EQ(value, key);
    }
  }
}

}  // namespace
}  // namespace zelctl
