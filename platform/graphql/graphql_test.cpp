/*
 * Tests the encoding and decoding of GraphQL bodies directly, then the whole client against a
 * local HTTP server. The first two parts compare exact JSON and error texts, so key order,
 * escaping and wording are all fixed here. The last part records what the server received and
 * varies the status it answers with.
 */
#include "platform/graphql/graphql.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/httptest/httptest.hpp"

namespace zelctl::platform::graphql {
namespace {

TEST(EncodeRequest, WritesQueryVariablesAndOperationInThatOrder) {
  // "b" is given before "a" and must stay so, null variables inside the object are kept, and the
  // angle brackets come out as Unicode escapes.
  EXPECT_EQ(EncodeRequest(Request{"\nquery Q {\n\ta\n}\n", Value{{"b", nullptr}, {"a", "<x>"}}, "Q"}),
            R"({"query":"\nquery Q {\n\ta\n}\n","variables":{"b":null,"a":"\u003cx\u003e"},"operationName":"Q"})");
  // A null Variables leaves the key out altogether, unlike an empty object, which is sent as {}.
  EXPECT_EQ(EncodeRequest(Request{"q", Value(), "Q"}), R"({"query":"q","operationName":"Q"})");
}

TEST(DecodeResponse, KeepsDataAndFailsOnAnyError) {
  struct Case {
    const char* body;
    const char* want;  // error text; nullptr: success
    const char* data;
  };
  // Success needs an "errors" that is absent, null or empty; one entry is enough to fail even
  // beside usable data. Failing rows leave the data column null because it is not compared.
  const Case cases[] = {
      {R"({"data":{"a":1}})", nullptr, R"({"a":1})"},
      {R"({"data":{"a":1},"errors":[],"extensions":{"cost":3}})", nullptr, R"({"a":1})"},
      {R"({"data":null,"errors":null})", nullptr, "null"},
      {R"({})", nullptr, "null"},
      {R"({"data":{"a":1},"errors":[{"message":"denied"}]})", "graphql: denied", nullptr},
      {R"({"errors":[{"message":"a","path":["searchClusters","nodes",0,"id"]},{"message":"b"}]})",
       "graphql: searchClusters.nodes[0].id a\ngraphql: b", nullptr},
      {R"({"errors":[{}]})", "graphql: ", nullptr},
      {"[]", "failed to decode GraphQL response: json: cannot unmarshal array into a value of type Envelope", nullptr},
      {R"({"errors":"denied"})",
       "failed to decode GraphQL response: json: cannot unmarshal string into Envelope.errors of type []ErrorEntry",
       nullptr},
      {R"({"errors":[{"message":7}]})",
       "failed to decode GraphQL response: json: cannot unmarshal number 7 into Envelope.errors[0].message of type "
       "string",
       nullptr},
      {"", "failed to decode GraphQL response: json: unexpected end of JSON input",
       nullptr},
  };
  for (const Case& c : cases) {
    auto r = DecodeResponse(c.body);
    if (c.want == nullptr) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().Text();
      // A default Value is written as "null", so an answer of {} and one with "data":null give the
      // same text.
      EXPECT_EQ(jsonfields::Write(r->Data), c.data) << c.body;
      EXPECT_TRUE(r->Errors.empty());
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().Text(), c.want) << c.body;
    }
  }
}

TEST(Client, PostsTheDocumentAndQuotesOtherStatuses) {
  testutil::TestServer server;
  std::string seen;
  int status = 200;
  // The handler captures by reference, so changing status between requests changes the next
  // answer, and seen holds the latest request.
  server.Routes().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.method + " " + req.target + " " + req.get_header_value("Content-Type") + " " + req.body;
    res.status = status;
    res.set_content(status == 200 ? R"({"data":{"ok":true}})" : "oops", "application/json");
  });
  server.Start();
  // The doubled slash is deliberate input: the request target recorded below shows that the
  // endpoint is sent without its path being cleaned.
  auto client = NewClient(server.URL() + "//graphql", std::make_shared<http::Client>());
  auto r = client->MakeRequest(context::Background(), Request{"q", Value::object(), "Q"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(jsonfields::Write(r->Data), R"({"ok":true})");
  EXPECT_EQ(seen, R"(POST //graphql application/json {"query":"q","variables":{},"operationName":"Q"})");

  status = 500;
  auto failed = client->MakeRequest(context::Background(), Request{"q", Value::object(), "Q"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "returned error 500 Internal Server Error: oops");
  // A success code other than 200 must fail as well, with the same form of error as the 500 above.
  status = 201;
  auto created = client->MakeRequest(context::Background(), Request{"q", Value::object(), "Q"});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Text(), "returned error 201 Created: oops");
}

}  // namespace
}  // namespace zelctl::platform::graphql
