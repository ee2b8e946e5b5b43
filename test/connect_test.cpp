// End to end: `zelctl installation cluster connect` against the fake control
// plane, the fake Kubernetes API server and the fake helm on PATH, without
// prompts and, through tmux, as a person uses it.
#include <netinet/in.h>
#include <signal.h>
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
#include "testing/httptest/httptest.hpp"
#include "testing/jwtcheck/jwtcheck.hpp"
#include "testing/pty/pty.hpp"
#include "testing/pty/tmux.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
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

// The Secret's write redirected elsewhere or answered with another object:
// connect fails, the private key goes nowhere but to the API server, and
// nothing reports the cluster connected.
TEST(ConnectE2ETest, ASecretWriteNotDoneFailsTheConnection) {
  testutil::Recorder atOther;
  testutil::TestServer other;
  testutil::RecordAll(other, atOther, 200,
                      R"({"kind":"Secret","metadata":{"name":"agent-credentials","namespace":"zelkor"}})",
                      "application/json");
  ASSERT_TRUE(other.Start());
  const std::string away = other.URL() + "/caught";
  const std::string secrets = "/api/v1/namespaces/zelkor/secrets";
  struct Case {
    std::string name;
    fakekube::Server::Canned answer;
    std::string wantEnd;
  };
  const std::vector<Case> cases = {
      {"302 to another origin",
       {302, {{"Location", away}}, ""},
       secrets + "\": refusing to follow a redirect to another origin: \"" + away + "\""},
      {"307 to another origin",
       {307, {{"Location", away}}, ""},
       secrets + "\": refusing to follow a redirect to another origin: \"" + away + "\""},
      {"another object",
       {201, {}, R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"x","namespace":"zelkor"}})"},
       R"(the server did not answer with the object written: expected kind "Secret", name "agent-credentials", )"
       R"(namespace "zelkor"; got kind "ConfigMap", name "x", namespace "zelkor")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.cp.AddTeam("T");
    rig.kube.Answer("POST", secrets, c.answer);
    atOther.Clear();
    Outcome o = rig.run(rig.args("my-cluster", {"--no-prompts", "--owning-team", "T", "--log-format", "json"}));
    EXPECT_EQ(o.status, 1) << o.err;
    auto logged = records(o.err);
    ASSERT_FALSE(logged.empty()) << o.err;
    EXPECT_EQ(logged.back()["level"], "ERROR");
    const std::string text = logged.back()["msg"];
    EXPECT_THAT(text,
                StartsWith("could not install Zelkor Kubernetes agent to the target cluster: failed to correctly "
                           "installAgent secret and namespace kubernetes resource to the target cluster: error "
                           "applying object Secret agent-credentials: error creating Secret agent-credentials: "));
    EXPECT_THAT(text, ::testing::EndsWith(c.wantEnd));
    EXPECT_THAT(o.err, Not(HasSubstr("successfully connected")));
    EXPECT_FALSE(rig.kube.Object("", "secrets", "zelkor", "agent-credentials"));
    // Nothing was installed on a Secret that is not there.
    for (const auto& call : rig.helmCalls()) EXPECT_NE(call[0], "upgrade");
    const auto seen = atOther.All();
    EXPECT_TRUE(seen.empty()) << seen[0].method << " " << seen[0].body;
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

// A chart's notes, which helm prints while connect installs the agent,
// reach the terminal as the log shows text from elsewhere: they cannot
// retitle it, write its clipboard, clear it, switch its screen or leave a
// colour on. Without prompts and as a person runs it.
TEST(ConnectE2ETest, HelmsOutputCannotDriveTheTerminal) {
  const std::string notes =
      "NOTES:\n\tThank you\x1b]0;owned\x07\x1b]52;c;aGk=\x07\x1b[2J\x1b[?1049h\xc2\x9b"
      "3J\xc2\x9d"
      "0;t\xc2\x9c\x1b[8m\n";
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    bool interactive;
  };
  const Case cases[] = {
      {"without prompts", {"--no-prompts", "--owning-team", "T"}, false},
      {"as a person runs it", {"--owning-team", "T"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.cp.AddTeam("T");
    auto env = rig.env();
    env["FAKE_HELM_NOTES"] = notes;
    env["TERM"] = "xterm-256color";
    std::vector<std::string> envList;
    for (const auto& [k, v] : env) envList.push_back(k + "=" + v);
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" || exit; exec \"$@\"", rig.dir.path().string(),
                                  ZELCTL_BINARY};
    for (const std::string& a : rig.args("my-cluster", c.flags)) argv.push_back(a);
    testutil::PtyProcess p(argv, envList, 40, 200);
    if (c.interactive) {
      ASSERT_TRUE(p.WaitFor("Y/n", std::chrono::seconds(10))) << p.Output();
      p.Send("\r");
      ASSERT_TRUE(p.WaitFor("Verifying that the cluster reports", std::chrono::seconds(20))) << p.Output();
      for (const auto& cluster : rig.cp.Clusters()) rig.cp.SetClusterStatus(cluster.id, "ACTIVE");
    }
    ASSERT_EQ(p.Wait(std::chrono::seconds(30)), 0) << p.Output();
    const std::string& shown = p.Output();
    // Line by line (drawn above a step, a line ends in "\r\r\n").
    EXPECT_THAT(shown, HasSubstr("NOTES:\r"));
    EXPECT_THAT(shown, HasSubstr("\n\tThank you\uFFFD]0;owned\uFFFD\uFFFD]52;c;aGk=\uFFFD\uFFFD[2J"
                                 "\uFFFD[?1049h\uFFFD3J\uFFFD0;t\uFFFD\uFFFD[8m\r"));
    for (std::string_view bad :
         {"\x1b]", "\x07", "\x1b[2J", "\x1b[?1049h", "\xc2\x9b", "\xc2\x9c", "\xc2\x9d", "\x1b[8m"}) {
      EXPECT_THAT(shown, Not(HasSubstr(std::string(bad)))) << ::testing::PrintToString(std::string(bad));
    }
  }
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

// ---- interactively ----

using namespace std::chrono_literals;

// A kubeconfig of the rig's cluster under three contexts, the current one
// listed first.
std::string threeContexts(const Rig& rig) {
  std::string text = "apiVersion: v1\nkind: Config\ncurrent-context: zeta\nclusters:\n- name: fake\n  cluster:\n"
                     "    server: " + rig.kube.URL() + "\ncontexts:\n";
  for (const char* name : {"zeta", "alpha", "mid"}) {
    text += std::string("- name: ") + name + "\n  context:\n    cluster: fake\n    user: fake\n";
  }
  return text + "users:\n- name: fake\n  user: {}\n";
}

// Every question of connect, met by input that ends (a script, a pipe, no
// terminal): the command fails with the reason and how to run without
// questions, and nothing is created.
TEST(ConnectE2ETest, InputThatEndsBeforeAnAnswer) {
  const std::string ended = "the input ended before an answer was given; run with --no-prompts to answer from flags";
  struct Case {
    const char* name;
    bool threeContexts;
    std::vector<std::string> flags;
    std::string input;  // what there is to read before the end
    std::string want;
  };
  const Case cases[] = {
      {"the confirmation", false, {"--owning-team", "T"}, "", ended},
      {"the choice of a context",
       true,
       {"--owning-team", "T"},
       "",
       "could not select a target cluster, invalid cluster was selected, please try again or select a different "
       "target Kubernetes cluster: " +
           ended},
      {"the choice of a team, after a yes",
       false,
       {},
       "\r",
       "cannot determine the owner team. Use the --owning-team flag to specify an identifier: " + ended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.cp.AddTeam("T");
    rig.cp.AddTeam("U");
    if (c.threeContexts) rig.kubeconfig = rig.dir.Write("three", threeContexts(rig)).string();
    std::vector<std::string> args = rig.args("my-cluster", c.flags);
    args.insert(args.end(), {"--log-format", "json"});
    Invocation inv{args, rig.env(), rig.dir.path().string(), c.input};
    inv.kill_after = std::chrono::seconds(30);
    Outcome o = RunZelctl(inv);
    EXPECT_EQ(o.status, 1) << o.err;
    auto logged = records(o.err);
    ASSERT_FALSE(logged.empty()) << o.err;
    EXPECT_EQ(logged.back()["level"], "ERROR");
    EXPECT_EQ(logged.back()["msg"], c.want);
    EXPECT_TRUE(rig.cp.ServiceAccounts().empty());
    EXPECT_TRUE(rig.cp.Clusters().empty());
  }
}

// zelctl (or the fast-clock driver) in tmux; the shell behind it prints
// "## exit N terminal same" (or "changed", as stty sees the settings after
// the run) when it ends. tmux gives a new session the client's PATH
// whatever -e says, so the shell sets the rig's.
struct TmuxOptions {
  std::string program = ZELCTL_BINARY;
  int width = 200;
  int height = 60;
  std::map<std::string, std::string> env = {};
};

std::unique_ptr<testutil::TmuxSession> startInTmux(const Rig& rig, const std::vector<std::string>& args,
                                                   const TmuxOptions& o = {}) {
  std::vector<std::string> argv = {"sh", "-c",
                                   "export PATH=\"$ZEL_TEST_PATH\"; cd \"$ZEL_TEST_DIR\" || exit; before=$(stty -g); "
                                   "\"$0\" \"$@\"; status=$?; t=same; [ \"$before\" = \"$(stty -g)\" ] || t=changed; "
                                   "echo \"## exit $status terminal $t\"",
                                   o.program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = rig.env();
  for (const auto& [k, v] : o.env) env[k] = v;
  env["ZEL_TEST_DIR"] = rig.dir.path().string();
  env["ZEL_TEST_PATH"] = env.at("PATH");
  return std::make_unique<testutil::TmuxSession>(argv, env, o.width, o.height);
}

// The screen without blanks and line breaks: a text wrapped over several
// rows (by the widget at its blanks, or by the terminal anywhere) is found
// whole in it.
std::string squeezed(std::string s) {
  std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
  return s;
}

// Once the wait has begun, the agent reports; then the command ends.
void reportAndFinish(Rig& rig, const testutil::TmuxSession& tmux) {
  ASSERT_TRUE(tmux.WaitForText("Verifying that the cluster reports to the Zelkor Control Plane", 10s)) << tmux.Screen();
  for (const auto& cluster : rig.cp.Clusters()) rig.cp.SetClusterStatus(cluster.id, "ACTIVE");
  ASSERT_TRUE(tmux.WaitForText("## exit 0", 10s)) << tmux.Screen();
}

class ConnectTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(ConnectTmuxTest, OneContextAsksThenConnects) {
  Rig rig;
  rig.cp.AddTeam("T");
  auto tmux = startInTmux(rig, rig.args("my-cluster", {"--owning-team", "T"}));
  ASSERT_TRUE(tmux->WaitForText("Do you wish to connect \"fake\" as \"my-cluster\" in Zelkor Control Plane? Y/n"))
      << tmux->Screen();
  tmux->Keys({"Enter"});
  reportAndFinish(rig, *tmux);

  const std::string screen = tmux->Screen();
  for (const char* step : {"Running prerequisite checks", "Creating a new service account in Zelkor Control Plane",
                           "Binding cluster to service account in Zelkor Control Plane",
                           "Installing Zelkor Kubernetes agent",
                           "Verifying that the cluster reports to the Zelkor Control Plane"}) {
    EXPECT_THAT(screen, HasSubstr(std::string("\u2705    ") + step));
  }
  EXPECT_THAT(screen, HasSubstr("Cluster was successfully connected to Zelkor Control Plane"));
  // helm's lines, to the last, stand above the step that ran it.
  EXPECT_THAT(screen, HasSubstr("Release \"zelkor-kubernetes-agent\" has been upgraded. Happy Helming!\n"
                                " \u2705    Installing Zelkor Kubernetes agent\n"));
  // The applier and the engine kept quiet while the step was drawn.
  EXPECT_THAT(screen, Not(HasSubstr("Applying releases")));
  ASSERT_EQ(rig.cp.ServiceAccounts().size(), 1u);
}

// The question that names a cloud provider's long context wraps at the
// window's width and stays whole once answered; a warning logged while the
// checks step runs (helm's version cannot be read) stays whole above the
// step's final line, with no frame of the spinner left behind. At three
// window sizes; the terminal's settings come back each time.
TEST_F(ConnectTmuxTest, AWarningDuringAStepAndALongQuestionAtThreeSizes) {
  const std::string context = "arn:aws:eks:eu-west-1:123456789012:cluster/platform-production-eu-west-1";
  const std::string warning = squeezed("Could not determine the helm version present on the host");
  const std::string checked = squeezed("\u2705    Running prerequisite checks");
  const std::string question =
      squeezed("Do you wish to connect \"" + context + "\" as \"my-cluster\" in Zelkor Control Plane? Y/n");
  for (const auto& [width, height] : {std::pair{40, 30}, {80, 24}, {200, 50}}) {
    const std::string at = std::to_string(width) + "x" + std::to_string(height);
    Rig rig;
    rig.cp.AddTeam("T");
    const std::string kubeconfig = "apiVersion: v1\nkind: Config\ncurrent-context: " + context +
                                   "\nclusters:\n- name: fake\n  cluster:\n    server: " + rig.kube.URL() +
                                   "\ncontexts:\n- name: " + context +
                                   "\n  context:\n    cluster: fake\n    user: fake\n"
                                   "users:\n- name: fake\n  user: {}\n";
    rig.kubeconfig = rig.dir.Write("eks", kubeconfig).string();
    auto tmux = startInTmux(rig, rig.args("my-cluster", {"--owning-team", "T"}),
                            {.width = width, .height = height, .env = {{"FAKE_HELM_VERSION", "not-a-version"}}});
    ASSERT_TRUE(
        tmux->WaitForScreen([&](const std::string& s) { return squeezed(s).find(question) != std::string::npos; }))
        << at << "\n" << tmux->Screen();
    tmux->Keys({"Enter"});
    // The checks pass with the warning; the engine then refuses the helm
    // whose version it cannot read, which ends the run.
    ASSERT_TRUE(tmux->WaitForText("## exit 1 terminal same")) << at << "\n" << tmux->Screen();
    const std::string screen = squeezed(tmux->Screen());
    EXPECT_NE(screen.find(question), std::string::npos) << at << "\n" << tmux->Screen();
    ASSERT_NE(screen.find(warning), std::string::npos) << at << "\n" << tmux->Screen();
    EXPECT_LT(screen.find(question), screen.find(warning)) << at << "\n" << tmux->Screen();
    EXPECT_LT(screen.find(warning), screen.find(checked)) << at << "\n" << tmux->Screen();
    EXPECT_EQ(screen.find("\U0001F532"), std::string::npos) << at << ": a frame was left\n" << tmux->Screen();
    EXPECT_NE(screen.find(squeezed("unexpected output of helm version: \"not-a-version\"")), std::string::npos) << at;
  }
}

// Three contexts: the selector, sorted, and no question; the chosen context
// is the one connected. With --kubeconfig-context the question names it.
TEST_F(ConnectTmuxTest, SeveralContextsShowTheSelector) {
  Rig rig;
  rig.cp.AddTeam("T");
  rig.kubeconfig = rig.dir.Write("three", threeContexts(rig)).string();
  auto tmux = startInTmux(rig, rig.args("my-cluster", {"--owning-team", "T"}));
  ASSERT_TRUE(tmux->WaitForText("[ ] zeta")) << tmux->Screen();
  const std::string screen = tmux->Screen();
  EXPECT_THAT(screen, HasSubstr("Multiple clusters have been detected. Select one and press Enter.\n"));
  EXPECT_THAT(screen, HasSubstr("Options:\n[x] alpha\n[ ] mid\n[ ] zeta\n"));
  tmux->Keys({"Down"});
  tmux->Keys({"Enter"});
  reportAndFinish(rig, *tmux);
  EXPECT_THAT(tmux->Screen(), Not(HasSubstr("Do you wish")));
  bool upgraded = false;
  for (const auto& call : rig.helmCalls()) {
    if (call[0] != "upgrade") continue;
    upgraded = true;
    EXPECT_TRUE(hasArg(call, "--kube-context=mid")) << ::testing::PrintToString(call);
  }
  EXPECT_TRUE(upgraded);

  Rig again;
  again.kubeconfig = again.dir.Write("three", threeContexts(again)).string();
  auto asked = startInTmux(again, again.args("other", {"--owning-team", "T", "--kubeconfig-context", "alpha"}));
  ASSERT_TRUE(asked->WaitForText("Do you wish to connect \"alpha\" as \"other\" in Zelkor Control Plane? Y/n"))
      << asked->Screen();
  asked->Type("n");
  asked->Keys({"Enter"});
  ASSERT_TRUE(asked->WaitForText("## exit 1")) << asked->Screen();
  EXPECT_THAT(asked->Screen(), HasSubstr("terminating cluster connection operation"));
  EXPECT_TRUE(again.cp.ServiceAccounts().empty());
}

// The connection check tries the context the command connects with, not
// the kubeconfig's current one (which here reaches nothing).
TEST_F(ConnectTmuxTest, TheConnectionCheckUsesTheChosenContext) {
  Rig rig;
  rig.cp.AddTeam("T");
  std::string text = threeContexts(rig);
  text.replace(text.find("current-context: zeta"), 21, "current-context: broken");
  text += "- name: nowhere\n  user: {}\n";
  text.replace(text.find("contexts:\n"), 10,
               "contexts:\n- name: broken\n  context:\n    cluster: nowhere\n    user: fake\n");
  text.replace(text.find("clusters:\n"), 10, "clusters:\n- name: nowhere\n  cluster:\n    server: http://127.0.0.1:1\n");
  rig.kubeconfig = rig.dir.Write("broken-current", text).string();
  auto tmux = startInTmux(rig, rig.args("my-cluster", {"--owning-team", "T", "--kubeconfig-context", "mid"}));
  ASSERT_TRUE(tmux->WaitForText("Do you wish to connect \"mid\" as \"my-cluster\" in Zelkor Control Plane? Y/n"))
      << tmux->Screen();
  tmux->Keys({"Enter"});
  reportAndFinish(rig, *tmux);
  EXPECT_THAT(tmux->Screen(), HasSubstr("\u2705    Running prerequisite checks"));
}

// Without --owning-team a user in two teams picks one; a team name that
// does not exist leads to a new team of the user's naming.
TEST_F(ConnectTmuxTest, OwningTeamSelectorAndNewTeam) {
  Rig rig;
  const std::string a = rig.cp.AddTeam("Apps");
  rig.cp.AddTeam("Platform");
  auto tmux = startInTmux(rig, rig.args("my-cluster"));
  ASSERT_TRUE(tmux->WaitForText("Y/n")) << tmux->Screen();
  tmux->Keys({"Enter"});
  ASSERT_TRUE(tmux->WaitForText("[x] Apps (" + a + ")", 10s)) << tmux->Screen();
  EXPECT_THAT(tmux->Screen(), HasSubstr("Select your Zelkor team that will own the resource, press enter after."));
  tmux->Keys({"Enter"});
  reportAndFinish(rig, *tmux);
  ASSERT_EQ(rig.cp.ServiceAccounts().size(), 1u);
  EXPECT_EQ(rig.cp.ServiceAccounts()[0].record["owner"], a);

  Rig fresh;
  auto named = startInTmux(fresh, fresh.args("my-cluster", {"--owning-team", "Platfrom"}));
  ASSERT_TRUE(named->WaitForText("Y/n")) << named->Screen();
  named->Keys({"Enter"});
  ASSERT_TRUE(named->WaitForText(
      "The selected team does not exist. You can create one by typing a name below. (e.g., Platform Administrators)",
      10s))
      << named->Screen();
  named->Type("Platform");
  named->Keys({"Enter"});
  reportAndFinish(fresh, *named);
  EXPECT_THAT(named->Screen(), HasSubstr("\u2705    Creating a new team"));
  auto teams = fresh.cp.Teams();
  ASSERT_EQ(teams.size(), 1u);
  EXPECT_EQ(teams[0].name, "Platform");
  EXPECT_EQ(fresh.cp.ServiceAccounts()[0].record["owner"], teams[0].id);
}

// An agent that never reports: the wait gives up after two minutes of the
// driver's fast clock.
TEST_F(ConnectTmuxTest, TheWaitGivesUp) {
  Rig rig;
  rig.cp.AddTeam("T");
  auto tmux = startInTmux(rig, rig.args("my-cluster", {"--owning-team", "T"}), {.program = CONNECT_DRIVER});
  ASSERT_TRUE(tmux->WaitForText("Y/n")) << tmux->Screen();
  tmux->Keys({"Enter"});
  ASSERT_TRUE(tmux->WaitForText("## exit 1", 15s)) << tmux->Screen();
  const std::string screen = tmux->Screen();
  EXPECT_THAT(screen, HasSubstr("\u274c"));
  EXPECT_THAT(screen, HasSubstr("Verifying that the cluster reports to the Zelkor Control Plane"));
  EXPECT_THAT(screen, HasSubstr("failed to connect cluster to Zelkor Control Plane: agent has not reported to Zelkor "
                                "Control Plane in the elapsed time"));
}

// A status query that never gets an answer: the wait still ends where its
// two minutes do (on the driver's clock, about a second here), with the
// query named.
TEST_F(ConnectTmuxTest, AStatusQueryThatNeverAnswersEndsTheWait) {
  Rig rig;
  rig.cp.AddTeam("T");
  auto tmux = startInTmux(rig, rig.args("my-cluster", {"--owning-team", "T"}), {.program = CONNECT_DRIVER});
  ASSERT_TRUE(tmux->WaitForText("Y/n")) << tmux->Screen();
  tmux->Keys({"Enter"});
  ASSERT_TRUE(tmux->WaitForText("Verifying that the cluster reports to the Zelkor Control Plane", 10s))
      << tmux->Screen();
  rig.cp.SetOverride({"POST", "/graphql"}, delayed(std::chrono::hours(1)));
  ASSERT_TRUE(tmux->WaitForText("## exit 1", 15s)) << tmux->Screen();
  const std::string screen = tmux->Screen();
  EXPECT_THAT(screen, HasSubstr("\u274c"));
  EXPECT_THAT(screen, HasSubstr("failed to connect cluster to Zelkor Control Plane: the cluster's status query: no "
                                "answer within "));
}

// An interrupt (SIGINT, as the terminal sends for Ctrl+C while no widget
// reads keys) during each step: the step's text, status 1.
TEST(ConnectInterruptTest, DuringEachStep) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    std::map<std::string, std::string> env;
    // Texts to wait for in turn, each with what to do once it shows.
    std::vector<std::pair<std::string, std::function<void(Rig&)>>> stages;
    std::string want;
  };
  auto nothing = [](Rig&) {};
  const std::vector<Case> cases = {
      {"the checks", [](Rig& rig) { rig.cp.SetOverride({"GET", "/v1/useraccounts"}, delayed(10s)); }, {},
       {{"Running prerequisite checks", nothing}}, "program was killed"},
      {"the service account", [](Rig& rig) { rig.cp.SetOverride({"POST", "/v1/serviceaccounts"}, delayed(10s)); }, {},
       {{"Creating a new service account in Zelkor Control Plane", nothing}},
       "could not create a service account for the target cluster: program was killed"},
      {"the registration", [](Rig& rig) { rig.cp.SetOverride({"POST", "/v1/serviceaccounts"}, delayed(500ms)); }, {},
       {{"Creating a new service account in Zelkor Control Plane",
         [](Rig& rig) { rig.cp.SetOverride({"POST", "/graphql"}, delayed(10s)); }},
        {"Binding cluster to service account in Zelkor Control Plane", nothing}},
       "could not bind service account to cluster: program was killed"},
      {"the installation", nothing, {{"FAKE_HELM_DELAY_MS", "10000"}},
       {{"Installing Zelkor Kubernetes agent", nothing}},
       "failed to install Zelkor Kubernetes agent to the target cluster: program was killed"},
      {"the wait", nothing, {}, {{"Verifying that the cluster reports to the Zelkor Control Plane", nothing}},
       "failed to connect cluster to Zelkor Control Plane: program was killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.cp.AddTeam("T");
    c.arrange(rig);
    std::vector<std::string> argv = {ZELCTL_BINARY};
    for (const std::string& a : rig.args("my-cluster", {"--owning-team", "T"})) argv.push_back(a);
    std::vector<std::string> env = {"TERM=xterm-256color"};
    auto vars = rig.env();
    for (const auto& [k, v] : c.env) vars[k] = v;
    for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
    testutil::PtyProcess zelctl(argv, env, 40, 200);
    ASSERT_TRUE(zelctl.Started());
    ASSERT_TRUE(zelctl.WaitFor("Y/n")) << zelctl.Output();
    zelctl.Send("\r");
    for (const auto& [text, then] : c.stages) {
      ASSERT_TRUE(zelctl.WaitFor(text, 10s)) << zelctl.Output();
      then(rig);
    }
    zelctl.Signal(SIGINT);
    // An interrupted step leaves its action running (here a key generation
    // or a request): the process must still end cleanly, with status 1.
    EXPECT_EQ(zelctl.Wait(10s), 1) << zelctl.Output();
    EXPECT_THAT(zelctl.Output(), HasSubstr(c.want));
  }
}

// Ctrl+C at the question is a key the question reads.
TEST(ConnectInterruptTest, AtTheQuestion) {
  Rig rig;
  std::vector<std::string> argv = {ZELCTL_BINARY};
  for (const std::string& a : rig.args("my-cluster", {"--owning-team", "T"})) argv.push_back(a);
  std::vector<std::string> env = {"TERM=xterm-256color"};
  for (const auto& [k, v] : rig.env()) env.push_back(k + "=" + v);
  testutil::PtyProcess zelctl(argv, env, 40, 200);
  ASSERT_TRUE(zelctl.WaitFor("Y/n")) << zelctl.Output();
  zelctl.Send("\x03");
  EXPECT_EQ(zelctl.Wait(10s), 1) << zelctl.Output();
  EXPECT_THAT(zelctl.Output(), HasSubstr("received termination signal"));
  EXPECT_TRUE(testutil::SameAttributes(zelctl.Attributes(), zelctl.Initial()));
  EXPECT_TRUE(rig.cp.ServiceAccounts().empty());
}

}  // namespace
}  // namespace zelctl::test
