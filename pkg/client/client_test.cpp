/*
 * Checks the sender against a fake inner sender that records what reaches it, so no network is
 * used. One test hands a ready request to Do, the other lets MakeRequest build one and then stops
 * it with a failing editor.
 */
#include "pkg/client/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/version/version.hpp"

namespace zelctl::client {
namespace {

using platform::context::Background;
using ::testing::ElementsAre;

// Keeps a copy of each request in order of arrival, which lets the tests count sends as well as
// inspect them.
class Recorder : public platform::http::Doer {
 public:
  platform::errors::Result<platform::http::Response> Do(const platform::http::Request& req) override {
    sent.push_back(req);
    return platform::http::Response{204, "204 No Content", {}, "", req.URL};
  }
  std::vector<platform::http::Request> sent;
};

TEST(Client, DoAddsTheUserAgentBesideAnyThereAndHandsTheRequestOn) {
  auto inner = std::make_shared<Recorder>();
  Client sender;
  sender.BaseURL = "https://cp.example/";
  sender.Client = inner;
  platform::http::Request req;
  req.URL = "https://cp.example/graphql";
  // A value set beforehand shows that the sender's own is added after it and does not replace it.
  req.Header.Add("User-Agent", "caller/1");
  auto rsp = sender.Do(req);
  ASSERT_TRUE(rsp) << rsp.error().Text();
  // 204 comes from the Recorder, so the inner answer is passed back.
  EXPECT_EQ(rsp->StatusCode, 204);
  ASSERT_EQ(inner->sent.size(), 1u);
  EXPECT_EQ(inner->sent[0].URL, "https://cp.example/graphql");
  EXPECT_THAT(inner->sent[0].Header.Values("User-Agent"), ElementsAre("caller/1", version::UserAgent()));
}

TEST(Client, MakeRequestGetsTheBaseAddressWithTheEditorsApplied) {
  auto inner = std::make_shared<Recorder>();
  Client sender;
  sender.BaseURL = "https://cp.example/";
  sender.Client = inner;
  RequestEditorFn tag = [](const platform::context::Context&, platform::http::Request& req) -> platform::errors::Result<> {
    req.Header.Add("X-Edited", "1");
    return {};
  };
  auto rsp = sender.MakeRequest(Background(), "{}", {tag});
  ASSERT_TRUE(rsp) << rsp.error().Text();
  ASSERT_EQ(inner->sent.size(), 1u);
  const auto& sent = inner->sent[0];
  EXPECT_EQ(sent.Method, "GET");
  EXPECT_EQ(sent.URL, "https://cp.example/");
  EXPECT_EQ(sent.Body, "{}");
  EXPECT_THAT(sent.Header.Values("Content-Type"), ElementsAre("application/json"));
  EXPECT_THAT(sent.Header.Values("User-Agent"), ElementsAre(version::UserAgent()));
  EXPECT_THAT(sent.Header.Values("X-Edited"), ElementsAre("1"));

  RequestEditorFn fail = [](const platform::context::Context&, platform::http::Request&) -> platform::errors::Result<> {
    return platform::errors::Unexpected("refused");
  };
  // The failing editor stands first, so tag never runs and Do is not reached.
  auto refused = sender.MakeRequest(Background(), "{}", {fail, tag});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "refused");
  // Still the one request from the successful call above; the refused one added nothing.
  EXPECT_EQ(inner->sent.size(), 1u);
}

}  // namespace
}  // namespace zelctl::client
