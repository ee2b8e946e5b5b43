#include "pkg/kubernetes/client.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/base64.hpp"
#include "platform/log/log.hpp"
#include "testing/fakekube/server.hpp"
#include "testing/httptest/httptest.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::kubernetes {
namespace {

using nlohmann::json;

const std::string kNamespace = "kind: Namespace\napiVersion: v1\nmetadata:\n name: zel\n labels:\n   name: zel";
std::string secretManifest(const std::string& key) {
  return "apiVersion: v1\ndata:\n  privatekey.pem: \"" + platform::crypto::Base64Encode(key) +
         "\"\nkind: Secret\nmetadata:\n  name: agent-credentials\n  namespace: zel\ntype: Opaque\n";
}
// The stream the program applies: the namespace, "\n---\n", the secret.
std::string stream(const std::string& key = "-----BEGIN PRIVATE KEY-----\nSECRET\n") {
  return kNamespace + "\n---\n" + secretManifest(key);
}

// Requests other than discovery, as "METHOD path?query".
std::vector<std::string> calls(const fakekube::Server& server) {
  std::vector<std::string> out;
  for (const auto& r : server.Requests()) {
    out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
  }
  return out;
}

class ClientTest : public ::testing::Test {
 protected:
  // A server with TLS and client certificates unless options say otherwise.
  static fakekube::Options tlsOptions() {
    fakekube::Options options;
    options.tls = testutil::TestPKI::Make();
    options.require_auth = true;
    return options;
  }

  errors::Result<std::shared_ptr<Client>> connect(const fakekube::Server& server, std::vector<Option> extra = {},
                                                  const std::string& kubeconfig = "") {
    auto path = dir_.Write("kubeconfig", kubeconfig.empty() ? server.Kubeconfig() : kubeconfig);
    std::vector<Option> options = {WithKubeConfigPath(path.string())};
    options.insert(options.end(), extra.begin(), extra.end());
    return New(context::Background(), options);
  }

  static errors::Result<void> apply(Client& client, const std::string& text) {
    std::istringstream in(text);
    return client.Apply(context::Background(), in);
  }

  testutil::TempDir dir_;
};

TEST_F(ClientTest, AppliesANamespaceAndASecretTwice) {
  fakekube::Server server(tlsOptions());
  auto client = connect(server);
  ASSERT_TRUE(client) << client.error().Text();
  server.ClearRequests();

  ASSERT_TRUE(apply(**client, stream())) << "first apply";
  EXPECT_EQ(calls(server), (std::vector<std::string>{"POST /api/v1/namespaces", "POST /api/v1/namespaces/zel/secrets"}));
  EXPECT_EQ(server.Requests()[0].user, "tester");  // the client certificate from memory
  EXPECT_EQ(server.Object("", "namespaces", "", "zel")->at("metadata")["labels"]["name"], "zel");
  server.ClearRequests();

  auto second = apply(**client, stream("-----BEGIN PRIVATE KEY-----\nROTATED\n"));
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(calls(server),
            (std::vector<std::string>{
                "POST /api/v1/namespaces",
                "PATCH /api/v1/namespaces/zel?fieldManager=kubectl-client-side-apply&force=true",
                "POST /api/v1/namespaces/zel/secrets",
                "PATCH /api/v1/namespaces/zel/secrets/agent-credentials?fieldManager=kubectl-client-side-apply&force=true",
            }));
  auto requests = server.Requests();
  EXPECT_EQ(requests[0].status, 409);
  EXPECT_EQ(requests[1].status, 200);
  EXPECT_EQ(requests[1].content_type, "application/apply-patch+yaml");
  EXPECT_EQ(json::parse(requests[3].body),
            json::parse(R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"agent-credentials","namespace":"zel"},
                "type":"Opaque","data":{"privatekey.pem":")" +
                        platform::crypto::Base64Encode("-----BEGIN PRIVATE KEY-----\nROTATED\n") + "\"}}"));
  // The force-apply took the field over from the creator.
  EXPECT_EQ(server.Object("", "secrets", "zel", "agent-credentials")->at("data")["privatekey.pem"],
            platform::crypto::Base64Encode("-----BEGIN PRIVATE KEY-----\nROTATED\n"));
}

TEST_F(ClientTest, NewReadsTheAPIOnce) {
  for (bool aggregated : {true, false}) {
    SCOPED_TRACE(aggregated ? "aggregated" : "legacy");
    fakekube::Options options;
    options.aggregated_discovery = aggregated;
    fakekube::Server server(options);
    auto client = connect(server);
    ASSERT_TRUE(client) << client.error().Text();
    std::vector<std::string> want = {"GET /api", "GET /apis"};
    if (!aggregated) {
      want.insert(want.end(), {"GET /api/v1", "GET /apis/apps/v1", "GET /apis/autoscaling/v1",
                               "GET /apis/autoscaling/v2", "GET /apis/rbac.authorization.k8s.io/v1"});
    }
    // The resource lists come side by side, in no fixed order.
    std::vector<std::string> seen = calls(server);
    if (seen.size() > 2) std::sort(seen.begin() + 2, seen.end());
    EXPECT_EQ(seen, want);
    server.ClearRequests();
    ASSERT_TRUE(apply(**client, stream()));
    EXPECT_EQ(calls(server).size(), 2u);  // no discovery again
  }
}

TEST_F(ClientTest, FailingGroupVersionsAreSkipped) {
  for (bool aggregated : {true, false}) {
    SCOPED_TRACE(aggregated ? "aggregated" : "legacy");
    fakekube::Options options;
    options.aggregated_discovery = aggregated;
    fakekube::Server server(options);
    server.FailGroupVersion("apps/v1");
    server.FailGroupVersion("autoscaling/v2");
    auto client = connect(server);
    ASSERT_TRUE(client) << client.error().Text();
    EXPECT_TRUE(apply(**client, stream()));
    auto deployment = apply(**client, "apiVersion: apps/v1\nkind: Deployment\nmetadata: {name: web, namespace: zel}\n");
    ASSERT_FALSE(deployment);
    EXPECT_EQ(deployment.error().Text(),
              "error applying object Deployment web: error creating REST mapping for Deployment web: no matches for "
              "kind \"Deployment\" in group \"apps\"");
    // The other version of the group still maps; the preferred one failed.
    server.ClearRequests();
    EXPECT_TRUE(apply(**client, "apiVersion: autoscaling/v1\nkind: HorizontalPodAutoscaler\n"
                                "metadata: {name: web, namespace: zel}\n"));
    EXPECT_EQ(calls(server), std::vector<std::string>{"POST /apis/autoscaling/v1/namespaces/zel/horizontalpodautoscalers"});
  }
}

TEST_F(ClientTest, ForbiddenCreationGivesTheClustersAnswer) {
  fakekube::Server server(tlsOptions());
  server.Forbid("secrets");
  auto client = connect(server);
  ASSERT_TRUE(client) << client.error().Text();
  auto result = apply(**client, stream());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(),
            "error applying object Secret agent-credentials: error creating Secret agent-credentials: secrets is "
            "forbidden: User \"tester\" cannot create resource \"secrets\" in API group \"\" in the namespace "
            "\"zel\"");
  EXPECT_EQ(result.error().Text().find("SECRET"), std::string::npos);
  // The namespace applied before the failure stays.
  EXPECT_TRUE(server.Object("", "namespaces", "", "zel"));
}

TEST_F(ClientTest, OtherFailures) {
  fakekube::Server server;
  server.Forbid("namespaces", "patch");
  auto client = connect(server);
  ASSERT_TRUE(client) << client.error().Text();
  struct Case {
    std::string name;
    std::string stream;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown kind", "apiVersion: example.com/v1\nkind: Widget\nmetadata: {name: w}\n",
       "error applying object Widget w: error creating REST mapping for Widget w: no matches for kind \"Widget\" in "
       "group \"example.com\""},
      {"missing namespace", secretManifest("k"),
       "error applying object Secret agent-credentials: error creating Secret agent-credentials: namespaces \"zel\" "
       "not found"},
      {"no namespace for a namespaced object", "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: c}\n",
       "error applying object ConfigMap c: error creating ConfigMap c: the server does not allow this method on the "
       "requested resource"},
      {"refused patch", "apiVersion: v1\nkind: Namespace\nmetadata: {name: default, labels: {a: b}}\n",
       "error applying object Namespace default: error applying patch update to Namespace default: namespaces "
       "\"default\" is forbidden: User \"system:anonymous\" cannot patch resource \"namespaces\" in API group \"\" "
       "at the cluster scope"},
  };
  for (const auto& c : cases) {
    auto result = apply(**client, c.stream);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().Text(), c.error) << c.name;
  }
}

// A write reports success only when the server answered with the object
// written; a redirect never turns it into a read nor carries it (and the
// private key in it) to another origin.
TEST_F(ClientTest, AWriteAnsweredWithAnythingButTheObjectFails) {
  testutil::Recorder atOther;
  testutil::TestServer other;
  testutil::RecordAll(other, atOther, 200,
                      R"({"kind":"Secret","metadata":{"name":"agent-credentials","namespace":"zel"}})",
                      "application/json");
  ASSERT_TRUE(other.Start());
  const std::string away = other.URL() + "/caught";
  const std::string secrets = "/api/v1/namespaces/zel/secrets";
  const std::string secret = secrets + "/agent-credentials";
  auto redirect = [](int status, const std::string& to) {
    return fakekube::Server::Canned{status, {{"Location", to}}, ""};
  };
  auto answer = [](const std::string& body) { return fakekube::Server::Canned{201, {}, body}; };
  const std::string expected = R"(expected kind "Secret", name "agent-credentials", namespace "zel"; got )";
  const std::string created =
      "error applying object Secret agent-credentials: error creating Secret agent-credentials: ";
  const std::string patched =
      "error applying object Secret agent-credentials: error applying patch update to Secret agent-credentials: ";
  const std::string notWritten = "the server did not answer with the object written: ";

  struct Case {
    std::string name;
    bool secretExists;  // so that the create gets AlreadyExists and the apply follows
    std::string method;
    std::string path;
    fakekube::Server::Canned canned;
    std::string error;  // after the server's URL is put in for %URL%
  };
  const std::vector<Case> cases = {
      {"create, 302 to another origin", false, "POST", secrets, redirect(302, away),
       created + "Post \"%URL%" + secrets + "\": refusing to follow a redirect to another origin: \"" + away + "\""},
      {"create, 307 to another origin", false, "POST", secrets, redirect(307, away),
       created + "Post \"%URL%" + secrets + "\": refusing to follow a redirect to another origin: \"" + away + "\""},
      {"create, 303 within the origin", false, "POST", secrets, redirect(303, secret),
       created + "Post \"%URL%" + secrets +
           "\": refusing to follow a 303 redirect that would turn the POST into a GET: \"%URL%" + secret + "\""},
      {"apply, 308 to another origin", true, "PATCH", secret, redirect(308, away),
       patched + "Patch \"%URL%" + secret +
           "?fieldManager=kubectl-client-side-apply&force=true\": refusing to follow a redirect to another origin: \"" +
           away + "\""},
      {"create answered with another object", false, "POST", secrets,
       answer(R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"agent-credentials","namespace":"zel"}})"),
       created + notWritten + expected + R"(kind "ConfigMap", name "agent-credentials", namespace "zel")"},
      {"create answered with an object of another name", false, "POST", secrets,
       answer(R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"other","namespace":"zel"}})"),
       created + notWritten + expected + R"(kind "Secret", name "other", namespace "zel")"},
      {"create answered with an object of another namespace", false, "POST", secrets,
       answer(R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"agent-credentials","namespace":"default"}})"),
       created + notWritten + expected + R"(kind "Secret", name "agent-credentials", namespace "default")"},
      {"create answered with an empty object", false, "POST", secrets, answer("{}"),
       created + notWritten + expected + R"(kind "", name "", namespace "")"},
      {"create answered with a Status", false, "POST", secrets,
       answer(R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Success","code":201})"),
       created + notWritten + expected + R"(kind "Status", name "", namespace "")"},
      {"create answered with a list", false, "POST", secrets,
       answer(R"({"kind":"SecretList","apiVersion":"v1","metadata":{},"items":[]})"),
       created + notWritten + expected + R"(kind "SecretList", name "", namespace "")"},
      {"apply answered with another object", true, "PATCH", secret,
       fakekube::Server::Canned{
           200,
           {},
           R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"agent-credentials","namespace":"zel"}})"},
       patched + notWritten + expected + R"(kind "ConfigMap", name "agent-credentials", namespace "zel")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakekube::Server server;
    auto client = connect(server);
    ASSERT_TRUE(client) << client.error().Text();
    const std::string first = "-----BEGIN PRIVATE KEY-----\nFIRST\n";
    if (c.secretExists) {
      ASSERT_TRUE(apply(**client, stream(first)));
    }
    server.Answer(c.method, c.path, c.canned);
    atOther.Clear();

    auto result = apply(**client, stream());
    std::string want = c.error;
    for (std::size_t at; (at = want.find("%URL%")) != std::string::npos;) want.replace(at, 5, server.URL());
    EXPECT_EQ(result ? "success" : result.error().Text(), want);
    const auto seen = atOther.All();
    EXPECT_TRUE(seen.empty()) << seen[0].method << " " << seen[0].body;
    // Only the namespace's write got through; the key went nowhere else.
    auto stored = server.Object("", "secrets", "zel", "agent-credentials");
    EXPECT_EQ(stored.has_value(), c.secretExists);
    if (stored) {
      EXPECT_EQ(stored->at("data")["privatekey.pem"], platform::crypto::Base64Encode(first));
    }
  }

  // A cluster-wide object is checked by its kind and name.
  fakekube::Server server;
  server.Answer("POST", "/api/v1/namespaces",
                answer(R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":"default"}})"));
  auto client = connect(server);
  ASSERT_TRUE(client) << client.error().Text();
  auto result = apply(**client, kNamespace);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(),
            "error applying object Namespace zel: error creating Namespace zel: " + notWritten +
                R"(expected kind "Namespace", name "zel"; got kind "Namespace", name "default")");
}

// A stream that cancels a context when it is asked for more than its
// first part.
class CancellingBuf : public std::streambuf {
 public:
  CancellingBuf(std::string first, std::string second, context::CancelFunc cancel)
      : first_(std::move(first)), second_(std::move(second)), cancel_(std::move(cancel)) {
    setg(first_.data(), first_.data(), first_.data() + first_.size());
  }

 protected:
  int_type underflow() override {
    if (served_) return traits_type::eof();
    served_ = true;
    cancel_();
    setg(second_.data(), second_.data(), second_.data() + second_.size());
    return traits_type::to_int_type(second_[0]);
  }

 private:
  std::string first_, second_;
  context::CancelFunc cancel_;
  bool served_ = false;
};

TEST_F(ClientTest, ACancelledContextStopsApplyBeforeTheNextObject) {
  fakekube::Server server;
  auto client = connect(server);
  ASSERT_TRUE(client) << client.error().Text();
  server.ClearRequests();
  auto [ctx, cancel] = context::WithCancel(context::Background());
  CancellingBuf buf(kNamespace + "\n---\n", secretManifest("k"), cancel);
  std::istream in(&buf);
  auto result = (*client)->Apply(ctx, in);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "context canceled");
  EXPECT_EQ(calls(server), std::vector<std::string>{"POST /api/v1/namespaces"});

  // A context cancelled from the start sends nothing at all.
  server.ClearRequests();
  std::istringstream again(stream());
  EXPECT_FALSE((*client)->Apply(ctx, again));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ClientTest, AnotherAuthorityFailsTheHandshake) {
  fakekube::Options options = tlsOptions();
  fakekube::Server server(options);
  testutil::TestPKI other = testutil::TestPKI::Make();
  std::string kubeconfig = server.Kubeconfig();
  std::string ours = platform::crypto::Base64Encode(options.tls->caCert);
  kubeconfig.replace(kubeconfig.find(ours), ours.size(), platform::crypto::Base64Encode(other.caCert));
  auto client = connect(server, {}, kubeconfig);
  ASSERT_FALSE(client);
  // libcurl's wording depends on what OpenSSL left in its error queue
  // ("SSL certificate problem: ..." or an earlier decoder error); what
  // matters is that the handshake failed and no request got through.
  EXPECT_TRUE(client.error().Text().starts_with("Get \"" + server.URL() + "/api\": ")) << client.error().Text();
  EXPECT_NE(client.error().Text().find("SSL"), std::string::npos) << client.error().Text();
  EXPECT_TRUE(server.Requests().empty());


}

TEST_F(ClientTest, ContextsOfTheKubeconfig) {
  fakekube::Server server;
  std::string kubeconfig = server.Kubeconfig() +
                           "- name: other\n  user:\n    token: x\n"
                           "- name: broken\n  user:\n    token: x\n";
  kubeconfig.replace(kubeconfig.find("contexts:\n"), 10,
                     "contexts:\n- name: second\n  context: {cluster: fake, user: other}\n");
  auto byDefault = connect(server, {}, kubeconfig);
  ASSERT_TRUE(byDefault) << byDefault.error().Text();
  EXPECT_EQ((*byDefault)->CurrentContext(), "fake");
  auto overridden = connect(server, {WithKubeContext("second")}, kubeconfig);
  ASSERT_TRUE(overridden) << overridden.error().Text();
  EXPECT_EQ((*overridden)->CurrentContext(), "second");
  auto names = (*overridden)->ListAvailableContexts();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fake", "second"}));
}

TEST_F(ClientTest, KubeconfigFailures) {
  fakekube::Server server;
  auto missing = New(context::Background(), {WithKubeConfigPath((dir_.path() / "absent").string())});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "kubeconfig does not exist");

  // A path that cannot be examined for another reason.
  auto file = dir_.Write("plain-file", "");
  auto notADirectory = New(context::Background(), {WithKubeConfigPath((file / "kubeconfig").string())});
  ASSERT_FALSE(notADirectory);
  EXPECT_EQ(notADirectory.error().Text(), "failed to load kubeconfig");

  // Any file the configuration names counts: here the token file, which
  // is read for a server over TLS.
  fakekube::Options withToken = tlsOptions();
  withToken.token = "t0ken";
  fakekube::Server tlsServer(withToken);
  std::string tokenFile = tlsServer.Kubeconfig();
  tokenFile.replace(tokenFile.find("    token: t0ken\n"), 17, "    tokenFile: absent-token\n");
  auto noToken = connect(server, {}, tokenFile);
  ASSERT_FALSE(noToken);
  EXPECT_EQ(noToken.error().Text(), "kubeconfig does not exist");

  auto unknown = connect(server, {WithKubeContext("nope")});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "failed to load kubeconfig");

  auto broken = connect(server, {}, "users: [\n");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "failed to load kubeconfig");

  // Refused when the client is built, with its own reason.
  std::string legacy = tlsServer.Kubeconfig();
  legacy.replace(legacy.find("    token: t0ken\n"), 17, "    auth-provider: {name: oidc}\n");
  auto provider = connect(server, {}, legacy);
  ASSERT_FALSE(provider);
  EXPECT_EQ(provider.error().Text(), "auth provider \"oidc\" is not supported: use an exec credential plugin");

  // KUBECONFIG when no path is given.
  auto fromEnvFile = dir_.Write("from-env", server.Kubeconfig());
  ::setenv("KUBECONFIG", ((dir_.path() / "absent").string() + ":" + fromEnvFile.string()).c_str(), 1);
  auto fromEnv = New(context::Background());
  ::unsetenv("KUBECONFIG");
  ASSERT_TRUE(fromEnv) << fromEnv.error().Text();
  EXPECT_EQ((*fromEnv)->CurrentContext(), "fake");
}

TEST_F(ClientTest, TokensFromAPluginAndFromTheKubeconfig) {
  fakekube::Options options = tlsOptions();
  options.token = "t0ken";
  fakekube::Server server(options);
  auto plugin = dir_.Write("plugin.sh", "#!/bin/sh\necho '{\"apiVersion\":\"client.authentication.k8s.io/v1\","
                                         "\"kind\":\"ExecCredential\",\"status\":{\"token\":\"t0ken\"}}'\n");
  ::chmod(plugin.c_str(), 0755);
  std::string kubeconfig = server.Kubeconfig();
  kubeconfig.replace(kubeconfig.find("    token: t0ken\n"), 17,
                     "    exec:\n      apiVersion: client.authentication.k8s.io/v1\n      command: ./plugin.sh\n"
                     "      interactiveMode: Never\n");
  auto viaPlugin = connect(server, {}, kubeconfig);
  ASSERT_TRUE(viaPlugin) << viaPlugin.error().Text();
  ASSERT_TRUE(apply(**viaPlugin, stream()));
  EXPECT_EQ(server.Requests().back().user, "token-user");

  std::string wrong = server.Kubeconfig();
  wrong.replace(wrong.find("t0ken"), 5, "wrong");
  auto refused = connect(server, {}, wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Unauthorized");
}

// The user's identification goes only to a server reached over TLS, as
// kubectl has it: `kubectl get --raw /api` with these kubeconfigs against
// a logging server on 127.0.0.1 sent exactly these headers and ran the
// plugin only over https.
TEST_F(ClientTest, CredentialsGoOnlyOverTLSAsWithKubectl) {
  const std::string plugin = dir_.Write("plugin.sh",
                                        "#!/bin/sh\necho run >> \"$(dirname \"$0\")/plugin-runs\"\n"
                                        "echo '{\"apiVersion\":\"client.authentication.k8s.io/v1\","
                                        "\"kind\":\"ExecCredential\",\"status\":{\"token\":\"plugin-token\"}}'\n")
                                 .string();
  ::chmod(plugin.c_str(), 0755);
  const std::string tokenFile = dir_.Write("token-file", "tok-from-file\n").string();
  const testutil::TestPKI pki = testutil::TestPKI::Make();
  using platform::crypto::Base64Encode;
  struct Case {
    std::string method;
    std::string user;  // the kubeconfig's user, indented
    // What the server saw over https (over http: nothing, always).
    std::string authorization;
    std::string seenAs;
    bool pluginRuns;
  };
  const std::vector<Case> cases = {
      {"token", "    token: s3cret\n", "Bearer s3cret", "system:anonymous", false},
      {"token file", "    tokenFile: " + tokenFile + "\n", "Bearer tok-from-file", "system:anonymous", false},
      {"basic", "    username: op\n    password: pw\n", "Basic b3A6cHc=", "system:anonymous", false},
      {"exec",
       "    exec:\n      apiVersion: client.authentication.k8s.io/v1\n      command: " + plugin +
           "\n      interactiveMode: Never\n",
       "Bearer plugin-token", "system:anonymous", true},
      {"client certificate",
       "    client-certificate-data: " + Base64Encode(pki.clientCert) +
           "\n    client-key-data: " + Base64Encode(pki.clientKey) + "\n",
       "", "tester", false},
  };
  for (bool tls : {false, true}) {
    fakekube::Options options;
    if (tls) options.tls = pki;
    fakekube::Server server(options);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(tls ? "https " : "http ") + c.method);
      std::filesystem::remove(dir_.path() / "plugin-runs");
      std::string cluster = "    server: " + server.URL() + "\n";
      if (tls) cluster += "    certificate-authority-data: " + Base64Encode(pki.caCert) + "\n";
      const std::string kubeconfig =
          "apiVersion: v1\nkind: Config\ncurrent-context: c\n"
          "clusters:\n- name: c\n  cluster:\n" +
          cluster +
          "contexts:\n- name: c\n  context: {cluster: c, user: u}\n"
          "users:\n- name: u\n  user:\n" +
          c.user;
      auto logs = std::make_shared<platform::log::BufferWriter>();
      platform::log::HandlerOptions debug;
      debug.level = platform::log::LevelDebug;
      auto ctx = platform::log::ContextWithLogger(context::Background(),
                                                  platform::log::New(platform::log::NewJSONHandler(logs, debug)));
      server.ClearRequests();
      auto path = dir_.Write("kubeconfig", kubeconfig);
      auto client = New(ctx, {WithKubeConfigPath(path.string())});
      ASSERT_TRUE(client) << client.error().Text();

      ASSERT_FALSE(server.Requests().empty());
      for (const auto& r : server.Requests()) {
        EXPECT_EQ(r.authorization, tls ? c.authorization : "") << r.path;
        EXPECT_EQ(r.user, tls ? c.seenAs : "system:anonymous") << r.path;
      }
      EXPECT_EQ(std::filesystem::exists(dir_.path() / "plugin-runs"), tls && c.pluginRuns);
      // Said at debug level, without the secrets.
      const std::string said = logs->String();
      EXPECT_EQ(said.find("the user's credentials are not sent") != std::string::npos, !tls) << said;
      for (const char* secret : {"s3cret", "tok-from-file", "b3A6cHc=", "pw\""}) {
        EXPECT_EQ(said.find(secret), std::string::npos) << said;
      }
    }
  }
}

}  // namespace
}  // namespace zelctl::kubernetes
