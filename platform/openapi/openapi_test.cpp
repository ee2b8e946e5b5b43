#include "platform/openapi/openapi.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/httptest/httptest.hpp"

namespace zelctl::platform::openapi {

struct Thing {
  std::optional<std::string> Name;
};
ZEL_JSON_RECORD(Thing);
ZEL_JSON_RECORD_FIELDS(Thing, jsonfields::Optional("name", &Thing::Name))

namespace {

using ::testing::ElementsAre;

// Keeps what it was asked to send and answers with a canned response.
class RecordingDoer : public HttpRequestDoer {
 public:
  errors::Result<http::Response> Do(const http::Request& req) override {
    sent.push_back(req);
    return answer;
  }
  std::vector<http::Request> sent;
  http::Response answer{200, "200 OK", {}, "", ""};
};

TEST(NewClient, EndsTheServerInASlashAndFallsBackToAPlainClient) {
  auto c = NewClient("https://cp.example/api", {});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Server, "https://cp.example/api/");
  EXPECT_NE(dynamic_cast<http::Client*>(c->Client.get()), nullptr);

  auto same = NewClient("https://cp.example/", {WithHTTPClient(nullptr)});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Server, "https://cp.example/");
  EXPECT_NE(dynamic_cast<http::Client*>(same->Client.get()), nullptr);

  auto doer = std::make_shared<RecordingDoer>();
  auto given = NewClient("", {WithHTTPClient(doer)});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->Server, "/");
  EXPECT_EQ(given->Client, doer);
}

TEST(NewClient, StopsAtTheFirstFailingOption) {
  int applied = 0;
  ClientOption count = [&](Client&) -> errors::Result<> {
    ++applied;
    return {};
  };
  ClientOption fail = [](Client&) -> errors::Result<> { return errors::Unexpected("bad option"); };
  auto c = NewClient("https://cp.example/", {count, fail, count});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "bad option");
  EXPECT_EQ(applied, 1);
}

TEST(NewRequest, PlacesTheOperationBelowTheServersPath) {
  struct Case {
    const char* server;
    Operation op;
    const char* url;
  };
  const Route teams{"GET", "/v1/teams"};
  const Route team{"GET", "/v1/teams/{id}"};
  const Route members{"POST", "/v1/teams/{id}/members/{member}"};
  const Route activate{"GET", "/v1/useraccounts/activation"};
  const Case cases[] = {
      {"https://cp.example/", {teams}, "https://cp.example/v1/teams"},
      {"https://cp.example/api/", {teams}, "https://cp.example/api/v1/teams"},
      {"http://127.0.0.1:8080/a/b/", {teams}, "http://127.0.0.1:8080/a/b/v1/teams"},
      {"https://cp.example/api/?x=1", {teams}, "https://cp.example/api/v1/teams"},
      {"https://cp.example/", {team, {"0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b"}},
       "https://cp.example/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b"},
      {"https://cp.example/", {team, {"../x y/?#%"}}, "https://cp.example/v1/teams/..%2Fx%20y%2F%3F%23%25"},
      {"https://cp.example/", {members, {"a", "b@c"}}, "https://cp.example/v1/teams/a/members/b@c"},
      {"https://cp.example/", {activate, {}, url::Values{{"v", {"true"}}, {"k", {"a b&c"}}}},
       "https://cp.example/v1/useraccounts/activation?k=a+b%26c&v=true"},
      {"https://cp.example/", {activate, {}, url::Values{}}, "https://cp.example/v1/useraccounts/activation"},
  };
  for (const auto& c : cases) {
    auto req = NewRequest(context::Background(), c.server, c.op);
    ASSERT_TRUE(req) << c.server << " " << c.op.Route.Path << ": " << req.error().Text();
    EXPECT_EQ(req->URL, c.url);
    EXPECT_EQ(req->Method, c.op.Route.Method);
    EXPECT_FALSE(req->Header.Has("Content-Type"));
    EXPECT_EQ(req->Body, "");
  }
}

TEST(NewRequest, CarriesTheBodyWithItsContentTypeAndTheContext) {
  auto [ctx, cancel] = context::WithCancel(context::Background());
  Thing thing{"a&b"};
  auto req = NewRequest(ctx, "https://cp.example/", WithJSONBody(Route{"POST", "/v1/things"}, {}, thing));
  ASSERT_TRUE(req) << req.error().Text();
  EXPECT_EQ(req->Body, R"({"name":"a\u0026b"})");
  EXPECT_THAT(req->Header.Values("Content-Type"), ElementsAre("application/json"));
  cancel();
  EXPECT_TRUE(req->Ctx.Cancelled());

  Operation raw{Route{"POST", "/v1/things"}, {}, std::nullopt, "text/plain", "as it is"};
  auto plain = NewRequest(context::Background(), "https://cp.example/", raw);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Body, "as it is");
  EXPECT_EQ(plain->Header.Get("Content-Type"), "text/plain");
}

TEST(NewRequest, FailsOnServersThatAreNoAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", R"(resolve "./v1/teams" against "/": base address is not absolute)"},
      {"cp.example/", R"(resolve "./v1/teams" against "cp.example/": base address is not absolute)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"ftp://cp.example/", "unsupported protocol scheme \"ftp\""},
  };
  for (const auto& [server, want] : cases) {
    auto req = NewRequest(context::Background(), server, Operation{Route{"GET", "/v1/teams"}});
    ASSERT_FALSE(req) << server;
    EXPECT_EQ(req.error().Text(), want) << server;
  }
}

TEST(Send, AppliesTheClientsEditorsThenTheCallsInOrder) {
  auto doer = std::make_shared<RecordingDoer>();
  auto tag = [](std::string value) {
    return [value](const context::Context&, http::Request& req) -> errors::Result<> {
      req.Header.Add("X-Order", value);
      return {};
    };
  };
  auto c = NewClient("https://cp.example/", {WithHTTPClient(doer), WithRequestEditorFn(tag("client 1")),
                                             WithRequestEditorFn(tag("client 2"))});
  ASSERT_TRUE(c);
  auto rsp = Send(*c, context::Background(), Operation{Route{"GET", "/v1/teams"}}, {tag("call 1"), tag("call 2")});
  ASSERT_TRUE(rsp) << rsp.error().Text();
  ASSERT_EQ(doer->sent.size(), 1u);
  EXPECT_THAT(doer->sent[0].Header.Values("X-Order"), ElementsAre("client 1", "client 2", "call 1", "call 2"));
}

TEST(Send, AFailingEditorSendsNothing) {
  auto doer = std::make_shared<RecordingDoer>();
  int later = 0;
  RequestEditorFn fail = [](const context::Context&, http::Request&) -> errors::Result<> {
    return errors::Unexpected("no credential");
  };
  RequestEditorFn count = [&](const context::Context&, http::Request&) -> errors::Result<> {
    ++later;
    return {};
  };
  auto c = NewClient("https://cp.example/", {WithHTTPClient(doer), WithRequestEditorFn(fail)});
  ASSERT_TRUE(c);
  auto rsp = Send(*c, context::Background(), Operation{Route{"GET", "/v1/teams"}}, {count});
  ASSERT_FALSE(rsp);
  EXPECT_EQ(rsp.error().Text(), "no credential");
  EXPECT_EQ(later, 0);
  EXPECT_TRUE(doer->sent.empty());
}

TEST(Send, ReachesARealServerBelowItsPath) {
  testutil::TestServer server;
  std::string seen;
  server.Routes().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.method + " " + req.target + " " + req.get_header_value("Content-Type") + " " + req.body;
    res.status = 201;
    res.set_content(R"({"name":"made"})", "application/json; charset=utf-8");
  });
  server.Start();
  auto c = NewClient(server.URL() + "/base", {});
  ASSERT_TRUE(c);
  auto rsp = Send(*c, context::Background(), WithJSONBody(Route{"POST", "/v1/things/{id}"}, {"x y"}, Thing{"n"}), {});
  ASSERT_TRUE(rsp) << rsp.error().Text();
  EXPECT_EQ(seen, R"(POST /base/v1/things/x%20y application/json {"name":"n"})");
  EXPECT_EQ(rsp->StatusCode, 201);
}

struct ThingResponse : ParsedResponse {
  std::optional<Thing> JSON200;
  std::optional<Thing> JSON404;
};

errors::Result<ThingResponse> parseThing(int status, std::string contentType, std::string body) {
  http::Response rsp{status, std::to_string(status) + " X", {}, std::move(body), ""};
  if (!contentType.empty()) rsp.Header.Add("Content-Type", contentType);
  return ParseResponse(std::move(rsp), On(200, &ThingResponse::JSON200), On(404, &ThingResponse::JSON404));
}

TEST(ParseResponse, DecodesOnlyADocumentedStatusWithJSONContent) {
  struct Case {
    int status;
    const char* contentType;
    const char* body;
    bool json200;
    bool json404;
  };
  const Case cases[] = {
      {200, "application/json", R"({"name":"a"})", true, false},
      {200, "application/problem+json; charset=utf-8", R"({"name":"a"})", true, false},
      {404, "application/json", R"({"name":"a"})", false, true},
      {201, "application/json", R"({"name":"a"})", false, false},
      {204, "application/json", "", false, false},
      {200, "text/plain", R"({"name":"a"})", false, false},
      {200, "", R"({"name":"a"})", false, false},
      {200, "text/plain", "not json at all", false, false},
      {500, "application/json", "not json at all", false, false},
  };
  for (const auto& c : cases) {
    auto parsed = parseThing(c.status, c.contentType, c.body);
    ASSERT_TRUE(parsed) << c.status << " " << c.contentType << ": " << parsed.error().Text();
    EXPECT_EQ(parsed->JSON200.has_value(), c.json200) << c.status << " " << c.contentType;
    EXPECT_EQ(parsed->JSON404.has_value(), c.json404) << c.status << " " << c.contentType;
    EXPECT_EQ(parsed->Body, c.body);
    EXPECT_EQ(parsed->StatusCode(), c.status);
    EXPECT_EQ(parsed->Status(), std::to_string(c.status) + " X");
  }
}

TEST(ParseResponse, ReturnsTheDecodersErrorForADocumentedStatus) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "json: unexpected end of JSON input"},
      {R"({"name":)", "json: unexpected end of JSON input"},
      {R"([{"name":"a"}])", "json: cannot unmarshal array into a value of type Thing"},
      {R"({"name":["a"]})", "json: cannot unmarshal array into Thing.name of type string"},
  };
  for (const auto& [body, want] : cases) {
    auto parsed = parseThing(200, "application/json", body);
    ASSERT_FALSE(parsed) << body;
    EXPECT_EQ(parsed.error().Text(), want);
  }
}

TEST(PathEscape, KeepsOnlyWhatAPathSegmentAllows) {
  EXPECT_EQ(PathEscape("aZ09-._~$&+:=@"), "aZ09-._~$&+:=@");
  EXPECT_EQ(PathEscape(std::string("/;,? #%\"\x01\xff", 10)), "%2F%3B%2C%3F%20%23%25%22%01%FF");
}

}  // namespace
}  // namespace zelctl::platform::openapi
