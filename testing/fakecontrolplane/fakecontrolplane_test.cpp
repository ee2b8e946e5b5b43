/*
 * Tests the fake control plane twice over: in process through a Server object, and as the built
 * program run as a child. The in-process tests share a fixture that starts a server on a free port
 * and talks to it with a real HTTP client, so routing, credentials and recording are exercised
 * over the wire. State is set up either through the server's store methods or through its HTTP
 * routes, then checked from the other side. The program tests read what the child prints on
 * standard output, and for a serving child they take the port from its first line.
 */
#include "testing/fakecontrolplane/fakecontrolplane.hpp"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/crypto/jwt.hpp"
#include "platform/crypto/keys.hpp"
#include "platform/crypto/pem.hpp"
#include "platform/process/process.hpp"

namespace zelctl::fakecontrolplane {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
// Given to the server as its required audience and put in the assertions meant to pass, so the two
// sides agree. The wrong-audience case differs from it just by the "eu" label.
const std::string kAudience = "api.example.test/v1/oauth/token/serviceaccount";

class FakeTest : public ::testing::Test {
 protected:
  // Runs before each test, so recorded requests, teams and issued tokens start afresh. A failed
  // start ends the test here, before port() would parse a URL that has no usable port.
  void SetUp() override {
    Options o;
    o.audience = kAudience;
    fake_ = std::make_unique<Server>(o);
    ASSERT_TRUE(fake_->Start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port());
  }
  int port() const { return std::stoi(fake_->URL().substr(fake_->URL().rfind(':') + 1)); }
  httplib::Headers key() const { return {{"qorl-api-key", fake_->options().apiKey}}; }

  // Held by pointer so that it can be built with options in SetUp and destroyed in the middle of a
  // test, as the shutdown test does.
  std::unique_ptr<Server> fake_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(FakeTest, EveryRouteButTheExchangeWantsACredentialAndIsRecorded) {
  for (const RouteKey& r : Routes()) {
    std::string path = r.pattern;
    // Fills the four characters of "{id}", so "/v1/teams/{id}" is requested as
    // "/v1/teams/some-id". The id need not exist: the credential is refused before a lookup could
    // answer 404.
    if (auto brace = path.find("{id}"); brace != std::string::npos) path.replace(brace, 4, "some-id");
    // Both kinds of credential are sent and both are wrong, so a route that accepted either one
    // unchecked would show up here.
    httplib::Headers wrong{{"qorl-api-key", "wrong"}, {"Authorization", "Bearer unknown"}};
    httplib::Result res = r.method == "GET"      ? client_->Get(path, wrong)
                          : r.method == "DELETE" ? client_->Delete(path, wrong)
                                                 : client_->Post(path, wrong, "{}", "application/json");
    ASSERT_TRUE(res) << r.method << " " << r.pattern;
    if (r.pattern == "/v1/oauth/token/serviceaccount") {
      EXPECT_EQ(res->status, 400) << "a JSON body is not a grant";
    } else {
      EXPECT_EQ(res->status, 401) << r.method << " " << r.pattern;
    }
    auto seen = fake_->Requests(r);
    // Exactly one shows that a request is filed under the pattern it matched: "/v1/teams/some-id"
    // must not count towards "/v1/teams". It also shows that refused requests are recorded.
    ASSERT_EQ(seen.size(), 1u) << r.pattern;
    // Sent in lower case and looked up in upper case: header names match without regard to case.
    EXPECT_EQ(seen[0].Header("QORL-API-KEY"), (std::vector<std::string>{"wrong"}));
  }
  auto unknown = client_->Get("/v1/nothing", key());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  // The extra one is the 404 above. A path that matches no route is still in the full record.
  EXPECT_EQ(fake_->Requests().size(), Routes().size() + 1);
}

TEST_F(FakeTest, TeamsServiceAccountsAndClusters) {
  // AddTeam makes the user a member by default, which is why this id is expected in
  // "memberedTeams" below.
  std::string teamID = fake_->AddTeam("platform");
  auto user = client_->Get("/v1/useraccounts", key());
  ASSERT_TRUE(user);
  EXPECT_EQ(user->status, 200);
  auto userJSON = json::parse(user->body);
  EXPECT_EQ(userJSON["user"]["id"], fake_->UserID());
  EXPECT_EQ(userJSON["user"]["memberedTeams"], json::array({teamID}));

  auto created = client_->Post("/v1/teams", key(),
                               R"({"members":[],"name":"new","owners":[")" + fake_->UserID() +
                                   R"("],"role":"RESOURCE_OWNER","userMatchingRules":[]})",
                               "application/json");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  std::string newTeam = json::parse(created->body)["id"];
  EXPECT_EQ(client_->Get("/v1/teams/" + newTeam, key())->status, 200);
  EXPECT_EQ(client_->Get("/v1/teams/00000000-0000-0000-0000-000000000000", key())->status, 404);
  // Two teams: the one put straight into the store and the one created over HTTP. Both ways of
  // adding reach the same list.
  EXPECT_EQ(json::parse(client_->Get("/v1/teams", key())->body)["teams"].size(), 2u);

  auto oci = client_->Post("/v1/serviceaccounts", key(),
                           R"({"authenticationType":"ociToken","credentialLifetime":30,"name":"reg","owner":")" +
                               teamID + R"(","scopes":["pull"]})",
                           "application/json");
  ASSERT_TRUE(oci);
  ASSERT_EQ(oci->status, 200) << oci->body;
  auto ociJSON = json::parse(oci->body);
  EXPECT_TRUE(ociJSON.contains("ociAccountName") && ociJSON.contains("ociRegistryToken"));
  std::string id = ociJSON["id"];
  // This list is a bare JSON array, while teams come wrapped in an object under "teams".
  EXPECT_EQ(json::parse(client_->Get("/v1/serviceaccounts", key())->body).size(), 1u);
  EXPECT_EQ(json::parse(client_->Get("/v1/serviceaccounts/" + id, key())->body)["name"], "reg");
  EXPECT_EQ(client_->Delete("/v1/serviceaccounts/" + id, key())->status, 204);
  // The second delete finds nothing, which proves that the first removed the account and did not
  // merely answer 204.
  EXPECT_EQ(client_->Delete("/v1/serviceaccounts/" + id, key())->status, 404);

  // The GraphQL endpoint also answers below a doubled slash.
  auto cluster = client_->Post(
      "//graphql", key(),
      R"({"query":"mutation","operationName":"CreateCluster","variables":{"input":[{"id":null,"name":"c1","description":"","serviceAccountID":"x"}]}})",
      "application/json");
  ASSERT_TRUE(cluster);
  std::string clusterID = json::parse(cluster->body)["data"]["createCluster"][0]["id"];
  // Changes the status behind the API's back, so the search below must read the current store to
  // report ACTIVE.
  fake_->SetClusterStatus(clusterID, "ACTIVE");
  auto search = client_->Post(
      "/graphql", key(),
      R"({"query":"query","operationName":"Cluster","variables":{"filter":{"name":{"operator":"EQUALS","value":"c1"}}}})",
      "application/json");
  ASSERT_TRUE(search);
  // ordered_json compares objects with their key order, so a node must hold "id" then "status" and
  // no other field.
  EXPECT_EQ(json::parse(search->body)["data"]["searchClusters"]["nodes"],
            json::array({json{{"id", clusterID}, {"status", "ACTIVE"}}}));
}

// A signed assertion as a service account makes one.
std::string assertion(const platform::crypto::PrivateKey& key, const std::string& clientID, const std::string& aud,
                      const std::string& jti, std::int64_t now) {
  // Issuer and subject are both the client id, and the assertion lives 60 seconds. Passing now -
  // 120 therefore yields one that expired 60 seconds ago.
  json claims{{"aud", aud}, {"exp", now + 60}, {"iat", now}, {"iss", clientID}, {"jti", jti}, {"sub", clientID}};
  auto token = platform::crypto::SignJWT(key, platform::crypto::SigningMethod::ES256, claims.dump());
  EXPECT_TRUE(token);
  // A signing failure is noted by the EXPECT above, and the caller gets an empty string: ASSERT
  // cannot be used in a function that returns a value.
  return token ? *token : "";
}

TEST_F(FakeTest, TokenExchangeVerifiesTheAssertion) {
  auto key = platform::crypto::GenerateP256Key();
  ASSERT_TRUE(key);
  std::string publicPEM = platform::crypto::EncodePEM("PUBLIC KEY", *platform::crypto::MarshalPKIXPublicKey(*key));
  std::string teamID = fake_->AddTeam("t");
  std::string clientID = fake_->AddServiceAccount("agent", teamID, publicPEM);
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  // Posts the form by hand. The colons of the grant type are percent-encoded as %3A; a JWT is
  // base64url parts joined by dots and needs no escaping.
  auto exchange = [&](const std::string& jwt) {
    return client_->Post("/v1/oauth/token/serviceaccount",
                         "assertion=" + jwt + "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer",
                         "application/x-www-form-urlencoded");
  };

  // Must come before the refused cases: it uses up "jti-1", which the first of them sends again.
  auto good = exchange(assertion(*key, clientID, kAudience, "jti-1", now));
  ASSERT_TRUE(good);
  ASSERT_EQ(good->status, 200) << good->body;
  auto answer = json::parse(good->body);
  EXPECT_EQ(answer["expires_in"], 3600);
  std::string token = answer["access_token"];
  EXPECT_EQ(fake_->IssuedTokens(), std::vector<std::string>{token});
  // No API key is sent, so the issued token alone has to authenticate the request.
  EXPECT_EQ(client_->Get("/v1/useraccounts", {{"Authorization", "Bearer " + token}})->status, 200);

  auto other = platform::crypto::GenerateP256Key();
  struct Case {
    std::string name, jwt;
  };
  // The signed cases each depart from the accepted assertion in one respect. Those after the first
  // carry a fresh jti, so a 401 cannot be put down to reuse.
  for (const Case& c : std::vector<Case>{
           {"reused jti", assertion(*key, clientID, kAudience, "jti-1", now)},
           {"wrong audience", assertion(*key, clientID, "api.eu.example.test/v1/oauth/token/serviceaccount", "j2", now)},
           {"expired", assertion(*key, clientID, kAudience, "j3", now - 120)},
           {"unknown client", assertion(*key, "00000000-0000-0000-0000-000000000001", kAudience, "j4", now)},
           {"another key", assertion(*other, clientID, kAudience, "j5", now)},
           {"not a JWT", "abc"},
       }) {
    auto res = exchange(c.jwt);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 401) << c.name << ": " << res->body;
  }
  auto notAGrant = client_->Post("/v1/oauth/token/serviceaccount", "grant_type=password&assertion=x",
                                 "application/x-www-form-urlencoded");
  EXPECT_EQ(notAGrant->status, 400);
  // Still the one token from the good exchange: no refused request issued another.
  EXPECT_EQ(fake_->IssuedTokens().size(), 1u);
}

TEST_F(FakeTest, OverridesReplaceAnswersAndDelayThem) {
  RouteKey teams{"GET", "/v1/teams"};
  fake_->SetOverride(teams, Override{500, "text/plain", "oops", {}, 0ms});
  auto full = client_->Get("/v1/teams");  // answered without a credential: the route does not run
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 500);
  EXPECT_EQ(full->body, "oops");
  EXPECT_EQ(full->get_header_value("Content-Type"), "text/plain");

  // Body and content type are unset, so the route runs for them and the key is needed. The client
  // does not follow redirects by default, which leaves the 307 itself to be inspected.
  fake_->SetOverride(teams, Override{307, std::nullopt, std::nullopt, {{"Location", "http://127.0.0.1:9/x"}}, 0ms});
  auto redirect = client_->Get("/v1/teams", key());
  EXPECT_EQ(redirect->status, 307);
  EXPECT_EQ(redirect->get_header_value("Location"), "http://127.0.0.1:9/x");
  EXPECT_EQ(json::parse(redirect->body)["teams"], json::array());

  fake_->SetOverride(teams, Override{std::nullopt, std::nullopt, std::nullopt, {}, 150ms});
  auto start = std::chrono::steady_clock::now();
  auto slow = client_->Get("/v1/teams", key());
  // A lower bound alone, since a busy machine may take longer. The steady clock keeps wall-clock
  // changes out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(slow->status, 200);

  fake_->ClearOverride(teams);
  // The same request without a key got the 500 override at the start; now the route's own
  // credential check answers again.
  EXPECT_EQ(client_->Get("/v1/teams")->status, 401);
}

TEST_F(FakeTest, ATruncatedAnswerEndsWithTheConnection) {
  RouteKey teams{"GET", "/v1/teams"};
  // Keeping 0 bytes sends headers and no body; keeping 5 sends {"tea out of the 12 bytes that
  // Content-Length promises.
  for (std::size_t keep : {std::size_t{0}, std::size_t{5}}) {
    Override cut{200, "application/json", R"({"teams":[]})", {}, 0ms};
    cut.truncateBodyAt = keep;
    fake_->SetOverride(teams, cut);
    // A raw exchange shows what the fake puts on the wire.
    httplib::Client raw("127.0.0.1", port());
    std::string received;
    // The receiver collects bytes as they arrive. This is needed because the failed result carries
    // no response to read the partial body from.
    auto res = raw.Get("/v1/teams", key(), [&](const char* data, size_t n) {
      received.append(data, n);
      return true;
    });
    EXPECT_FALSE(res) << "a body shorter than its Content-Length fails the exchange";
    EXPECT_EQ(received, std::string(R"({"teams":[]})").substr(0, keep));
  }
  fake_->ClearOverride(teams);
  // A cut connection must not harm the server: with the override gone, the next request gets a
  // full answer.
  EXPECT_EQ(client_->Get("/v1/teams", key())->status, 200);
}

TEST_F(FakeTest, AServerThatNeverAnswersStillStops) {
  fake_->SetOverride({"GET", "/v1/teams"}, Override{std::nullopt, std::nullopt, std::nullopt, {}, 1h});
  // The port is copied into the thread because port() reads fake_, which is reset while this
  // request is still waiting.
  std::thread caller([port = port()] {
    httplib::Client c("127.0.0.1", port);
    c.Get("/v1/teams");
  });
  while (fake_->Requests().empty()) std::this_thread::sleep_for(1ms);
  // Has to come before the join: the caller is blocked on the delayed answer, and stopping the
  // server is what releases it.
  fake_.reset();  // must not wait the hour
  caller.join();
  SUCCEED();
}

// A request for help is answered on standard output; a flag it does not
// know is an error.
TEST(FakeProgramTest, AnswersHelp) {
  // Run blocks until the program exits, so the local output string outlives the writer that fills
  // it. The result holds a value for a successful exit and none for the rejected flag.
  auto run = [](std::vector<std::string> args) {
    platform::process::Command cmd;
    cmd.program = FAKE_CONTROL_PLANE;
    cmd.args = std::move(args);
    std::string out;
    cmd.stdout_writer = [&](std::string_view chunk) { out += chunk; };
    auto status = platform::process::Run(cmd);
    return std::pair{status.has_value(), out};
  };
  for (const char* ask : {"--help", "-h"}) {
    auto [ok, out] = run({ask});
    EXPECT_TRUE(ok) << ask;
    EXPECT_TRUE(out.starts_with("usage: fake-control-plane --port N")) << ask << ": " << out;
  }
  auto [ok, out] = run({"--bogus", "1"});
  EXPECT_FALSE(ok);
  // Nothing may reach standard output on a bad flag, so a script reading an address from there
  // cannot mistake an error for one.
  EXPECT_EQ(out, "");
}

// The fake as a program, started with args, serving until it goes out of scope.
class RunningProgram {
 public:
  explicit RunningProgram(std::vector<std::string> args) {
    cmd_.program = FAKE_CONTROL_PLANE;
    cmd_.args = std::move(args);
    // Output may arrive in pieces, so chunks are gathered until a newline completes the first
    // line. sent_ guards the promise, since setting its value a second time throws.
    cmd_.stdout_writer = [this](std::string_view chunk) {
      out_ += chunk;
      if (!sent_ && out_.find('\n') != std::string::npos) {
        sent_ = true;
        address_.set_value(out_.substr(0, out_.find('\n')));
      }
    };
    // Run returns when the program ends, so it needs its own thread. Its result is dropped because
    // being stopped is the normal end here.
    runner_ = std::thread([this] { (void)platform::process::Run(cmd_, stop_.get_token()); });
  }
  // Stop first, then join: the program serves until told to stop, so joining first would hang. The
  // join also keeps the members alive while the thread uses them.
  ~RunningProgram() {
    stop_.request_stop();
    runner_.join();
  }
  // The output writer and the thread hold this object's address, so a copy would leave them
  // pointing at the original.
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // The address it printed; empty when it printed none within 10 s.
  std::string URL() {
    // A promise gives out its future once, so call URL() a single time per object; a second call
    // throws.
    auto future = address_.get_future();
    return future.wait_for(10s) == std::future_status::ready ? future.get() : "";
  }

 private:
  platform::process::Command cmd_;
  std::promise<std::string> address_;
  bool sent_ = false;
  std::string out_;
  std::stop_source stop_;
  std::thread runner_;
};

TEST(FakeProgramTest, PrintsItsAddressAndServes) {
  // The key differs from the default in Options, so the 200 below shows that the flag took effect.
  RunningProgram program({"--port", "0", "--api-key", "abcdefgh-1234-1234-1234-123456789012"});
  std::string url = program.URL();
  ASSERT_THAT(url, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/"));
  httplib::Client c("127.0.0.1", std::stoi(url.substr(17)));
  auto res = c.Get("/v1/teams", {{"qorl-api-key", "abcdefgh-1234-1234-1234-123456789012"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Started by hand with --team, the fake has those teams, the user a member of
// each, so that a session can name its owning team at once.
TEST(FakeProgramTest, StartsWithTheTeamsItIsGiven) {
  // A repeated --team adds a team instead of replacing the last, and a name with a space arrives
  // as one argument.
  RunningProgram program({"--port", "0", "--team", "Platform", "--team", "Site Reliability"});
  std::string url = program.URL();
  ASSERT_THAT(url, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/"));
  httplib::Client c("127.0.0.1", std::stoi(url.substr(17)));
  // No --api-key was given, so the program is expected to accept the default one.
  const std::string apiKey = Options{}.apiKey;
  auto teams = c.Get("/v1/teams", {{"qorl-api-key", apiKey}});
  auto user = c.Get("/v1/useraccounts", {{"qorl-api-key", apiKey}});
  ASSERT_TRUE(teams && user);
  ASSERT_EQ(teams->status, 200) << teams->body;
  ASSERT_EQ(user->status, 200) << user->body;
  const std::string userID = json::parse(user->body)["user"]["id"];
  const json listed = json::parse(teams->body);
  std::vector<std::string> names;
  for (const json& t : listed["teams"]) {
    names.push_back(t["name"]);
    EXPECT_THAT(t["members"], ::testing::Contains(userID)) << t.dump();
  }
  // Compares whole vectors: the teams must come in the order of the flags, with no others beside
  // them.
  EXPECT_EQ(names, (std::vector<std::string>{"Platform", "Site Reliability"}));
}

}  // namespace
}  // namespace zelctl::fakecontrolplane
