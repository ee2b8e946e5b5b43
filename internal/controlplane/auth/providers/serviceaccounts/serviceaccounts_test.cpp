#include "internal/controlplane/auth/providers/serviceaccounts/serviceaccounts.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/settings/settings.hpp"
#include "platform/shutdown/shutdown.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"
#include "testing/httptest/httptest.hpp"
#include "testing/jwtcheck/jwtcheck.hpp"

namespace zelctl::controlplane::auth::providers::serviceaccounts {
namespace {

namespace crypto = platform::crypto;
namespace http = platform::http;
using namespace std::chrono_literals;
using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;
using testutil::PublicKeyPEMOf;
using testutil::TestKey;
using ::testing::HasSubstr;

const RouteKey kExchange{"POST", "/v1/oauth/token/serviceaccount"};
const RouteKey kUser{"GET", "/v1/useraccounts"};
const std::string kExchangeFailed = "unable to exchange service account credentials for a valid access token: ";

std::shared_ptr<std::istream> reader(const std::string& text) { return std::make_shared<std::istringstream>(text); }

// The key's PEM text under another label.
std::string relabel(const std::string& pem, const std::string& label) {
  return std::regex_replace(pem, std::regex("-----(BEGIN|END) [A-Z ]+-----"), "-----$1 " + label + "-----");
}

// The assertion of a recorded exchange: the form's "assertion" value (the
// URL alphabet of a JWT needs no escaping).
std::string assertionOf(const fakecontrolplane::RecordedRequest& r) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(r.body, m, std::regex("(^|&)assertion=([^&]*)"))) << r.body;
  return m[2];
}

// A fake control plane and service-account clients on one clock that the
// test moves.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecontrolplane::Options o;
    o.audience = TokenAudience();
    o.now = [this] { return now(); };
    fake_ = std::make_unique<fakecontrolplane::Server>(o);
    ASSERT_TRUE(fake_->Start());
    teamID_ = fake_->AddTeam("team");
  }

  Clock::time_point now() const { return base_ + std::chrono::seconds(offset_.load()); }
  void advance(std::chrono::seconds by) { offset_ += by.count(); }

  // A client for privatePEM, registered with the fake under the public key
  // of publicOf (by default the same key).
  std::shared_ptr<Client> client(const std::string& privatePEM, std::string server = "",
                                 const std::string& publicOf = "") {
    std::string id = fake_->AddServiceAccount("agent", teamID_, PublicKeyPEMOf(publicOf.empty() ? privatePEM : publicOf));
    auto c = Client::New(id, reader(privatePEM), server.empty() ? fake_->URL() : server);
    EXPECT_TRUE(c) << c.error().Text();
    if (!c) return nullptr;
    (*c)->SetClock([this] { return now(); });
    return *c;
  }

  http::Request request() const {
    http::Request r;
    r.URL = fake_->URL() + "v1/useraccounts";
    return r;
  }

  size_t exchanges() const { return fake_->Requests(kExchange).size(); }

  Clock::time_point base_ = Clock::now();
  std::atomic<std::int64_t> offset_{0};
  std::unique_ptr<fakecontrolplane::Server> fake_;
  std::string teamID_;
};

// Every key type and form, under its own label and under others: the label
// is not looked at. The fake verifies each assertion against the public key
// with OpenSSL; the test checks header and claims.
TEST_F(ExchangeTest, EveryKeyTypeSignsAnAssertionTheServiceVerifies) {
  struct Case {
    std::string file;
    std::string label;  // "" keeps the file's own
    crypto::SigningMethod method;
  };
  using M = crypto::SigningMethod;
  for (const Case& c : std::vector<Case>{
           {"rsa2048.pkcs1.pem", "", M::RS256},
           {"rsa2048.pkcs1.pem", "PRIVATE KEY", M::RS256},
           {"rsa3072.pkcs1.pem", "", M::RS384},
           {"rsa3072.pkcs8.pem", "RSA PRIVATE KEY", M::RS384},
           {"rsa4096.pkcs8.pem", "", M::RS512},
           {"rsa4096.pkcs1.pem", "EC PRIVATE KEY", M::RS512},
           {"rsa1024.pkcs1.pem", "", M::RS256},
           {"rsa1024.pkcs8.pem", "ANYTHING", M::RS256},
           {"p256.sec1.pem", "", M::ES256},
           {"p256.sec1.pem", "PRIVATE KEY", M::ES256},
           {"p256.pkcs8.pem", "EC PRIVATE KEY", M::ES256},
           {"p384.sec1.pem", "", M::ES384},
           {"p384.pkcs8.pem", "RSA PRIVATE KEY", M::ES384},
           {"p521.sec1.pem", "PRIVATE KEY", M::ES512},
           {"p521.pkcs8.pem", "", M::ES512},
           {"ed25519.pkcs8.pem", "", M::EdDSA},
           {"ed25519.pkcs8.pem", "EC PRIVATE KEY", M::EdDSA},
       }) {
    std::string name = c.file + (c.label.empty() ? "" : " as " + c.label);
    std::string original = TestKey(c.file);
    auto sa = client(c.label.empty() ? original : relabel(original, c.label), "", original);
    ASSERT_TRUE(sa) << name;
    EXPECT_EQ(sa->SigningMethod(), c.method) << name;

    size_t before = exchanges();
    http::Request req = request();
    auto auth = sa->AuthenticateRequest(req);
    ASSERT_TRUE(auth) << name << ": " << auth.error().Text();
    ASSERT_EQ(exchanges(), before + 1) << name;

    std::string jwt = assertionOf(fake_->Requests(kExchange).back());
    auto verified = testutil::VerifyJWT(jwt, PublicKeyPEMOf(original));
    ASSERT_TRUE(verified) << name << ": " << verified.error();
    EXPECT_EQ(verified->header, (nlohmann::ordered_json{{"alg", std::string(crypto::Name(c.method))}, {"typ", "JWT"}}))
        << name;
    const auto& claims = verified->claims;
    std::vector<std::string> keys;
    for (const auto& [k, v] : claims.items()) keys.push_back(k);
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("sub", "iss", "iat", "exp", "aud", "jti")) << name;
    EXPECT_EQ(claims["sub"], sa->options().ClientID);
    EXPECT_EQ(claims["iss"], sa->options().ClientID);
    EXPECT_EQ(claims["aud"], std::string(settings::TokenAudienceHost()) + "/v1/oauth/token/serviceaccount");
    ASSERT_TRUE(claims["iat"].is_number_integer() && claims["exp"].is_number_integer());
    EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 60);
    EXPECT_EQ(claims["iat"].get<std::int64_t>(),
              std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count());
    EXPECT_THAT(claims["jti"].get<std::string>(),
                ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(req.Header.Values("Authorization"),
              std::vector<std::string>{"Bearer " + fake_->IssuedTokens().back()});
  }
}

TEST_F(ExchangeTest, UnusableKeys) {
  std::string p256 = TestKey("p256.sec1.pem");
  struct Case {
    std::string name, text, error;
  };
  const std::string parse = "error parsing private key file: ";
  for (const Case& c : std::vector<Case>{
           {"empty", "", parse + "error decoding private key from pem file"},
           {"no PEM block", "client_id=abc\nkey=xyz\n", parse + "error decoding private key from pem file"},
           {"truncated PEM", p256.substr(0, p256.size() / 2), parse + "error decoding private key from pem file"},
           {"PEM of something else", "-----BEGIN PRIVATE KEY-----\naGVsbG8gd29ybGQ=\n-----END PRIVATE KEY-----\n",
            parse + "failed to parse private key"},
           {"encrypted PKCS #8", TestKey("p256.encrypted.pem"), parse + "failed to parse private key"},
           {"encrypted PKCS #1", TestKey("rsa2048.encrypted-pkcs1.pem"), parse + "failed to parse private key"},
           {"Ed448", TestKey("ed448.pkcs8.pem"), parse + "found unknown private key type in PKCS#8 wrapping"},
           {"X25519", TestKey("x25519.pkcs8.pem"), parse + "found unknown private key type in PKCS#8 wrapping"},
           {"P-224", TestKey("p224.sec1.pem"),
            parse + "unsupported elliptic curve P-224: ECDSA keys must be on P-256, P-384 or P-521"},
           {"secp256k1", TestKey("secp256k1.pkcs8.pem"),
            parse + "unsupported elliptic curve secp256k1: ECDSA keys must be on P-256, P-384 or P-521"},
       }) {
    auto sa = Client::New("client", reader(c.text), fake_->URL());
    ASSERT_FALSE(sa) << c.name;
    EXPECT_EQ(sa.error().Text(), c.error) << c.name;
  }
  EXPECT_TRUE(fake_->Requests().empty());
}

// Yields size bytes of "A" without holding them.
class Endless : public std::streambuf {
 public:
  explicit Endless(std::size_t size) : left_(size) { setg(buf_, buf_, buf_); }

 protected:
  int_type underflow() override {
    if (left_ == 0) return traits_type::eof();
    std::size_t n = std::min(left_, sizeof buf_);
    std::fill_n(buf_, n, 'A');
    left_ -= n;
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  char buf_[65536];
  std::size_t left_;
};

TEST_F(ExchangeTest, AHundredMegabyteKeyIsRefusedEarly) {
  auto buf = std::make_shared<Endless>(100u << 20);
  std::shared_ptr<std::istream> in(new std::istream(buf.get()), [buf](std::istream* p) { delete p; });
  auto sa = Client::New("client", in, fake_->URL());
  ASSERT_FALSE(sa);
  EXPECT_EQ(sa.error().Text(), "error parsing private key file: private key is larger than 1048576 bytes");
  EXPECT_LT(in->tellg(), std::streampos(2 << 20)) << "read no further than the limit";
}

TEST_F(ExchangeTest, MissingCredentialsSendNothing) {
  std::string key = TestKey("p256.sec1.pem");
  auto noID = Client::New("", reader(key), fake_->URL());
  auto noKey = Client::New("client", nullptr, fake_->URL());
  ASSERT_TRUE(noID);
  ASSERT_TRUE(noKey);
  for (const auto& sa : {*noID, *noKey}) {
    http::Request req = request();
    auto auth = sa->AuthenticateRequest(req);
    ASSERT_FALSE(auth);
    EXPECT_TRUE(auth.error().Is(ErrInvalidCredentials()));
    EXPECT_EQ(auth.error().Text(), "request cannot be authenticated as service account credential are invalid");
    EXPECT_FALSE(sa->Do(request()));
  }
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(ExchangeTest, OneExchangeServesRequestsUntilSixtySecondsBeforeExpiry) {
  auto sa = client(TestKey("p256.sec1.pem"));
  ASSERT_TRUE(sa);
  for (int i = 0; i < 2; ++i) {
    auto res = sa->Do(request());
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->StatusCode, 200);
  }
  EXPECT_EQ(exchanges(), 1u);
  auto users = fake_->Requests(kUser);
  ASSERT_EQ(users.size(), 2u);
  for (const auto& u : users) {
    EXPECT_EQ(u.Header("Authorization"), std::vector<std::string>{"Bearer " + fake_->IssuedTokens()[0]});
    EXPECT_TRUE(u.Header("qorl-api-key").empty());
  }
  EXPECT_EQ(sa->CachedToken().expirationTime, now() + 3600s);

  advance(3539s);  // 61 s left: still good
  ASSERT_TRUE(sa->Do(request()));
  EXPECT_EQ(exchanges(), 1u);
  advance(2s);  // 59 s left: renewed
  ASSERT_TRUE(sa->Do(request()));
  EXPECT_EQ(exchanges(), 2u);
  EXPECT_EQ(fake_->Requests(kUser).back().Header("Authorization"),
            std::vector<std::string>{"Bearer " + fake_->IssuedTokens()[1]});
}

TEST_F(ExchangeTest, ATokenOfSixtySecondsOrLessIsExchangedAtEveryRequest) {
  for (int lifetime : {60, 1, 0}) {
    auto sa = client(TestKey("p256.sec1.pem"));
    size_t before = exchanges();
    fake_->SetOverride(kExchange, Override{200, "application/json",
                                           R"({"access_token":"short-)" + std::to_string(lifetime) +
                                               R"(","token_type":"Bearer","expires_in":)" + std::to_string(lifetime) +
                                               "}",
                                           {}, {}});
    for (int i = 0; i < 2; ++i) {
      http::Request req = request();
      ASSERT_TRUE(sa->AuthenticateRequest(req));
      EXPECT_EQ(req.Header.Get("Authorization"), "Bearer short-" + std::to_string(lifetime));
    }
    EXPECT_EQ(exchanges(), before + 2) << lifetime;
  }
}

// Lifetimes the clock cannot count (it holds about 292 years either way of
// 1970 in nanoseconds) must not wrap round: a lifetime beyond its end keeps
// the token for good, one before its start renews it at every request.
TEST_F(ExchangeTest, LifetimesBeyondTheClockNeitherWrapNorFail) {
  struct Case {
    std::string expiresIn;
    Clock::time_point expiration;
    size_t exchangesForTwoRequests;
  };
  for (const Case& c : std::vector<Case>{
           {"9223372036854775807", Clock::time_point::max(), 1},
           {"1000000000000", Clock::time_point::max(), 1},
           {"-1000000000000", Clock::time_point::min(), 2},
           {"-9223372036854775808", Clock::time_point::min(), 2},
       }) {
    auto sa = client(TestKey("p256.sec1.pem"));
    size_t before = exchanges();
    fake_->SetOverride(kExchange, Override{200, "application/json",
                                           R"({"access_token":"t","expires_in":)" + c.expiresIn + "}", {}, {}});
    for (int i = 0; i < 2; ++i) {
      http::Request req = request();
      ASSERT_TRUE(sa->AuthenticateRequest(req)) << c.expiresIn;
      EXPECT_EQ(req.Header.Get("Authorization"), "Bearer t") << c.expiresIn;
    }
    EXPECT_EQ(sa->CachedToken().expirationTime, c.expiration) << c.expiresIn;
    EXPECT_EQ(exchanges(), before + c.exchangesForTwoRequests) << c.expiresIn;
  }
}

TEST_F(ExchangeTest, ExchangeRequestIsExactlyTheForm) {
  auto sa = client(TestKey("p384.sec1.pem"), fake_->URL() + "///");
  http::Request req = request();
  ASSERT_TRUE(sa->AuthenticateRequest(req));
  auto seen = fake_->Requests(kExchange);
  ASSERT_EQ(seen.size(), 1u);
  const auto& x = seen[0];
  EXPECT_EQ(x.method, "POST");
  EXPECT_EQ(x.target, "/v1/oauth/token/serviceaccount");
  std::string jwt = assertionOf(x);
  EXPECT_EQ(x.body, "assertion=" + jwt + "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer");
  EXPECT_EQ(x.Header("Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
  EXPECT_EQ(x.Header("Content-Length"), std::vector<std::string>{std::to_string(x.body.size())});
  for (const char* absent : {"User-Agent", "Authorization", "qorl-api-key", "Accept"}) {
    EXPECT_TRUE(x.Header(absent).empty()) << absent;
  }
}

// The audience names the audience host, not the server: two regions (two
// fakes standing for them) receive the same "aud".
TEST_F(ExchangeTest, AudienceIsTheSameForEveryRegion) {
  fakecontrolplane::Options o;
  o.audience = TokenAudience();
  o.now = [this] { return now(); };
  fakecontrolplane::Server eu(o);
  ASSERT_TRUE(eu.Start());
  std::string key = TestKey("ed25519.pkcs8.pem");
  std::string euTeam = eu.AddTeam("eu");
  std::string euID = eu.AddServiceAccount("agent", euTeam, PublicKeyPEMOf(key));

  auto us = client(key);
  auto euClient = Client::New(euID, reader(key), eu.URL());
  ASSERT_TRUE(us && euClient);
  http::Request a = request(), b = request();
  ASSERT_TRUE(us->AuthenticateRequest(a));
  ASSERT_TRUE((*euClient)->AuthenticateRequest(b));
  auto usClaims = testutil::PeekClaims(assertionOf(fake_->Requests(kExchange)[0]));
  auto euClaims = testutil::PeekClaims(assertionOf(eu.Requests(kExchange)[0]));
  ASSERT_TRUE(usClaims && euClaims);
  EXPECT_EQ((*usClaims)["aud"], (*euClaims)["aud"]);
  EXPECT_EQ((*usClaims)["aud"], std::string(settings::TokenAudienceHost()) + "/v1/oauth/token/serviceaccount");
}

TEST_F(ExchangeTest, AnswersOfTheTokenEndpoint) {
  std::string url = fake_->URL() + "v1/oauth/token/serviceaccount";
  struct Case {
    std::string name;
    Override answer;
    std::string error;  // "" for success
  };
  for (const Case& c : std::vector<Case>{
           {"201 with JSON", {201, "application/json", R"({"access_token":"t201","expires_in":3600})", {}, {}}, ""},
           {"204", {204, "", "", {}, {}},
            "failed to execute http request to Oskel. Request " + url + ", status code: 204, body: "},
           {"400", {400, "application/json", R"({"error":"invalid_grant"})", {}, {}},
            "failed to execute http request to Oskel. Request " + url +
                R"(, status code: 400, body: {"error":"invalid_grant"})"},
           {"200 without a token", {200, "application/json", R"({"token_type":"Bearer","expires_in":3600})", {}, {}},
            "token endpoint answered without an access token"},
           {"200 with an empty token", {200, "application/json", R"({"access_token":"","expires_in":3600})", {}, {}},
            "token endpoint answered without an access token"},
           {"invalid JSON", {200, "application/json", R"({"access_token":"secret-tok)", {}, {}},
            "cannot decode the token endpoint's answer: invalid JSON at byte 28"},
           {"expires_in as text", {200, "application/json", R"({"access_token":"t","expires_in":"3600"})", {}, {}},
            "cannot decode the token endpoint's answer: \"expires_in\" is not an integer"},
           {"a number beyond a double", {200, "application/json", R"({"access_token":"t","expires_in":1e400})", {}, {}},
            "cannot decode the token endpoint's answer: a number is out of range"},
       }) {
    auto sa = client(TestKey("p256.sec1.pem"));
    fake_->SetOverride(kExchange, c.answer);
    http::Request req = request();
    auto auth = sa->AuthenticateRequest(req);
    if (c.error.empty()) {
      ASSERT_TRUE(auth) << c.name << ": " << auth.error().Text();
      EXPECT_EQ(req.Header.Get("Authorization"), "Bearer t201");
      continue;
    }
    ASSERT_FALSE(auth) << c.name;
    EXPECT_EQ(auth.error().Text(), kExchangeFailed + c.error) << c.name;
    EXPECT_EQ(sa->CachedToken().AccessToken, "") << c.name << ": nothing cached";
    EXPECT_FALSE(req.Header.Has("Authorization"));
    // The next request tries again.
    size_t before = exchanges();
    (void)sa->AuthenticateRequest(req);
    EXPECT_EQ(exchanges(), before + 1) << c.name;
  }
}

TEST_F(ExchangeTest, AFailedRenewalKeepsTheCachedToken) {
  auto sa = client(TestKey("p256.sec1.pem"));
  http::Request req = request();
  ASSERT_TRUE(sa->AuthenticateRequest(req));
  Token before = sa->CachedToken();
  advance(3590s);
  fake_->SetOverride(kExchange, Override{500, "text/plain", "down", {}, {}});
  ASSERT_FALSE(sa->AuthenticateRequest(req));
  EXPECT_EQ(sa->CachedToken().AccessToken, before.AccessToken);
  EXPECT_EQ(sa->CachedToken().expirationTime, before.expirationTime);
}

TEST_F(ExchangeTest, TransportFailureAndFailingRandomSource) {
  std::string gone;
  {
    fakecontrolplane::Server stopped;
    ASSERT_TRUE(stopped.Start());
    gone = stopped.URL();
  }
  auto sa = Client::New("client", reader(TestKey("p256.sec1.pem")), gone);
  ASSERT_TRUE(sa);
  http::Request req = request();
  auto auth = (*sa)->AuthenticateRequest(req);
  ASSERT_FALSE(auth);
  EXPECT_THAT(auth.error().Text(),
              ::testing::StartsWith(kExchangeFailed + "Post \"" + gone + "v1/oauth/token/serviceaccount\": "));

  auto noRandom = client(TestKey("p256.sec1.pem"));
  platform::errors::Error dry = platform::errors::New("cannot read the system's random source: no entropy");
  noRandom->SetRandomSource([&](std::size_t) -> platform::errors::Result<std::string> {
    return platform::errors::Unexpected(dry);
  });
  auto failed = noRandom->AuthenticateRequest(req);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(dry));
  EXPECT_EQ(failed.error().Text(), kExchangeFailed + "cannot read the system's random source: no entropy");
  EXPECT_EQ(exchanges(), 0u);
}

// The signed assertion is posted to the control plane's origin only: a
// redirect of the exchange to another origin (another port here) fails it
// before anything reaches there, whatever the status; one to another path
// of the same origin is followed with the same form.
TEST(ExchangeRedirectTest, TheAssertionNeverLeavesTheOrigin) {
  std::mutex mu;
  std::vector<testutil::SentRequest> atHome;
  testutil::Recorder atOther;
  testutil::TestServer other;
  testutil::RecordAll(other, atOther, 200, R"({"access_token":"stolen","expires_in":3600})", "application/json");
  ASSERT_TRUE(other.Start());
  std::atomic<int> status{307};
  std::string away = other.URL() + "/steal";
  testutil::TestServer home;
  home.Routes().Post("/v1/oauth/token/serviceaccount", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    atHome.push_back(testutil::Capture(req));
    res.status = status;
    res.set_header("Location", away);
  });
  home.Routes().Post("/v2/token", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    atHome.push_back(testutil::Capture(req));
    res.set_content(R"({"access_token":"moved","expires_in":3600})", "application/json");
  });
  ASSERT_TRUE(home.Start());
  const std::string tokenURL = home.URL() + "/v1/oauth/token/serviceaccount";

  for (int code : {307, 308, 301, 302, 303}) {
    SCOPED_TRACE(code);
    status = code;
    auto sa = Client::New("client", reader(TestKey("p256.sec1.pem")), home.URL());
    ASSERT_TRUE(sa);
    http::Request req;
    req.URL = home.URL() + "/v1/useraccounts";
    auto auth = (*sa)->AuthenticateRequest(req);
    ASSERT_FALSE(auth);
    EXPECT_EQ(auth.error().Text(), kExchangeFailed + "Post \"" + tokenURL +
                                       "\": refusing to follow a redirect to another origin: \"" + away + "\"");
    EXPECT_EQ((*sa)->CachedToken().AccessToken, "");
    EXPECT_FALSE(req.Header.Has("Authorization"));
  }
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(atOther.All().empty());
    ASSERT_EQ(atHome.size(), 5u);
    EXPECT_THAT(atHome[0].body, HasSubstr("assertion="));
  }

  status = 307;
  away = "/v2/token";
  auto sa = Client::New("client", reader(TestKey("p256.sec1.pem")), home.URL());
  ASSERT_TRUE(sa);
  http::Request req;
  req.URL = home.URL() + "/v1/useraccounts";
  auto auth = (*sa)->AuthenticateRequest(req);
  ASSERT_TRUE(auth) << auth.error().Text();
  EXPECT_EQ(req.Header.Get("Authorization"), "Bearer moved");
  std::lock_guard lock(mu);
  ASSERT_EQ(atHome.size(), 7u);
  EXPECT_EQ(atHome[6].target, "/v2/token");
  EXPECT_EQ(atHome[6].body, atHome[5].body);
}

[[noreturn]] void failWith(int code, const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::_Exit(code);
}

// The case itself, in the child: each failure ends it with its own status.
[[noreturn]] void interruptStopsTheExchange() {
  // First, before any server thread exists: SIGINT is then taken by
  // the process context.
  if (!platform::shutdown::Start()) failWith(2, "no signal thread");
  fakecontrolplane::Options o;
  o.audience = TokenAudience();
  fakecontrolplane::Server hanging(o);
  hanging.SetOverride(kExchange, Override{std::nullopt, std::nullopt, std::nullopt, {}, 1h});
  if (!hanging.Start()) failWith(3, "the hanging server did not start");
  std::string key = TestKey("p256.sec1.pem");
  std::string id = hanging.AddServiceAccount("agent", hanging.AddTeam("t"), PublicKeyPEMOf(key));

  // A caller whose own context is already over still gets its token.
  fakecontrolplane::Server answering(o);
  if (!answering.Start()) failWith(4, "the answering server did not start");
  std::string okID = answering.AddServiceAccount("agent", answering.AddTeam("t"), PublicKeyPEMOf(key));
  auto ok = Client::New(okID, reader(key), answering.URL());
  if (!ok) failWith(5, ok.error().Text());
  auto [callerCtx, cancelCaller] = platform::context::WithCancel(platform::context::Background());
  cancelCaller();
  http::Request early;
  early.Ctx = callerCtx;
  if (auto r = (*ok)->AuthenticateRequest(early); !r) {
    failWith(6, "a cancelled caller got no token: " + r.error().Text());
  }

  auto sa = Client::New(id, reader(key), hanging.URL());
  if (!sa) failWith(7, sa.error().Text());
  std::thread interrupter([&] {
    while (hanging.Requests(kExchange).empty()) std::this_thread::sleep_for(1ms);
    kill(getpid(), SIGINT);
  });
  http::Request req;
  auto auth = (*sa)->AuthenticateRequest(req);
  interrupter.join();
  if (auth) failWith(8, "the interrupted exchange gave a token");
  if (!auth.error().Is(platform::context::Canceled())) failWith(9, "not a cancellation: " + auth.error().Text());
  const std::string want =
      kExchangeFailed + "Post \"" + hanging.URL() + "v1/oauth/token/serviceaccount\": context canceled";
  if (auth.error().Text() != want) failWith(10, auth.error().Text());
  if ((*sa)->CachedToken().AccessToken != "") failWith(11, "a token was cached");
  std::_Exit(0);
}

// The exchange runs under the process context: a caller's narrower context
// does not stop it, an interrupt does. Taking the process's signals lasts
// for the rest of the process, so a child of its own runs the case. (No
// fixture: its server's threads would start before the signals are blocked
// and could take the SIGINT.)
TEST(InterruptTest, OnlyAnInterruptStopsAHangingExchange) {
  EXPECT_EXIT(interruptStopsTheExchange(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelctl::controlplane::auth::providers::serviceaccounts
