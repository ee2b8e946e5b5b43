/*
 * Checks how failed responses become errors and how their reasons are read back. The first test
 * runs a table of responses through ResponseError and compares the error's text and reason, both
 * with a Status object and without one. The second checks the predicates: through a wrapped error,
 * with the code standing in for a missing reason, and on errors that did not come from a response.
 */
#include "platform/kube/status.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelctl::platform::kube {
namespace {

TEST(StatusTest, ResponsesBecomeErrorsWithReasonAndMessage) {
  // One response and what must come of it: code, method, contentType and body go in, text and
  // reason are expected out. The case's name is printed when a check fails.
  struct Case {
    std::string name;
    int code;
    std::string method;
    std::string contentType;
    std::string body;
    std::string text;
    std::string reason;
  };
  // The Status cases expect the server's message without a request suffix; the derived ones end in
  // the method and resource. In the case with members of other types, the numeric status reads as
  // "", which is not "Success", so the object is still used, but its list-valued reason is dropped
  // and "" is expected.
  const std::vector<Case> cases = {
      {"status object", 409, "POST", "application/json",
       R"({"kind":"Status","apiVersion":"v1","status":"Failure","message":"namespaces \"zel\" already exists",
           "reason":"AlreadyExists","code":409})",
       "namespaces \"zel\" already exists", "AlreadyExists"},
      {"status with charset", 403, "POST", "application/json; charset=utf-8",
       R"({"kind":"Status","status":"Failure","message":"secrets is forbidden","reason":"Forbidden","code":403})",
       "secrets is forbidden", "Forbidden"},
      {"conflict without status", 409, "POST", "text/html", "<html>", "the server reported a conflict (post namespaces)",
       "AlreadyExists"},
      {"patch conflict", 409, "PATCH", "", "", "the server reported a conflict (patch namespaces zel)", "Conflict"},
      {"plain text forbidden", 403, "POST", "text/plain", "  not for you \n", "not for you (post namespaces)",
       "Forbidden"},
      {"html is never shown", 500, "POST", "text/html", "<html>secret</html>",
       "an error on the server (\"unknown\") has prevented the request from succeeding (post namespaces)",
       "InternalError"},
      {"json that is not a status", 404, "GET", "application/json", R"({"error":"x"})",
       "the server could not find the requested resource (get namespaces zel)", "NotFound"},
      {"unusual code", 418, "POST", "", "", "the server responded with the status code 418 but did not return more "
                                            "information (post namespaces)",
       ""},
      // Members of another type are passed over, whatever the server sends.
      {"status with members of other types", 403, "POST", "application/json",
       R"({"kind":"Status","status":5,"code":"409","reason":["AlreadyExists"],"message":"no"})", "no", ""},
      {"kind of another type", 404, "GET", "application/json", R"({"kind":["Status"],"code":409})",
       "the server could not find the requested resource (get namespaces zel)", "NotFound"},
  };
  for (const auto& c : cases) {
    // A POST names no object and the other methods ask for "zel", so both forms of the suffix are
    // covered: "(post namespaces)" and "(get namespaces zel)".
    std::string name = c.method == "POST" ? "" : "zel";
    errors::Error err = ResponseError(c.code, c.method, "namespaces", name, c.contentType, c.body);
    EXPECT_EQ(err.Text(), c.text) << c.name;
    EXPECT_EQ(ReasonOf(err), c.reason) << c.name;
  }
}

TEST(StatusTest, ReasonsAreFoundThroughWrapping) {
  // This body has neither "status" nor "code": it must still be taken for a failure, with the code
  // coming from the response.
  auto exists = errors::Wrap("creating", ResponseError(409, "POST", "namespaces", "", "application/json",
                                                       R"({"kind":"Status","reason":"AlreadyExists"})"));
  EXPECT_TRUE(IsAlreadyExists(exists));
  EXPECT_FALSE(IsForbidden(exists));
  // Without a reason, the status code decides where it is unambiguous.
  auto forbidden = ResponseError(403, "GET", "", "", "application/json", R"({"kind":"Status","code":403})");
  // An empty resource is enough here, since the predicates look at reason and code and not at the
  // text.
  EXPECT_TRUE(IsForbidden(forbidden));
  // A code that is no int leaves the response's own.
  for (const char* code : {"\"409\"", "409.5", "4294967296", "-4294967296", "18446744073709551615"}) {
    // The list holds a text, a fraction, integers beyond int on both sides, and the largest
    // uint64_t. With 403 kept from the response, IsForbidden holds for each of them.
    const std::string body = std::string(R"({"kind":"Status","code":)") + code + "}";
    auto err = ResponseError(403, "GET", "", "", "application/json", body);
    EXPECT_TRUE(IsForbidden(err)) << code;
  }
  // Without a content type the body is not parsed, and the reason comes from the status code.
  EXPECT_TRUE(IsUnauthorized(ResponseError(401, "GET", "", "", "", "")));
  EXPECT_TRUE(IsNotFound(ResponseError(404, "GET", "", "", "", "")));
  // The text of an ordinary error must not be mistaken for a reason.
  EXPECT_FALSE(IsAlreadyExists(errors::New("AlreadyExists")));
  EXPECT_EQ(ReasonOf(errors::New("x")), "");
}

}  // namespace
}  // namespace zelctl::platform::kube
