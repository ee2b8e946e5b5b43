#include "platform/kube/rest_client.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/fs/fs.hpp"
#include "platform/kube/dynamic.hpp"
#include "platform/kube/status.hpp"
#include "testing/httptest/httptest.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::kube {
namespace {

TEST(RestClientTest, ServerURL) {
  struct Case {
    std::string host;
    bool tls;
    std::string want;  // "!" then the error text for a failure
  };
  const std::vector<Case> cases = {
      {"https://k.example:6443/", false, "https://k.example:6443"},
      {"k.example:6443", true, "https://k.example:6443"},
      {"k.example:6443", false, "http://k.example:6443"},
      {"10.0.0.1", false, "http://10.0.0.1"},
      {"https://rancher.example/k8s/clusters/c-1/", false, "https://rancher.example/k8s/clusters/c-1"},
      {"", false, "!host must be a URL or a host:port pair"},
      {"ftp://k.example", false, "!host must be a URL or a host:port pair: \"ftp://k.example\""},
      {"https://user:secret@k.example", false, "!host must be a URL or a host:port pair: \"https://user:xxxxx@k.example\""},
  };
  for (const auto& c : cases) {
    RestConfig config;
    config.host = c.host;
    if (c.tls) config.tls.ca_data = "PEM";
    auto got = ServerURL(config);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got) << c.host;
      EXPECT_EQ(got.error().Text(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got) << c.host << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(RestClientTest, PathsAndEscaping) {
  EXPECT_EQ(PathEscape("a b/c?d%"), "a%20b%2Fc%3Fd%25");
  EXPECT_EQ(PathEscape("agent-credentials.v1"), "agent-credentials.v1");
  EXPECT_EQ(ResourcePath({"", "v1", "namespaces"}, "", "zel"), "/api/v1/namespaces/zel");
  EXPECT_EQ(ResourcePath({"", "v1", "secrets"}, "zel", ""), "/api/v1/namespaces/zel/secrets");
  EXPECT_EQ(ResourcePath({"apps", "v1", "deployments"}, "a/b", "c d"), "/apis/apps/v1/namespaces/a%2Fb/deployments/c%20d");
}

TEST(RestClientTest, RefusesWhatItCannotHonour) {
  auto refused = [](auto change) {
    RestConfig config;
    config.host = "https://k";
    change(config);
    auto client = RestClient::New(config);
    return client ? std::string("accepted") : client.error().Text();
  };
  EXPECT_EQ(refused([](RestConfig& c) { c.auth_provider = "gcp"; }),
            "auth provider \"gcp\" is not supported: use an exec credential plugin");
  EXPECT_EQ(refused([](RestConfig& c) { c.impersonates = true; }), "impersonation in the kubeconfig is not supported");
  EXPECT_EQ(refused([](RestConfig& c) {
              c.tls.insecure = true;
              c.tls.ca_data = "PEM";
            }),
            "specifying a root certificates file with the insecure flag is not allowed");
  EXPECT_EQ(refused([](RestConfig& c) {
              c.exec_provider = ExecConfig();
              c.tls.cert_data = "PEM";
            }),
            "a client certificate and an exec credential plugin cannot both be set");
  EXPECT_EQ(refused([](RestConfig& c) { c.tls.insecure = true; }), "accepted");
}

// A server that records what each request carried.
class Recorder {
 public:
  Recorder() {
    server_.Routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(req.path + " " + req.get_header_value("Authorization") + " " + req.get_header_value("Accept"));
      if (req.get_header_value("Authorization") == "Bearer refused") {
        res.status = 401;
        res.set_content(R"({"kind":"Status","status":"Failure","message":"Unauthorized","reason":"Unauthorized","code":401})",
                        "application/json");
        return;
      }
      res.set_content("{}", "application/json");
    });
    server_.Start();
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  const std::string& URL() const { return server_.URL(); }

 private:
  testutil::TestServer server_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

errors::Result<RestResponse> get(RestClient& client, const std::string& path) {
  RestRequest request;
  request.path = path;
  return client.Do(context::Background(), request);
}

TEST(RestClientTest, SendsTheConfiguredCredentials) {
  Recorder server;
  RestConfig config;
  config.host = server.URL() + "/prefix/";
  config.bearer_token = "t0ken";
  ASSERT_TRUE(get(**RestClient::New(config), "/api"));
  config.bearer_token.clear();
  config.username = "op";
  config.password = "pw";
  ASSERT_TRUE(get(**RestClient::New(config), "/apis"));
  config.username.clear();
  config.password.clear();
  ASSERT_TRUE(get(**RestClient::New(config), "/version"));
  EXPECT_EQ(server.Seen(), (std::vector<std::string>{"/prefix/api Bearer t0ken application/json",
                                                     "/prefix/apis Basic b3A6cHc= application/json",
                                                     "/prefix/version  application/json"}));
}

TEST(RestClientTest, PluginCredentialsAreKeptUntilTheyExpireOrAreRefused) {
  Recorder server;
  testutil::TempDir dir;
  // Each run appends a line to a file and prints the token it is given.
  auto plugin = dir.Write("plugin.sh",
                          "#!/bin/sh\necho run >> \"$RUNS\"\n"
                          "printf '{\"apiVersion\":\"client.authentication.k8s.io/v1beta1\",\"kind\":\"ExecCredential\","
                          "\"status\":{\"token\":\"%s\"%s}}' \"$TOKEN\" \"$EXPIRY\"\n");
  ::chmod(plugin.c_str(), 0755);
  auto runs = [&] {
    auto content = fs::ReadFile((dir.path() / "runs").string());
    return content ? std::count(content->begin(), content->end(), '\n') : 0;
  };
  auto configure = [&](const std::string& token, const std::string& expiry) {
    RestConfig config;
    config.host = server.URL();
    ExecConfig exec;
    exec.command = plugin.string();
    exec.api_version = "client.authentication.k8s.io/v1beta1";
    exec.interactive_mode = "IfAvailable";
    exec.env = {{"RUNS", (dir.path() / "runs").string()}, {"TOKEN", token}, {"EXPIRY", expiry}};
    config.exec_provider = exec;
    return *RestClient::New(config);
  };

  auto lasting = configure("plugin-token", ",\"expirationTimestamp\":\"2999-01-01T00:00:00Z\"");
  ASSERT_TRUE(get(*lasting, "/api"));
  ASSERT_TRUE(get(*lasting, "/apis"));
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(server.Seen().back(), "/apis Bearer plugin-token application/json");

  auto expired = configure("old", ",\"expirationTimestamp\":\"2000-01-01T00:00:00Z\"");
  ASSERT_TRUE(get(*expired, "/api"));
  ASSERT_TRUE(get(*expired, "/apis"));
  EXPECT_EQ(runs(), 3);

  auto refused = configure("refused", "");
  auto first = get(*refused, "/api");
  ASSERT_FALSE(first);
  EXPECT_TRUE(IsUnauthorized(first.error()));
  ASSERT_FALSE(get(*refused, "/api"));
  EXPECT_EQ(runs(), 5);

  // A plugin that fails names the request it was meant for.
  RestConfig broken;
  broken.host = server.URL();
  ExecConfig missing;
  missing.command = "zelctl-no-such-plugin";
  missing.api_version = "client.authentication.k8s.io/v1";
  missing.interactive_mode = "Never";
  broken.exec_provider = missing;
  auto failed = get(**RestClient::New(broken), "/api");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "Get \"" + server.URL() + "/api\": getting credentials: exec: executable zelctl-no-such-plugin not found");
}

// Discovery against servers the fake does not imitate.
TEST(RestClientTest, DiscoveryFailuresOfTheRootDocuments) {
  testutil::TestServer server;
  server.Routes().Get("/api", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("internal trouble", "text/plain");
  });
  server.Start();
  RestConfig config;
  config.host = server.URL();
  auto failed = Discover(context::Background(), **RestClient::New(config));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "an error on the server (\"internal trouble\") has prevented the request from succeeding");

  // Servers that answer neither document leave nothing to map, without failing.
  testutil::TestServer empty;
  empty.Start();
  config.host = empty.URL();
  auto nothing = Discover(context::Background(), **RestClient::New(config));
  ASSERT_TRUE(nothing) << nothing.error().Text();
  EXPECT_TRUE(nothing->groups.empty());
}

// A byte of invalid UTF-8 in an answer's texts reads as U+FFFD: discovery
// still maps the group, and a Status message still reaches the error.
TEST(RestClientTest, InvalidUTF8InAnswersReadsAsReplacementCharacters) {
  testutil::TestServer server;
  server.Routes().Get("/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"kind":"APIVersions","versions":["v1"]})", "application/json");
  });
  server.Routes().Get("/apis", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"kind":"APIGroupList","groups":[]})", "application/json");
  });
  server.Routes().Get("/api/v1", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"kind\":\"APIResourceList\",\"groupVersion\":\"v1\",\"resources\":["
                    "{\"name\":\"things\",\"kind\":\"Th\xffing\",\"namespaced\":true}]}",
                    "application/json");
  });
  server.Routes().Get("/api/v1/namespaces/x/things/y", [](const httplib::Request&, httplib::Response& res) {
    res.status = 422;
    res.set_content("{\"kind\":\"Status\",\"status\":\"Failure\",\"reason\":\"Invalid\",\"message\":\"bad \xc0 name\"}",
                    "application/json");
  });
  server.Start();
  RestConfig config;
  config.host = server.URL();
  auto rest = RestClient::New(config);
  ASSERT_TRUE(rest) << rest.error().Text();

  auto found = Discover(context::Background(), **rest);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->groups.size(), 1u);
  const auto& resources = found->groups[0].version_resources["v1"];
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0].kind, "Th\uFFFDing");

  RestRequest request;
  request.path = "/api/v1/namespaces/x/things/y";
  auto refused = (*rest)->Do(context::Background(), request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(ReasonOf(refused.error()), "Invalid");
  EXPECT_EQ(refused.error().Text(), "bad \uFFFD name");
}

// An answer past the limit stops discovery with an error that names it; a
// server's Status message of megabytes is cut in the error.
TEST(RestClientTest, OversizedAnswersAreRefused) {
  testutil::TestServer server;
  server.Routes().Get("/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"kind":"APIVersions","versions":["v1"]})", "application/json");
  });
  server.Routes().Get("/apis", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"kind":"APIGroupList","groups":[]})" + std::string(kMaxAnswerBytes, ' '), "application/json");
  });
  server.Routes().Get("/api/v1", [](const httplib::Request&, httplib::Response& res) {
    res.status = 422;
    res.set_content(R"({"kind":"Status","status":"Failure","reason":"Invalid","message":")" +
                        std::string(1 << 20, 'm') + R"("})",
                    "application/json");
  });
  server.Start();
  RestConfig config;
  config.host = server.URL();
  auto rest = RestClient::New(config);
  ASSERT_TRUE(rest) << rest.error().Text();

  auto failed = Discover(context::Background(), **rest);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(http::ErrBodyTooLarge()));
  EXPECT_EQ(failed.error().Text(), "Get \"" + server.URL() + "/apis\": answer body larger than the limit of 16 MiB");

  RestRequest request;
  request.path = "/api/v1";
  auto refused = (*rest)->Do(context::Background(), request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(ReasonOf(refused.error()), "Invalid");
  EXPECT_EQ(refused.error().Text(),
            std::string(http::kMaxQuotedBody, 'm') + " [... " + std::to_string((1 << 20) - http::kMaxQuotedBody) +
                " more bytes]");
}

// A server of the legacy documents only, with many group versions: their
// resource lists come side by side, a few at once over a few connections,
// and the outcome keeps the listing's order.
TEST(RestClientTest, DiscoveryFetchesResourceListsSideBySide) {
  constexpr int kGroups = 24;
  std::mutex mu;
  std::condition_variable cv;
  int inFlight = 0;
  int mostAtOnce = 0;
  std::set<int> ports;
  testutil::TestServer server;
  server.Routes().set_keep_alive_max_count(1000);
  server.Routes().Get("/api", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ports.insert(req.remote_port);
    res.set_content(R"({"kind":"APIVersions","versions":["v1"]})", "application/json");
  });
  server.Routes().Get("/apis", [&](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json groups = nlohmann::json::array();
    for (int g = 0; g < kGroups; ++g) {
      std::string name = "g" + std::to_string(g) + ".example.com";
      groups.push_back({{"name", name}, {"versions", {{{"groupVersion", name + "/v1"}, {"version", "v1"}}}}});
    }
    std::lock_guard lock(mu);
    ports.insert(req.remote_port);
    res.set_content(nlohmann::json{{"kind", "APIGroupList"}, {"groups", groups}}.dump(), "application/json");
  });
  server.Routes().Get(R"(/apis?/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu);
    ports.insert(req.remote_port);
    mostAtOnce = std::max(mostAtOnce, ++inFlight);
    cv.notify_all();
    // Held a moment, or until a second list is asked for meanwhile.
    cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return inFlight > 1; });
    --inFlight;
    if (req.path == "/apis/g3.example.com/v1") {
      res.status = 503;
      res.set_content("busy", "text/plain");
      return;
    }
    std::string gv = req.path.substr(req.path.find('/', 1) + 1);
    res.set_content(nlohmann::json{{"kind", "APIResourceList"},
                                   {"groupVersion", gv},
                                   {"resources", {{{"name", "things"}, {"kind", "Thing"}, {"namespaced", true}}}}}
                        .dump(),
                    "application/json");
  });
  server.Start();
  RestConfig config;
  config.host = server.URL();

  auto found = Discover(context::Background(), **RestClient::New(config));
  ASSERT_TRUE(found) << found.error().Text();
  std::vector<std::string> names;
  for (const auto& group : found->groups) names.push_back(group.name);
  std::vector<std::string> want = {""};
  for (int g = 0; g < kGroups; ++g) {
    if (g != 3) want.push_back("g" + std::to_string(g) + ".example.com");
  }
  EXPECT_EQ(names, want);
  ASSERT_EQ(found->failed.size(), 1u);
  EXPECT_TRUE(found->failed[0].starts_with("g3.example.com/v1: ")) << found->failed[0];
  std::lock_guard lock(mu);
  EXPECT_GT(mostAtOnce, 1);
  EXPECT_LE(mostAtOnce, static_cast<int>(kDiscoveryConcurrency));
  EXPECT_LE(ports.size(), kDiscoveryConcurrency) << "connections for " << kGroups + 3 << " requests";
}

}  // namespace
}  // namespace zelctl::platform::kube
