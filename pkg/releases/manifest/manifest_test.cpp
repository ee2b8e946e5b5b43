/*
 * Feeds Decode literal JSON texts and checks the filled fields, the tolerance for absent and null
 * values, and the exact or leading error text of each kind of failure.
 */
#include "pkg/releases/manifest/manifest.hpp"

#include <gtest/gtest.h>

namespace zelctl::releases::manifest {
namespace {

// The keys "size", "notes" and "generated" have no field, so this also shows that unknown names
// are passed over at the platform, release and top level. Release v1.14.1 has no platforms and
// still gets its entry.
TEST(ManifestTest, DecodesTheSiteIndex) {
  auto m = Decode(R"({
    "latest": {"tag": "v1.15.0", "platforms": {"linux-amd64": {"os": "linux", "arch": "amd64",
      "link": "https://dl.example/zelctl/v1.15.0/zelctl-linux-amd64.zip",
      "signature_link": "https://dl.example/zelctl/v1.15.0/zelctl-linux-amd64.zip.sig", "size": 1}}},
    "releases": {"v1.14.1": {"tag": "v1.14.1"}, "v1.15.0": {"tag": "v1.15.0", "notes": "x"}},
    "generated": "2025-01-01"
  })");
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->Latest.Tag, "v1.15.0");
  const Platform& p = m->Latest.Platforms.at("linux-amd64");
  EXPECT_EQ(p.OS, "linux");
  EXPECT_EQ(p.Arch, "amd64");
  EXPECT_EQ(p.Link, "https://dl.example/zelctl/v1.15.0/zelctl-linux-amd64.zip");
  EXPECT_EQ(p.SignatureLink, "https://dl.example/zelctl/v1.15.0/zelctl-linux-amd64.zip.sig");
  ASSERT_EQ(m->Releases.size(), 2u);
  EXPECT_EQ(m->Releases.at("v1.14.1").Tag, "v1.14.1");
}

// Covers null at each depth: the whole document, a version, the members of a version and a
// release.
TEST(ManifestTest, AbsentAndNullValuesLeaveFieldsEmpty) {
  for (const char* text : {"{}", "null", R"({"latest": null})", R"({"latest": {"tag": null, "platforms": null}})",
                           R"({"latest": {}, "releases": {"v1": null}})"}) {
    auto m = Decode(text);
    ASSERT_TRUE(m) << text << ": " << m.error().Text();
    EXPECT_EQ(m->Latest.Tag, "") << text;
    EXPECT_TRUE(m->Latest.Platforms.empty()) << text;
  }
}

// Wrong types are compared by full text, since that wording is built in Decode's own readers.
TEST(ManifestTest, Failures) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"latest": {"tag": 1.15}})", R"(json: cannot decode number into "tag" of type string)"},
      {R"({"latest": "1.15.0"})", R"(json: cannot decode string into "latest" of type object)"},
      {R"([])", R"(json: cannot decode array into "versions.json" of type object)"},
      {R"({"releases": {"v1": {"platforms": {"linux": {"os": true}}}}})",
       R"(json: cannot decode boolean into "os" of type string)"},
  };
  for (const Case& c : cases) {
    auto m = Decode(c.json);
    ASSERT_FALSE(m) << c.json;
    EXPECT_EQ(m.error().Text(), c.error);
  }
  // Only the start is compared, because the rest is the parser's wording. The last text is a
  // complete object followed by a stray x, which must fail as well.
  for (const char* broken : {"", "{", "<html>Not Found</html>", R"({"latest": {"tag": "1"}} x)"}) {
    auto m = Decode(broken);
    ASSERT_FALSE(m) << broken;
    EXPECT_TRUE(m.error().Text().starts_with("parse error at line")) << m.error().Text();
  }
  // The key is unknown to the readers, yet the number still fails: the parser converts it before
  // any reader sees a name.
  auto overflow = Decode(R"({"schema": 1e400})");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().Text(), "number overflow parsing '1e400'");
}

}  // namespace
}  // namespace zelctl::releases::manifest
