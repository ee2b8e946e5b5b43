/*
 * Sends requests through the API-key client to fake control-plane servers and checks, from what
 * those servers recorded, which headers arrived. Tests that need a server start their own, so
 * request counts begin at zero. The cases cover a key that is delivered, a key added beside an
 * earlier value, an empty key that stops the request before it leaves, and a redirect to a second
 * server.
 */
#include "internal/controlplane/auth/providers/apitoken/apitoken.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/version/version.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"

namespace zelctl::controlplane::auth::providers::apitoken {
namespace {

namespace http = platform::http;
using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;

const RouteKey kUser{"GET", "/v1/useraccounts"};

http::Request userAccountRequest(const fakecontrolplane::Server& fake) {
  http::Request req;
  // URL() ends with a slash, so the path is appended without one and the request is recorded under
  // kUser.
  req.URL = fake.URL() + "v1/useraccounts";
  version::AddUserAgentRequestHeader(req);
  return req;
}

TEST(APITokenTest, RequestCarriesTheKeyAndTheUserAgent) {
  fakecontrolplane::Server fake;
  ASSERT_TRUE(fake.Start());
  Client client(Options{fake.options().apiKey});
  auto res = client.Do(userAccountRequest(fake));
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->StatusCode, 200);

  auto seen = fake.Requests(kUser);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("qorl-api-key"), std::vector<std::string>{fake.options().apiKey});
  EXPECT_EQ(seen[0].Header("User-Agent"), std::vector<std::string>{"zelctl-1.14.1-linux/amd64"});
  EXPECT_TRUE(seen[0].Header("Authorization").empty());
}

TEST(APITokenTest, KeyIsAddedBesideAnExistingValue) {
  Client client(Options{"abcdefgh-1234-1234-1234-123456789012"});
  http::Request req;
  req.Header.Add("qorl-api-key", "earlier");
  ASSERT_TRUE(client.AuthenticateRequest(req));
  EXPECT_EQ(req.Header.Values("qorl-api-key"),
            (std::vector<std::string>{"earlier", "abcdefgh-1234-1234-1234-123456789012"}));
}

TEST(APITokenTest, EmptyKeySendsNothing) {
  fakecontrolplane::Server fake;
  ASSERT_TRUE(fake.Start());
  Client client(Options{""});
  http::Request req = userAccountRequest(fake);
  auto auth = client.AuthenticateRequest(req);
  ASSERT_FALSE(auth);
  EXPECT_TRUE(auth.error().Is(ErrEmptyToken()));
  EXPECT_EQ(auth.error().Text(), "request cannot be authenticated as api-token is empty");
  auto res = client.Do(userAccountRequest(fake));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(ErrEmptyToken()));
  // Asked without a route, so a request recorded under any path would show up here.
  EXPECT_TRUE(fake.Requests().empty());
}

// A control plane that redirects to another server must not hand it the key.
TEST(APITokenTest, RedirectToAnotherServerLeavesTheKeyBehind) {
  fakecontrolplane::Server elsewhere;
  ASSERT_TRUE(elsewhere.Start());
  fakecontrolplane::Server fake;
  // A 307 makes the HTTP client repeat the same method, so the second server also records a GET
  // under kUser.
  fake.SetOverride(kUser, Override{307, "text/plain", "", {{"Location", elsewhere.URL() + "v1/useraccounts"}}, {}});
  ASSERT_TRUE(fake.Start());

  Client client(Options{fake.options().apiKey});
  auto res = client.Do(userAccountRequest(fake));
  // A refusal is still an answer: Do returns the last server's 401 as a response, not as an error.
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->StatusCode, 401) << "the other server saw no credential";
  EXPECT_EQ(res->URL, elsewhere.URL() + "v1/useraccounts");

  ASSERT_EQ(fake.Requests(kUser).size(), 1u);
  EXPECT_EQ(fake.Requests(kUser)[0].Header("qorl-api-key").size(), 1u);
  auto landed = elsewhere.Requests(kUser);
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_TRUE(landed[0].Header("qorl-api-key").empty());
  // Ordinary headers do follow the redirect, which shows that the key was dropped by itself and
  // not with the whole header set.
  EXPECT_EQ(landed[0].Header("User-Agent"), std::vector<std::string>{"zelctl-1.14.1-linux/amd64"});
}

}  // namespace
}  // namespace zelctl::controlplane::auth::providers::apitoken
