/*
 * Drives the in-process Kubernetes API server over real sockets and checks its answers against the
 * status codes, messages and discovery documents a client expects. The fixture starts a server per
 * test and sends requests through one HTTP client, while assertions also look straight into the
 * server's store, field owners and request log. Derived fixtures change only the options the
 * server starts with. The last tests leave the fixture aside: one opens TLS connections with
 * client certificates, one runs kubectl, and one runs the standalone program as a child process.
 */
#include "testing/fakekube/server.hpp"

#include <openssl/pem.h>

#include <httplib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/process.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::fakekube {
namespace {

using nlohmann::json;

// Names the aggregated discovery type first and plain JSON as the fallback, so a server without
// aggregated discovery can still answer the same request.
constexpr const char* kAggregatedAccept =
    "application/json;g=apidiscovery.k8s.io;v=v2;as=APIGroupDiscoveryList,application/json";

// A plain-HTTP client of the server under test.
class FakeKubeTest : public ::testing::Test {
 protected:
  // The client needs the server's URL, so server_ must stay declared before client_: members are
  // built in declaration order, whatever the order written here.
  explicit FakeKubeTest(Options options = {}) : server_(std::move(options)), client_(server_.URL()) {}

  // For GET the body and type are ignored, which is why callers pass empty strings just to reach
  // the headers. Any method other than GET and POST goes out as PATCH.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body = "",
                       const std::string& type = "application/json", const httplib::Headers& headers = {}) {
    if (method == "GET") return client_.Get(path, headers);
    if (method == "POST") return client_.Post(path, headers, body, type);
    return client_.Patch(path, headers, body, type);
  }

  // Needs a request that got an answer, since res is dereferenced unchecked; a body that is not
  // JSON makes parse throw and fails the test.
  static json status(const httplib::Result& res) { return json::parse(res->body); }

  Server server_;
  httplib::Client client_;
};

const std::string kNamespace = R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":"zel"}})";
const std::string kSecretPath = "/api/v1/namespaces/zel/secrets";

// The value is spliced into the JSON without escaping, so pass only text such as base64 that needs
// none.
std::string secret(const std::string& value) {
  return R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"creds","namespace":"zel"},"data":{"key":")" +
         value + R"("}})";
}

TEST_F(FakeKubeTest, CreateReportsAlreadyExistsAndMissingNamespaces) {
  // Sent before the namespace exists, so the 404 names the missing namespace and not the secret.
  auto early = send("POST", kSecretPath, secret("YQ=="));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 404);
  EXPECT_EQ(status(early)["message"], "namespaces \"zel\" not found");

  ASSERT_EQ(send("POST", "/api/v1/namespaces", kNamespace)->status, 201);
  auto again = send("POST", "/api/v1/namespaces", kNamespace);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(status(again),
            json::parse(R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",
                "message":"namespaces \"zel\" already exists","reason":"AlreadyExists",
                "details":{"name":"zel","kind":"namespaces"},"code":409})"));

  ASSERT_EQ(send("POST", kSecretPath, secret("YQ=="))->status, 201);
  // Reads the stored object directly from the server, so the check does not depend on the GET
  // handler tested below.
  auto stored = server_.Object("", "secrets", "zel", "creds");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["data"]["key"], "YQ==");
  // The manifest carries no uid, so a non-empty one shows that the server assigned it on create.
  EXPECT_FALSE((*stored)["metadata"]["uid"].get<std::string>().empty());

  auto got = send("GET", kSecretPath + "/creds");
  EXPECT_EQ(got->status, 200);
  // The path without a namespace lists secrets across the cluster, and the one created in zel is
  // the only one expected.
  auto list = send("GET", "/api/v1/secrets");
  EXPECT_EQ(json::parse(list->body)["items"].size(), 1u);
  // Outside the core group the message qualifies the resource with its group, giving
  // deployments.apps where the core group gives plain namespaces.
  auto missing = send("GET", "/apis/apps/v1/namespaces/zel/deployments/web");
  EXPECT_EQ(status(missing)["message"], "deployments.apps \"web\" not found");
}

TEST_F(FakeKubeTest, ServerSideApplyOwnsFieldsAndReportsConflicts) {
  ASSERT_EQ(send("POST", "/api/v1/namespaces", kNamespace)->status, 201);
  // Creating with fieldManager=creator records that manager as owner of .data.key, which the apply
  // further down then collides with.
  ASSERT_EQ(send("POST", kSecretPath + "?fieldManager=creator", secret("YQ=="))->status, 201);
  const std::string apply = "/api/v1/namespaces/zel/secrets/creds?fieldManager=applier";
  const std::string yaml = "apiVersion: v1\nkind: Secret\nmetadata: {name: creds}\ndata: {key: Yg==, other: Yw==}\n";

  // The path and manager are valid here, so the 415 comes from the content type alone; the next
  // request has the right type but no manager and gets 400.
  auto wrongType = send("PATCH", apply, yaml, "application/merge-patch+json");
  EXPECT_EQ(wrongType->status, 415);
  auto noManager = send("PATCH", "/api/v1/namespaces/zel/secrets/creds", yaml, "application/apply-patch+yaml");
  EXPECT_EQ(noManager->status, 400);

  // The document sets two keys, yet one conflict is reported: key belongs to creator with a
  // different value, while other has no owner yet.
  auto conflict = send("PATCH", apply + "&force=false", yaml, "application/apply-patch+yaml");
  EXPECT_EQ(conflict->status, 409);
  EXPECT_EQ(status(conflict)["reason"], "Conflict");
  EXPECT_EQ(status(conflict)["message"], "Apply failed with 1 conflict: conflict with \"creator\": .data.key");

  // Forcing writes both keys and moves .data.key from creator to applier, so the owner list must
  // hold the new pair and no longer the old one.
  auto forced = send("PATCH", apply + "&force=true", yaml, "application/apply-patch+yaml");
  EXPECT_EQ(forced->status, 200);
  EXPECT_EQ(server_.Object("", "secrets", "zel", "creds")->at("data"), json::parse(R"({"key":"Yg==","other":"Yw=="})"));
  auto owners = server_.FieldOwners("", "secrets", "zel", "creds");
  EXPECT_NE(std::find(owners.begin(), owners.end(), std::pair<std::string, std::string>{".data.key", "applier"}),
            owners.end());
  EXPECT_EQ(std::find(owners.begin(), owners.end(), std::pair<std::string, std::string>{".data.key", "creator"}),
            owners.end());

  // A field the manager stops applying goes away; applying creates objects.
  auto dropped = send("PATCH", apply, "apiVersion: v1\nkind: Secret\nmetadata: {name: creds}\ndata: {key: Yg==}\n",
                      "application/apply-patch+yaml");
  EXPECT_EQ(dropped->status, 200);
  EXPECT_FALSE(server_.Object("", "secrets", "zel", "creds")->at("data").contains("other"));
  // An apply to a name that does not exist creates the object, told apart from an update by 201 in
  // place of 200.
  auto fresh = send("PATCH", "/api/v1/namespaces/zel/configmaps/new?fieldManager=applier",
                    "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: new}\n", "application/apply-patch+yaml");
  EXPECT_EQ(fresh->status, 201);
}

TEST_F(FakeKubeTest, ForbiddenResourcesAnswer403) {
  server_.Forbid("namespaces");
  auto create = send("POST", "/api/v1/namespaces", kNamespace);
  EXPECT_EQ(create->status, 403);
  EXPECT_EQ(status(create)["message"],
            "namespaces is forbidden: User \"system:anonymous\" cannot create resource \"namespaces\" in API group \"\" "
            "at the cluster scope");
  // With an object name in the path the message quotes it, unlike the create above, where the name
  // is only in the body.
  auto patch = send("PATCH", "/api/v1/namespaces/zel?fieldManager=m", kNamespace, "application/apply-patch+yaml");
  EXPECT_EQ(status(patch)["message"],
            "namespaces \"zel\" is forbidden: User \"system:anonymous\" cannot patch resource \"namespaces\" in API "
            "group \"\" at the cluster scope");
  // Discovery stays open.
  EXPECT_EQ(send("GET", "/api/v1")->status, 200);
}

TEST_F(FakeKubeTest, DiscoveryLegacyAggregatedAndFailingGroups) {
  // The failing version stays listed in /apis, so three groups are still expected; only its own
  // resource document answers 503.
  server_.FailGroupVersion("apps/v1");
  auto legacy = send("GET", "/apis");
  EXPECT_EQ(legacy->get_header_value("Content-Type"), "application/json");
  auto groups = json::parse(legacy->body)["groups"];
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2]["name"], "autoscaling");
  EXPECT_EQ(groups[2]["preferredVersion"]["version"], "v2");
  EXPECT_EQ(send("GET", "/apis/apps/v1")->status, 503);
  EXPECT_EQ(json::parse(send("GET", "/api/v1")->body)["resources"][0]["name"], "namespaces");

  auto aggregated = send("GET", "/apis", "", "", {{"Accept", kAggregatedAccept}});
  EXPECT_EQ(aggregated->get_header_value("Content-Type"),
            "application/json;g=apidiscovery.k8s.io;v=v2;as=APIGroupDiscoveryList");
  auto items = json::parse(aggregated->body)["items"];
  EXPECT_EQ(items[0]["metadata"]["name"], "apps");
  // Aggregated discovery has no separate request that could fail, so the broken apps version shows
  // as Stale within the one document.
  EXPECT_EQ(items[0]["versions"][0]["freshness"], "Stale");
  EXPECT_EQ(items[1]["versions"][0]["resources"][0]["scope"], "Cluster");
  // The core group is served under /api and not /apis, so its aggregated form has to be fetched
  // separately.
  auto core = json::parse(send("GET", "/api", "", "", {{"Accept", kAggregatedAccept}})->body);
  EXPECT_EQ(core["items"][0]["versions"][0]["resources"][0]["responseKind"]["kind"], "Namespace");
}

class LegacyOnlyTest : public FakeKubeTest {
 protected:
  // Static because it runs to produce the base class's argument, before any part of the fixture
  // exists.
  static Options legacyOnly() {
    Options options;
    options.aggregated_discovery = false;
    return options;
  }
  LegacyOnlyTest() : FakeKubeTest(legacyOnly()) {}
};

TEST_F(LegacyOnlyTest, IgnoresTheAggregatedMediaType) {
  auto res = send("GET", "/api", "", "", {{"Accept", kAggregatedAccept}});
  EXPECT_EQ(json::parse(res->body)["kind"], "APIVersions");
}

class TokenTest : public FakeKubeTest {
 protected:
  static Options withToken() {
    Options options;
    options.require_auth = true;
    options.token = "s3cret";
    return options;
  }
  TokenTest() : FakeKubeTest(withToken()) {}
};

TEST_F(TokenTest, RequestsMustCarryTheToken) {
  EXPECT_EQ(send("GET", "/api")->status, 401);
  EXPECT_EQ(send("GET", "/api", "", "", {{"Authorization", "Bearer wrong"}})->status, 401);
  EXPECT_EQ(send("GET", "/api", "", "", {{"Authorization", "Bearer s3cret"}})->status, 200);
  // Refused requests are logged too, hence three entries; the first, sent without a token, is
  // recorded as the anonymous user.
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].user, "system:anonymous");
  EXPECT_EQ(requests[2].user, "token-user");
}

// Client certificates: accepted from the server's authority, refused in the
// handshake from another one.
TEST(FakeKubeTLSTest, ClientCertificatesIdentifyTheUser) {
  Options options;
  options.tls = testutil::TestPKI::Make();
  options.require_auth = true;
  Server server(options);
  auto port = std::stoi(server.URL().substr(server.URL().rfind(':') + 1));

  auto connect = [&](const testutil::TestPKI& client) {
    // Works for certificates and keys alike because both PEM readers take the same four arguments.
    // The BIO only views the string's memory, and the parsed object is the caller's to free.
    auto read = [](const std::string& pem, auto reader) {
      BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      auto* out = reader(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
      return out;
    };
    X509* cert = read(client.clientCert, PEM_read_bio_X509);
    EVP_PKEY* key = read(client.clientKey, PEM_read_bio_PrivateKey);
    // The trusted authority is always the server's own, whichever client identity is passed, so a
    // failed connection comes from the client certificate and not from server verification.
    X509* ca = read(options.tls->caCert, PEM_read_bio_X509);
    httplib::SSLClient cli("127.0.0.1", port, cert, key);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    cli.set_ca_cert_store(store);
    cli.enable_server_certificate_verification(true);
    auto res = cli.Get("/api");
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_free(ca);
    // No HTTP answer at all, as after a refused handshake, becomes -1, which no status code can
    // equal.
    return res ? res->status : -1;
  };
  EXPECT_EQ(connect(*options.tls), 200);
  EXPECT_EQ(server.Requests().back().user, "tester");
  EXPECT_EQ(connect(testutil::TestPKI::Make()), -1);
  // Still one request: the refused connection never got as far as the request log.
  EXPECT_EQ(server.Requests().size(), 1u);
}

// kubectl itself works against the fake, over plain HTTP and over TLS with
// a client certificate.
TEST(FakeKubeKubectlTest, KubectlCreatesAppliesAndLists) {
  if (!platform::process::LookPath("kubectl")) GTEST_SKIP() << "kubectl is not installed";
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    Options options;
    if (tls) {
      options.tls = testutil::TestPKI::Make();
      options.require_auth = true;
    }
    Server server(options);
    testutil::TempDir dir;
    auto kubeconfig = dir.Write("kubeconfig", server.Kubeconfig());
    auto ns = dir.Write("ns.yaml", "apiVersion: v1\nkind: Namespace\nmetadata:\n  name: zel\n");
    auto sec = dir.Write("secret.yaml",
                         "apiVersion: v1\nkind: Secret\nmetadata:\n  name: agent-credentials\n  namespace: zel\n"
                         "data:\n  privatekey.pem: c2VjcmV0\ntype: Opaque\n");
    auto kubectl = [&](std::vector<std::string> args) {
      platform::process::Command cmd;
      cmd.program = "kubectl";
      cmd.args = {"--kubeconfig", kubeconfig.string()};
      cmd.args.insert(cmd.args.end(), args.begin(), args.end());
      // A fresh directory per pass also keeps the plain run's cached discovery from serving the
      // TLS run.
      cmd.env["HOME"] = dir.path().string();  // kubectl's discovery cache
      return platform::process::Output(cmd);
    };
    auto created = kubectl({"create", "-f", ns.string()});
    ASSERT_TRUE(created) << created.error().Text();
    EXPECT_EQ(*created, "namespace/zel created\n");
    auto applied = kubectl({"apply", "--server-side", "-f", sec.string()});
    ASSERT_TRUE(applied) << applied.error().Text();
    EXPECT_EQ(*applied, "secret/agent-credentials serverside-applied\n");
    auto listed = kubectl({"get", "ns", "-o", "name"});
    ASSERT_TRUE(listed) << listed.error().Text();
    // The test creates only zel; the other two namespaces are there from the server's start.
    EXPECT_EQ(*listed, "namespace/default\nnamespace/kube-system\nnamespace/zel\n");
    EXPECT_EQ(server.Object("", "secrets", "zel", "agent-credentials")->at("data")["privatekey.pem"], "c2VjcmV0");
    if (tls) {
      EXPECT_EQ(server.Requests().back().user, "tester");
    }
  }
}

// The program answers a request for help, and refuses a flag it does not
// know, without writing a kubeconfig named after either.
TEST(FakeKubeProgramTest, AnswersHelpAndWritesNoFileForAFlag) {
  // The first two argument lists ask for help and must succeed; the last two hold a refused flag,
  // once before and once after the file name.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--tsl", "kubeconfig"}, {"kubeconfig", "--legacy"}}) {
    testutil::TempDir dir;
    platform::process::Command cmd;
    cmd.program = FAKEKUBE;
    cmd.args = args;
    // Running in an empty directory makes any file written under a relative name show up in the
    // is_empty check.
    cmd.dir = dir.path().string();
    std::string out;
    cmd.stdout_writer = [&](std::string_view chunk) { out += chunk; };
    auto status = platform::process::Run(cmd);
    const bool help = args.front().starts_with("-h") || args.front() == "--help";
    EXPECT_EQ(status.has_value(), help) << args.front();
    EXPECT_EQ(out.starts_with("usage: fakekube "), help) << out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << args.front();
  }
}

}  // namespace
}  // namespace zelctl::fakekube
