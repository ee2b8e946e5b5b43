// End to end: `zelctl installation cluster connect` against the fake control
// plane, the fake Kubernetes API server and the fake helm on PATH, without
// prompts and, through tmux, as a person uses it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/base64.hpp"
#include "test/harness.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"
#include "testing/fakekube/server.hpp"
#include "testing/jwtcheck/jwtcheck.hpp"
#include "testing/pty/tmux.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kKey[] = "fake0000-0000-0000-0000-000000000000";
constexpr char kOwner[] = "zelctl-installation-connect";
constexpr char kOwnerLabel[] = "zelkor.io/manifest-generator";

fakecontrolplane::Override delayed(std::chrono::milliseconds delay) {
  fakecontrolplane::Override o;
  o.delay = delay;
  return o;
}

fakecontrolplane::Override failing(int status, std::string body) {
  fakecontrolplane::Override o;
  o.status = status;
  o.body = std::move(body);
  return o;
}

// The three fakes and a directory for the kubeconfig, helm's store and log.
class Rig {
 public:
  explicit Rig(fakekube::Options kubeOptions = {}) : kube(std::move(kubeOptions)) {
    EXPECT_TRUE(cp.Start());
    fs::create_directories(dir.path() / "tmp");
    fs::create_directories(dir.path() / "helm");
    kubeconfig = dir.Write("kubeconfig", kube.Kubeconfig()).string();
  }

  std::map<std::string, std::string> env() const {
    return {{"PATH", std::string(FAKE_HELM_DIR) + ":/usr/bin:/bin"},
            {"HOME", dir.path().string()},
            {"TMPDIR", (dir.path() / "tmp").string()},
            {"FAKE_HELM_STATE", (dir.path() / "helm").string()},
            {"FAKE_HELM_LOG", (dir.path() / "helm.jsonl").string()}};
  }

  // connect for the cluster, with the key, the fake's address and the kubeconfig.
  std::vector<std::string> args(const std::string& cluster, std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {"installation", "cluster", "connect", cluster,    "--api-key",
                                  kKey,           "--api-url", cp.URL(), "--kubeconfig", kubeconfig};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  Outcome run(std::vector<std::string> arguments, const std::map<std::string, std::string>& extraEnv = {}) const {
    auto e = env();
    for (const auto& [k, v] : extraEnv) e[k] = v;
    return RunZelctl(Invocation{std::move(arguments), e, dir.path().string(), std::nullopt});
  }

  // The argument lists of helm's calls so far.
  std::vector<std::vector<std::string>> helmCalls() const {
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(dir.path() / "helm.jsonl");
    for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line).at("args"));
    return calls;
  }

  // The private key of the agent's Secret.
  std::string secretKey(const std::string& ns) const {
    auto secret = kube.Object("", "secrets", ns, "agent-credentials");
    if (!secret) return "";
    return platform::crypto::Base64Decode((*secret)["data"]["privatekey.pem"].get<std::string>()).value_or("");
  }

  testutil::TempDir dir;
  fakecontrolplane::Server cp;
  fakekube::Server kube;
  std::string kubeconfig;
};

// The JSON log records among what zelctl wrote on standard error (helm's
// own lines go there too).
std::vector<json> records(const std::string& err) {
  std::vector<json> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("{")) out.push_back(json::parse(line));
  }
  return out;
}

std::vector<std::string> infoMessages(const std::string& err) {
  std::vector<std::string> out;
  for (const json& r : records(err)) {
    if (r["level"] == "INFO") out.push_back(r["msg"]);
  }
  return out;
}

// The public key of the agent's private key. The key is SEC 1 under the
// PKCS #8 label, as the agents read it; libcrypto wants its own label.
std::string publicKeyOf(std::string pem) {
  for (std::size_t at = pem.find("PRIVATE KEY"); at != std::string::npos; at = pem.find("PRIVATE KEY", at + 14)) {
    pem.insert(at, "EC ");
  }
  return testutil::PublicKeyPEMOf(pem);
}

bool hasArg(const std::vector<std::string>& call, const std::string& arg) {
  return std::find(call.begin(), call.end(), arg) != call.end();
}

// ---- without prompts ----

TEST(ConnectE2ETest, NoPromptsConnectsTheCluster) {
  Rig rig;
  const std::string team = rig.cp.AddTeam("T");
  Outcome o = rig.run(rig.args("my-cluster", {"--no-prompts", "--owning-team", "T", "--log-format", "json"}));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");

  // The registration and the agent's service account.
  auto accounts = rig.cp.ServiceAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  const json& account = accounts[0].record;
  EXPECT_EQ(account["name"], "my-cluster");
  EXPECT_EQ(account["owner"], team);
  EXPECT_EQ(account["credentialLifetime"], 365);
  EXPECT_EQ(account["scopes"], json::array({"kubernetes-discovery"}));
  const std::string accountID = account["id"];
  auto clusters = rig.cp.Clusters();
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].name, "my-cluster");
  EXPECT_EQ(clusters[0].serviceAccountID, accountID);

  // The namespace and the Secret, whose key is the account's.
  auto ns = rig.kube.Object("", "namespaces", "", "zelkor");
  ASSERT_TRUE(ns);
  EXPECT_EQ((*ns)["metadata"]["labels"]["name"], "zelkor");
  const std::string key = rig.secretKey("zelkor");
  ASSERT_THAT(key, StartsWith("-----BEGIN "));
  EXPECT_EQ(publicKeyOf(key), accounts[0].publicKeyPEM);

  // Helm: the owner's earlier releases are listed (none to remove), then the
  // connection and the agent are installed with the owner label and the
  // account's identifier.
  auto calls = rig.helmCalls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0][0], "list");
  EXPECT_TRUE(hasArg(calls[0], std::string("--selector=") + kOwnerLabel + "==" + kOwner));
  std::vector<std::string> agent;
  for (const auto& call : calls) {
    if (call[0] != "upgrade") continue;
    EXPECT_TRUE(hasArg(call, std::string("--labels=") + kOwnerLabel + "=" + kOwner)) << call[2];
    if (call[2] == "zelkor-kubernetes-agent") agent = call;
  }
  ASSERT_FALSE(agent.empty());
  EXPECT_TRUE(hasArg(agent, "--set=config.clientId=" + accountID));
  EXPECT_TRUE(hasArg(agent, "--set=config.server=" + rig.cp.URL()));
  EXPECT_TRUE(hasArg(agent, "--namespace=zelkor"));

  // The command's own lines, in order, and nothing at error level.
  std::vector<std::string> ours;
  for (const std::string& m : infoMessages(o.err)) {
    if (m.find("luster") != std::string::npos) ours.push_back(m);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Connecting cluster to Zelkor Control Plane", "Target cluster context",
                                            "Connecting cluster",
                                            "Clusters was successfully connected to Zelkor Control Plane"}));
  for (const json& r : records(o.err)) {
    EXPECT_NE(r["level"], "ERROR") << r.dump();
    if (r["msg"] == "Connecting cluster") {
      EXPECT_EQ(r["cluster"], "my-cluster");
      EXPECT_EQ(r["namespace"], "zelkor");
    }
    if (r["msg"] == "Target cluster context") {
      EXPECT_EQ(r["context"], "fake");
    }
  }
  // The private key is in the Secret and nowhere in the output.
  EXPECT_EQ(o.err.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(o.err.find(platform::crypto::Base64Encode(key)), std::string::npos);
}

// Connecting again replaces the agent: the earlier releases of the owner go
// before the new ones come, and the Secret holds the new account's key.
TEST(ConnectE2ETest, ASecondConnectionReplacesTheAgent) {
  Rig rig;
  rig.cp.AddTeam("T");
  ASSERT_EQ(rig.run(rig.args("first", {"--no-prompts", "--owning-team", "T"})).status, 0);
  const std::size_t before = rig.helmCalls().size();
  Outcome o = rig.run(rig.args("second", {"--no-prompts", "--owning-team", "T"}));
  ASSERT_EQ(o.status, 0) << o.err;

  auto calls = rig.helmCalls();
  std::vector<std::string> sequence;
  for (std::size_t i = before; i < calls.size(); ++i) {
    const std::string& command = calls[i][0];
    if (command == "uninstall" || command == "upgrade") sequence.push_back(command + " " + calls[i].back());
  }
  ASSERT_EQ(sequence.size(), 4u) << ::testing::PrintToString(sequence);
  EXPECT_THAT(sequence[0], StartsWith("uninstall "));
  EXPECT_THAT(sequence[1], StartsWith("uninstall "));
  EXPECT_THAT(sequence[2], StartsWith("upgrade "));
  EXPECT_THAT(sequence[3], StartsWith("upgrade "));

  auto accounts = rig.cp.ServiceAccounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(publicKeyOf(rig.secretKey("zelkor")), accounts[1].publicKeyPEM);
}

TEST(ConnectE2ETest, BadInputFailsWithItsText) {
  struct Case {
    std::string name;
    // Prepares the rig; may replace the kubeconfig's path.
    std::function<void(Rig&)> arrange;
    std::map<std::string, std::string> env;
    std::string wantStart;
    std::string wantEnd;
  };
  const std::string kubeFailure = "failed to connect to the target Kubernetes cluster, --kubeconfig-context: \"\" --kubeconfig: \"";
  const std::vector<Case> cases = {
      {"an unreachable API server",
       [](Rig& rig) {
         // A port that was free a moment ago and has nobody listening.
         int fd = ::socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in addr{};
         addr.sin_family = AF_INET;
         addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         socklen_t len = sizeof addr;
         ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
         ::close(fd);
         const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
         std::string text = rig.kube.Kubeconfig();
         text.replace(text.find(rig.kube.URL()), rig.kube.URL().size(), url);
         rig.kubeconfig = rig.dir.Write("unreachable", text).string();
       },
       {}, kubeFailure, "Couldn't connect to server"},
      {"a kubeconfig that does not parse",
       [](Rig& rig) { rig.kubeconfig = rig.dir.Write("garbage", "clusters: [ {\n").string(); }, {}, kubeFailure,
       "\". Please check the validity of kube config and context: failed to load kubeconfig"},
      {"an agent release that fails in helm", [](Rig&) {},
       {{"FAKE_HELM_FAIL_RELEASE", "zelkor-kubernetes-agent"}, {"FAKE_HELM_FAIL_STDERR", "Error: chart not found"}},
       "could not install Zelkor Kubernetes agent to the target cluster: failed to correctly to installAgent the agent "
       "release to the target cluster: ",
       "chart not found"},
      {"a name that is taken", [](Rig& rig) { rig.cp.AddCluster("my-cluster"); }, {},
       "the cluster name selected is already in use, please try a different one and try again", ""},
      {"an inventory that cannot be asked",
       [](Rig& rig) { rig.cp.SetOverride({"POST", "/graphql"}, failing(503, "maintenance")); }, {},
       "could not verify that the cluster name is available: ", "maintenance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.cp.AddTeam("T");
    c.arrange(rig);
    Outcome o = rig.run(rig.args("my-cluster", {"--no-prompts", "--owning-team", "T", "--log-format", "json"}), c.env);
    EXPECT_EQ(o.status, 1) << o.err;
    auto logged = records(o.err);
    ASSERT_FALSE(logged.empty()) << o.err;
    const json& last = logged.back();
    EXPECT_EQ(last["level"], "ERROR");
    const std::string text = last["msg"];
    EXPECT_THAT(text, StartsWith(c.wantStart));
    EXPECT_THAT(text, HasSubstr(c.wantEnd));
  }
}

// A client certificate that has expired: the TLS server refuses it before
// anything is created.
TEST(ConnectE2ETest, ExpiredClientCertificate) {
  fakekube::Options options;
  options.tls = testutil::TestPKI::Make();
  options.require_auth = true;
  Rig rig(options);
  testutil::TestPKI expired = *options.tls;
  expired.ReissueClient(-2 * 86400, -86400);
  std::string text = rig.kube.Kubeconfig();
  for (auto [good, bad] : {std::pair{options.tls->clientCert, expired.clientCert},
                           std::pair{options.tls->clientKey, expired.clientKey}}) {
    const std::string from = platform::crypto::Base64Encode(good);
    text.replace(text.find(from), from.size(), platform::crypto::Base64Encode(bad));
  }
  rig.kubeconfig = rig.dir.Write("expired", text).string();
  rig.cp.AddTeam("T");

  Outcome o = rig.run(rig.args("my-cluster", {"--no-prompts", "--owning-team", "T", "--log-format", "json"}));
  EXPECT_EQ(o.status, 1);
  auto logged = records(o.err);
  ASSERT_FALSE(logged.empty()) << o.err;
  EXPECT_THAT(logged.back()["msg"].get<std::string>(),
              StartsWith("failed to connect to the target Kubernetes cluster, --kubeconfig-context: \"\" --kubeconfig: \"" +
                         rig.kubeconfig + "\". Please check the validity of kube config and context: "));
  EXPECT_TRUE(rig.cp.ServiceAccounts().empty());
  EXPECT_TRUE(rig.cp.Requests().empty());
}

TEST(ConnectE2ETest, ValidationProblemsComeTogetherBeforeAnyRequest) {
  Rig rig;
  Outcome o = rig.run({"installation", "cluster", "connect", "--no-prompts", "--api-url", rig.cp.URL(), "--kubeconfig",
                       (rig.dir.path() / "missing").string(), "--log-format", "json"});
  EXPECT_EQ(o.status, 1);
  auto logged = records(o.err);
  ASSERT_EQ(logged.size(), 1u) << o.err;
  EXPECT_EQ(logged[0]["msg"],
            "4 errors occurred:\n"
            "\t* --name was not passed as an argument\n"
            "\t* no --api-key key was passed as an argument, check https://docs.zelkor.io/api/obtaining-api-key for more "
            "information\n"
            "\t* an owner team must be set with --owning-team\n"
            "\t* kubeconfig does not exist or is invalid\n\n");
  EXPECT_TRUE(rig.cp.Requests().empty());
  EXPECT_TRUE(rig.kube.Requests().empty());
}

// A proxy that notes the target of each CONNECT and refuses it.
class RefusingProxy {
 public:
  RefusingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        std::string head;
        char c;
        while (head.find("\r\n") == std::string::npos && ::read(conn, &c, 1) == 1) head += c;
        {
          std::lock_guard guard(mu_);
          lines_.push_back(head.substr(0, head.find("\r\n")));
        }
        const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        (void)!::write(conn, refusal.data(), refusal.size());
        ::close(conn);
      }
    });
  }
  ~RefusingProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Lines() const {
    std::lock_guard guard(mu_);
    return lines_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// --zcp-region EU sends the control-plane requests to the EU endpoint even
// with --api-url: the only way out here is the proxy, which sees them and
// refuses; the fake at --api-url hears nothing.
TEST(ConnectE2ETest, EURegionWinsOverApiUrl) {
  Rig rig;
  RefusingProxy proxy;
  Outcome o = rig.run(rig.args("my-cluster", {"--no-prompts", "--owning-team", "T", "--zcp-region", "EU",
                                             "--log-format", "json"}),
                      {{"https_proxy", proxy.URL()}, {"HTTPS_PROXY", proxy.URL()}, {"no_proxy", "127.0.0.1"},
                       {"NO_PROXY", "127.0.0.1"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(rig.cp.Requests().empty());
  auto lines = proxy.Lines();
  ASSERT_FALSE(lines.empty()) << o.err;
  for (const std::string& line : lines) EXPECT_EQ(line, "CONNECT api.eu.zelkor.io:443 HTTP/1.1");
  auto logged = records(o.err);
  ASSERT_FALSE(logged.empty());
  EXPECT_THAT(logged.back()["msg"].get<std::string>(), StartsWith("could not verify that the cluster name is available: "));
}

}  // namespace
}  // namespace zelctl::test
