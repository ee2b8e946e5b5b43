#include "platform/url/url.hpp"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace zelctl::platform::url {
namespace {

struct ParseCase {
  std::string name;  // the case's part of the test's name
  std::string raw;
  std::string scheme;
  std::string opaque;
  std::string host;
  std::string path;
  std::string query;
  std::string fragment;
};

// What the test's listing shows of a case.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.raw << '"'; }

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
        ParseCase{"HostOnly", "https://charts.example.com", "https", "", "charts.example.com", "", "", ""},
        // The scheme is lower-cased, the host is not.
        ParseCase{"SchemeLowerCasedHostKept", "OCI://Registry.Example.com:5000/a/b/", "oci", "",
                  "Registry.Example.com:5000", "/a/b/", "", ""},
        // Without "//" a "host:port" reads as scheme and opaque part.
        ParseCase{"HostPortWithoutSlashesIsOpaque", "localhost:5000/x", "localhost", "5000/x", "", "", "", ""},
        ParseCase{"WithoutSchemeAPath", "registry.example.com/charts", "", "", "", "registry.example.com/charts", "",
                  ""},
        ParseCase{"UserinfoEscapesQueryAndFragment", "https://u:p@h.example/p%20q?x=1#frag%21", "https", "",
                  "h.example", "/p q", "x=1", "frag!"},
        ParseCase{"BracketedHostWithPort", "http://[::1]:8080/x", "http", "", "[::1]:8080", "/x", "", ""},
        ParseCase{"EmptyHost", "file:///tmp/x", "file", "", "", "/tmp/x", "", ""},
        ParseCase{"Empty", "", "", "", "", "", "", ""}),
    [](const testing::TestParamInfo<ParseCase>& param) { return param.param.name; });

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

namespace zelctl::platform::url {
namespace {

// The examples of RFC 3986 section 5.4 against its base, plus the shapes the
// clients use: a base address with a path and a "./v1/..." operation path.
TEST(ResolveReferenceTest, RfcExamplesAndClientPaths) {
  struct Case {
    std::string base, ref, want;
  };
  const std::string rfc = "http://a/b/c/d;p?q";
  for (const Case& c : std::vector<Case>{
           {rfc, "g:h", "g:h"},
           {rfc, "g", "http://a/b/c/g"},
           {rfc, "./g", "http://a/b/c/g"},
           {rfc, "g/", "http://a/b/c/g/"},
           {rfc, "/g", "http://a/g"},
           {rfc, "//g", "http://g"},
           {rfc, "?y", "http://a/b/c/d;p?y"},
           {rfc, "g?y", "http://a/b/c/g?y"},
           {rfc, "#s", "http://a/b/c/d;p?q#s"},
           {rfc, "g?y#s", "http://a/b/c/g?y#s"},
           {rfc, ";x", "http://a/b/c/;x"},
           {rfc, "", "http://a/b/c/d;p?q"},
           {rfc, ".", "http://a/b/c/"},
           {rfc, "./", "http://a/b/c/"},
           {rfc, "..", "http://a/b/"},
           {rfc, "../g", "http://a/b/g"},
           {rfc, "../..", "http://a/"},
           {rfc, "../../g", "http://a/g"},
           {rfc, "../../../g", "http://a/g"},
           {rfc, "../../../../g", "http://a/g"},
           {rfc, "/./g", "http://a/g"},
           {rfc, "/../g", "http://a/g"},
           {rfc, "g.", "http://a/b/c/g."},
           {rfc, ".g", "http://a/b/c/.g"},
           {rfc, "g..", "http://a/b/c/g.."},
           {rfc, "..g", "http://a/b/c/..g"},
           {rfc, "./../g", "http://a/b/g"},
           {rfc, "./g/.", "http://a/b/c/g/"},
           {rfc, "g/./h", "http://a/b/c/g/h"},
           {rfc, "g/../h", "http://a/b/c/h"},
           {rfc, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
           {rfc, "g;x=1/../y", "http://a/b/c/y"},
           {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
           {rfc, "g#s/../x", "http://a/b/c/g#s/../x"},
           {rfc, "HTTP:g", "http:g"},
           {"https://h.example/base/", "./v1/teams", "https://h.example/base/v1/teams"},
           {"https://h.example/api/", "./v1/teams/a%2Fb", "https://h.example/api/v1/teams/a%2Fb"},
           {"https://h.example", "./v1/teams", "https://h.example/v1/teams"},
           {"https://h.example/a/b", "https://other.example:8443/x?y", "https://other.example:8443/x?y"},
           {"https://h.example/a/b", "/elsewhere", "https://h.example/elsewhere"},
       }) {
    auto got = ResolveReference(c.base, c.ref);
    ASSERT_TRUE(got) << c.ref << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << "ref " << c.ref << " against " << c.base;
  }
}

TEST(ResolveReferenceTest, Failures) {
  auto relativeBase = ResolveReference("/a/b", "c");
  ASSERT_FALSE(relativeBase);
  EXPECT_EQ(relativeBase.error().Text(), "resolve \"c\" against \"/a/b\": base address is not absolute");
  auto badRef = ResolveReference("https://h/", "%zz");
  ASSERT_FALSE(badRef);
  EXPECT_EQ(badRef.error().Text(), "parse \"%zz\": invalid URL escape \"%zz\"");
  // A password in the base never reaches the text.
  auto secret = ResolveReference("https://u:hunter2@h/%zz", "x");
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().Text().find("hunter2"), std::string::npos) << secret.error().Text();
}

TEST(OriginTest, SchemeHostAndPort) {
  struct Case {
    std::string raw;
    Origin want;
  };
  for (const Case& c : std::vector<Case>{
           {"https://API.Example.com/v1", {"https", "api.example.com", 443}},
           {"HTTP://h.example", {"http", "h.example", 80}},
           {"https://h.example:8443/", {"https", "h.example", 8443}},
           {"https://h.example:/", {"https", "h.example", 443}},
           {"http://127.0.0.1:4000/x", {"http", "127.0.0.1", 4000}},
           {"https://[::1]/", {"https", "[::1]", 443}},
           {"https://[::1]:9/", {"https", "[::1]", 9}},
           {"https://user:pw@h.example/", {"https", "h.example", 443}},
       }) {
    auto got = OriginOf(c.raw);
    ASSERT_TRUE(got) << c.raw << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.raw;
  }
  EXPECT_NE(*OriginOf("https://h.example/"), *OriginOf("http://h.example/"));
  EXPECT_NE(*OriginOf("http://h.example:81/"), *OriginOf("http://h.example/"));
  EXPECT_EQ(*OriginOf("http://h.example:80/a"), *OriginOf("http://H.example/b"));

  EXPECT_EQ(OriginOf("ftp://h/").error().Text(), "unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(OriginOf("https:///x").error().Text(), "no host in request URL \"https:///x\"");
  EXPECT_EQ(OriginOf("https://h:99999/").error().Text(), "invalid port \"99999\" after host");
}

TEST(FormTest, SortedNamesEscapedValues) {
  EXPECT_EQ(EncodeForm({}), "");
  EXPECT_EQ(EncodeForm({{"grant_type", {"urn:ietf:params:oauth:grant-type:jwt-bearer"}},
                        {"assertion", {"eyJh.eyJz.c2ln-_"}}}),
            "assertion=eyJh.eyJz.c2ln-_&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer");
  EXPECT_EQ(EncodeForm({{"b", {"2", "1"}}, {"a b", {"x y&z=~"}}, {"B", {""}}}), "B=&a+b=x+y%26z%3D~&b=2&b=1");
  EXPECT_EQ(QueryEscape("\xff/+%\n"), "%FF%2F%2B%25%0A");
}

}  // namespace
}  // namespace zelctl::platform::url
