/*
 * Drives the selecting client through its two kinds of authenticator against a fake control plane
 * that is started anew for each test. The tests check how the options are put together, when the
 * target is chosen and kept, and what error a choice without usable options gives. The last test
 * captures the debug log and the error texts of successful and failing exchanges and searches them
 * for the secrets that were in play.
 */
#include "internal/controlplane/auth/providers/providers.hpp"

#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/logging/logging.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/crypto/pem.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"
#include "testing/jwtcheck/jwtcheck.hpp"

namespace zelctl::controlplane::auth::providers {
namespace {

namespace http = platform::http;
using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;
using testutil::TestKey;

const RouteKey kExchange{"POST", "/v1/oauth/token/serviceaccount"};
const RouteKey kUser{"GET", "/v1/useraccounts"};

class SelectingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecontrolplane::Options o;
    // The fake is given the same audience that the client writes into its assertions, so the two
    // agree on the "aud" claim.
    o.audience = serviceaccounts::TokenAudience();
    fake_ = std::make_unique<fakecontrolplane::Server>(o);
    ASSERT_TRUE(fake_->Start());
  }
  // The context matters to the logging test: the token exchange takes its logger from the
  // request's context.
  http::Request request(const platform::context::Context& ctx = platform::context::Background()) const {
    http::Request r;
    r.URL = fake_->URL() + "v1/useraccounts";
    r.Ctx = ctx;
    return r;
  }
  // Registers the public half of the key with the fake and returns options holding the private
  // half. The Server is deliberately unusable (names under .invalid do not resolve), so an
  // exchange succeeds only if New replaced it. Each call makes a fresh stream, because a client
  // reads its key stream to the end.
  serviceaccounts::Options account(const std::string& keyFile) {
    std::string pem = TestKey(keyFile);
    std::string id = fake_->AddServiceAccount("agent", fake_->AddTeam("t"), testutil::PublicKeyPEMOf(pem));
    return serviceaccounts::Options{id, std::make_shared<std::istringstream>(pem), "http://wrong.invalid/"};
  }
  std::unique_ptr<fakecontrolplane::Server> fake_;
};

TEST_F(SelectingTest, NewWithOptionsAppliesTheListTwice) {
  int applied = 0;
  auto c = NewWithOptions({WithAPIToken(fake_->options().apiKey), WithServer(fake_->URL()),
                           [&applied](Options&) { ++applied; }});
  // One counting option, run once in each of the two passes.
  EXPECT_EQ(applied, 2);
  EXPECT_EQ(c->options().Kind, kKindAPIToken);
  EXPECT_EQ(c->options().Server, fake_->URL());
  ASSERT_TRUE(c->options().APIAuthOpts);
  EXPECT_EQ(c->options().APIAuthOpts->APIToken, fake_->options().apiKey);
  ASSERT_TRUE(c->options().ServiceAccountAuthOpts);
  EXPECT_EQ(c->options().ServiceAccountAuthOpts->Server, fake_->URL());
  // Building the client chooses nothing; the first Do below does.
  EXPECT_EQ(c->Target(), nullptr);

  auto res = c->Do(request());
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->StatusCode, 200);
  ASSERT_NE(c->Target(), nullptr);
  auto target = c->Target();
  ASSERT_TRUE(c->Do(request()));
  EXPECT_EQ(c->Target(), target) << "the choice is kept";
  EXPECT_EQ(fake_->Requests(kUser)[0].Header("qorl-api-key"), std::vector<std::string>{fake_->options().apiKey});
}

TEST_F(SelectingTest, ServiceAccountKindTakesTheServerGiven) {
  auto c = New(kKindServiceAccount, fake_->URL(), std::nullopt, account("p256.sec1.pem"));
  EXPECT_EQ(c->options().ServiceAccountAuthOpts->Server, fake_->URL());
  auto res = c->Do(request());
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->StatusCode, 200);
  EXPECT_EQ(fake_->Requests(kExchange).size(), 1u);
  // The request carries the access token issued by the fake, not the signed assertion that was
  // exchanged for it.
  EXPECT_THAT(fake_->Requests(kUser)[0].Header("Authorization")[0], ::testing::StartsWith("Bearer fake-access-"));

  // An empty server leaves the options' own.
  auto keep = New(kKindServiceAccount, "", std::nullopt, account("p256.sec1.pem"));
  EXPECT_EQ(keep->options().ServiceAccountAuthOpts->Server, "http://wrong.invalid/");
}

TEST_F(SelectingTest, FailedChoicesSendNothing) {
  struct Case {
    std::string name;
    std::shared_ptr<Client> client;
    std::string error;
  };
  // Kinds 0 and 3 both fall to the default branch, and the API options given with kind 0 do not
  // select anything by themselves. In the last two cases a target is built from empty options, and
  // the error comes from that authenticator.
  for (Case& c : std::vector<Case>{
           {"no kind", New(0, fake_->URL(), apitoken::Options{"k"}, std::nullopt),
            "no valid authentication mechanism was selected"},
           {"kind 3", NewWithOptions({WithServer(fake_->URL()), [](Options& o) { o.Kind = 3; }}),
            "no valid authentication mechanism was selected"},
           {"API key without its options", New(kKindAPIToken, fake_->URL(), std::nullopt, std::nullopt),
            "request cannot be authenticated as api-token is empty"},
           {"service account without its options", New(kKindServiceAccount, fake_->URL(), std::nullopt, std::nullopt),
            "request cannot be authenticated as service account credential are invalid"},
       }) {
    // Both entry points are tried on the same client, so Do must fail like AuthenticateRequest
    // even where the first call has already set a target.
    http::Request req = request();
    auto auth = c.client->AuthenticateRequest(req);
    ASSERT_FALSE(auth) << c.name;
    EXPECT_EQ(auth.error().Text(), c.error) << c.name;
    auto res = c.client->Do(request());
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().Text(), c.error) << c.name;
  }
  EXPECT_TRUE(fake_->Requests().empty());
}

// The key reader is consumed by the first choice; a failed choice leaves
// no target, and the next call chooses again from what is left.
TEST_F(SelectingTest, AFailedChoiceIsTriedAgain) {
  // The text holds no PEM block, so decoding fails before any key format is tried.
  serviceaccounts::Options o{"client", std::make_shared<std::istringstream>("not a key"), ""};
  auto c = New(kKindServiceAccount, fake_->URL(), std::nullopt, o);
  http::Request req = request();
  EXPECT_EQ(c->AuthenticateRequest(req).error().Text(),
            "error parsing private key file: error decoding private key from pem file");
  EXPECT_EQ(c->Target(), nullptr);
  // The stream is now at its end, so the second attempt decodes an empty text and fails with the
  // same message.
  EXPECT_EQ(c->AuthenticateRequest(req).error().Text(),
            "error parsing private key file: error decoding private key from pem file");
  EXPECT_EQ(c->Target(), nullptr);
}

// Through every path that talks to the control plane, at debug level, in
// both formats: neither the API key, the private key, an assertion nor an
// access token reaches a log line or an error text.
TEST_F(SelectingTest, NoSecretInAnyLogLineOrError) {
  for (const char* format : {"text", "json"}) {
    auto out = std::make_shared<platform::log::BufferWriter>();
    auto logged = logging::PreRun(platform::context::Background(), format, "debug", out);
    auto ctx = logged.ctx;
    std::vector<std::string> errors;
    // Failures are written to the log as well as collected, so the search below covers an error
    // text in its logged form too.
    auto note = [&](const platform::errors::Result<http::Response>& r) {
      if (!r) {
        errors.push_back(r.error().Text());
        logged.logger->Error(r.error().Text());
      }
    };

    auto key = NewWithOptions({WithAPIToken(fake_->options().apiKey), WithServer(fake_->URL())});
    note(key->Do(request(ctx)));
    // A 2048-bit RSA key, so the assertions are signed with RS256.
    std::string pem = TestKey("rsa2048.pkcs1.pem");
    std::string id = fake_->AddServiceAccount("agent", fake_->AddTeam("t"), testutil::PublicKeyPEMOf(pem));
    auto sa = New(kKindServiceAccount, fake_->URL(), std::nullopt,
                  serviceaccounts::Options{id, std::make_shared<std::istringstream>(pem), ""});
    note(sa->Do(request(ctx)));
    // A failing exchange whose answer is empty-handed, then one refused.
    auto failing = New(kKindServiceAccount, fake_->URL(), std::nullopt,
                       serviceaccounts::Options{id, std::make_shared<std::istringstream>(pem), ""});
    // The client named failing has no cached token and so must go to the token endpoint. This
    // answer is valid JSON with status 200 but has no "access_token".
    fake_->SetOverride(kExchange, Override{200, "application/json", R"({"expires_in":3600})", {}, {}});
    note(failing->Do(request(ctx)));
    // The previous failure stored no token, so the same client exchanges again and now meets a
    // refusal by status code.
    fake_->SetOverride(kExchange, Override{401, "application/json", R"({"error":"invalid_grant"})", {}, {}});
    note(failing->Do(request(ctx)));
    // Without this the second format's round would start with the 401 still in place, and its
    // successful exchange would fail.
    fake_->ClearOverride(kExchange);

    std::vector<std::string> secrets = {fake_->options().apiKey};
    for (const std::string& token : fake_->IssuedTokens()) secrets.push_back(token);
    for (const auto& x : fake_->Requests(kExchange)) {
      std::smatch m;
      // The assertion can be compared as captured: a JWT consists of base64url characters and
      // dots, which form encoding leaves unchanged.
      ASSERT_TRUE(std::regex_search(x.body, m, std::regex("assertion=([^&]*)")));
      std::string jwt = m[1];
      secrets.push_back(jwt);
      secrets.push_back(jwt.substr(jwt.rfind('.') + 1));  // the signature alone
    }
    // Decoding and encoding again gives the key body as one line, without the PEM label and line
    // breaks.
    std::string keyBody = platform::crypto::Base64Encode(platform::crypto::DecodePEM(pem)->Bytes);
    // Pieces are searched for instead of the whole body, so that a partial leak is found too; 64
    // characters is one full line of a PEM body.
    secrets.push_back(keyBody.substr(0, 64));
    secrets.push_back(keyBody.substr(keyBody.size() / 2, 64));
    // Guards against an empty search. The first round already gives the API key, two entries for
    // each of three exchanges and two key pieces, nine in all before the issued tokens are
    // counted.
    ASSERT_GE(secrets.size(), 6u);
    // Exactly the two overridden exchanges failed, so the API-key request and the first
    // service-account request went through.
    ASSERT_EQ(errors.size(), 2u) << format;

    std::string logText = out->String();
    // Shows that the exchange really logged into this buffer at debug level; otherwise the absence
    // of secrets would prove nothing.
    EXPECT_THAT(logText, ::testing::HasSubstr("exchanging service account credentials")) << format;
    EXPECT_THAT(logText, ::testing::HasSubstr("token endpoint answered without an access token")) << format;
    for (const std::string& secret : secrets) {
      EXPECT_EQ(logText.find(secret), std::string::npos) << format << " log holds a secret: " << logText;
      for (const std::string& e : errors) EXPECT_EQ(e.find(secret), std::string::npos) << e;
    }
  }
}

}  // namespace
}  // namespace zelctl::controlplane::auth::providers
