#include "platform/url/url.hpp"

#include <gtest/gtest.h>

namespace zelctl::platform::url {
namespace {

struct ParseCase {
  std::string raw;
  std::string scheme;
  std::string opaque;
  std::string host;
  std::string path;
  std::string query;
  std::string fragment;
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Splits) {
  const ParseCase& c = GetParam();
  auto u = Parse(c.raw);
  ASSERT_TRUE(u.has_value()) << u.error().Text();
  EXPECT_EQ(u->Scheme, c.scheme);
  EXPECT_EQ(u->Opaque, c.opaque);
  EXPECT_EQ(u->Host, c.host);
  EXPECT_EQ(u->Path, c.path);
  EXPECT_EQ(u->RawQuery, c.query);
  EXPECT_EQ(u->Fragment, c.fragment);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    testing::Values(
        ParseCase{"https://charts.example.com", "https", "", "charts.example.com", "", "", ""},
        // The scheme is lower-cased, the host is not.
        ParseCase{"OCI://Registry.Example.com:5000/a/b/", "oci", "", "Registry.Example.com:5000", "/a/b/", "", ""},
        // Without "//" a "host:port" reads as scheme and opaque part.
        ParseCase{"localhost:5000/x", "localhost", "5000/x", "", "", "", ""},
        ParseCase{"registry.example.com/charts", "", "", "", "registry.example.com/charts", "", ""},
        ParseCase{"https://u:p@h.example/p%20q?x=1#frag%21", "https", "", "h.example", "/p q", "x=1", "frag!"},
        ParseCase{"http://[::1]:8080/x", "http", "", "[::1]:8080", "/x", "", ""},
        ParseCase{"file:///tmp/x", "file", "", "", "/tmp/x", "", ""},
        ParseCase{"", "", "", "", "", "", ""}));

TEST(ParseTest, Userinfo) {
  auto u = Parse("https://alice:s%40cret@h.example/");
  ASSERT_TRUE(u.has_value());
  ASSERT_TRUE(u->User.has_value());
  EXPECT_EQ(u->User->Username, "alice");
  EXPECT_EQ(u->User->Password, "s@cret");
  auto noPass = Parse("https://bob@h.example/");
  ASSERT_TRUE(noPass.has_value());
  EXPECT_FALSE(noPass->User->Password.has_value());
}

TEST(ParseTest, ForceQuery) {
  auto u = Parse("https://h/?");
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->ForceQuery);
  EXPECT_EQ(u->RawQuery, "");
}

TEST(ParseTest, Failures) {
  struct Case {
    std::string raw;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {":foo", "parse \":foo\": missing protocol scheme"},
           {"https://h:port/", "parse \"https://h:port/\": invalid port \":port\" after host"},
           {"https://h%zz/", "parse \"https://h%zz/\": invalid URL escape \"%zz\""},
           {"https://h/%g", "parse \"https://h/%g\": invalid URL escape \"%g\""},
           {"https://a b/", "parse \"https://a b/\": invalid character \" \" in host name"},
           {"https://[::1/", "parse \"https://[::1/\": missing ']' in host"},
           {"a b:c/d", "parse \"a b:c/d\": first path segment in URL cannot contain colon"},
           // The input is quoted by the %q rules: named escapes, UTF-8 kept.
           {"https://h/\n", "parse \"https://h/\\n\": net/url: invalid control character in URL"},
           {"https://h\xc3\xa9:x/", "parse \"https://h\xc3\xa9:x/\": invalid port \":x\" after host"},
           {"https://h/%\xc3\xa9", "parse \"https://h/%\xc3\xa9\": invalid URL escape \"%\xc3\xa9\""},
           {"https://u{x@h/", "parse \"https://u{x@h/\": net/url: invalid userinfo"},
           {"https://h/#%zz", "parse \"https://h/#%zz\": invalid URL escape \"%zz\""},
           // A password never reaches the error text.
           {"https://me:hunter2@h:x/", "parse \"https://me:xxxxx@h:x/\": invalid port \":x\" after host"},
       }) {
    auto u = Parse(c.raw);
    ASSERT_FALSE(u.has_value()) << c.raw;
    EXPECT_EQ(u.error().Text(), c.text);
  }
}

}  // namespace
}  // namespace zelctl::platform::url
