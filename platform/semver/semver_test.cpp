/*
 * Table-driven tests of both kinds of version: the strict functions on texts, then Version's
 * parse, errors and order. A table row holds an input and the text expected back, and the strict
 * table uses an empty text to mean invalid, which checks IsValid and Canonical together. The order
 * of strict versions is checked by position in a list, so a new entry must go where it sorts.
 */
#include "platform/semver/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelctl::platform::semver {
namespace {

struct CanonicalCase {
  std::string in;
  std::string want;  // "" for invalid
};

TEST(SemverStrictTest, ValidityAndCanonicalForm) {
  const CanonicalCase cases[] = {
      {"bad", ""},
      {"", ""},
      {"v", ""},
      {"1.2.3", ""},  // the "v" is required
      {"V1.2.3", ""},
      {"v1-pre", ""},  // short forms carry no pre-release or build
      {"v1+meta", ""},
      {"v1.2-pre", ""},
      {"v1.2+meta", ""},
      {"v01.2.3", ""},
      {"v1.02.3", ""},
      {"v1.2.03", ""},
      {"v1.2.3-01", ""},  // numeric identifiers without leading zeros
      {"v1.2.3-", ""},
      {"v1.2.3-a..b", ""},
      {"v1.2.3-a_b", ""},
      {"v1.2.3+", ""},
      {"v1.2.3+a..b", ""},
      {"v1.2.3.4", ""},
      {"v1.2.3 ", ""},
      {"v1", "v1.0.0"},
      {"v1.0", "v1.0.0"},
      {"v1.2", "v1.2.0"},
      {"v0.0.0", "v0.0.0"},
      {"v1.2.3", "v1.2.3"},
      {"v1.2.3-0", "v1.2.3-0"},
      {"v1.2.3-456-789", "v1.2.3-456-789"},
      {"v1.2.3-pre.1", "v1.2.3-pre.1"},
      {"v1.2.3-pre+meta", "v1.2.3-pre"},
      {"v1.2.3+meta", "v1.2.3"},
      {"v1.2.3+01.x-y", "v1.2.3"},  // build identifiers may have leading zeros
      {"v1.15.0+build.7", "v1.15.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Canonical(c.in), c.want) << c.in;
    EXPECT_EQ(IsValid(c.in), !c.want.empty()) << c.in;
  }
}

TEST(SemverStrictTest, OrderInvalidLowest) {
  // Ascending groups; the members of a group compare equal.
  const std::vector<std::vector<std::string>> groups = {
      {"bad", "", "latest", "1.2.3", "v1.2-pre"},
      {"v0.12.0-alpha.0"},
      {"v0.12.0"},
      {"v1.0.0-alpha"},
      {"v1.0.0-alpha.1"},
      {"v1.0.0-alpha.beta"},
      {"v1.0.0-beta"},
      {"v1.0.0-beta.2"},
      {"v1.0.0-beta.11"},
      {"v1.0.0-rc.1"},
      {"v1", "v1.0", "v1.0.0", "v1.0.0+build"},
      {"v1.2", "v1.2.0"},
      {"v1.2.3-456"},
      {"v1.2.3-456.789"},
      {"v1.2.3-456-789"},
      {"v1.2.3-456a"},
      {"v1.2.3-pre", "v1.2.3-pre+meta"},
      {"v1.2.3-pre.1"},
      {"v1.2.3-zzz"},
      {"v1.2.3", "v1.2.3+meta", "v1.2.3+meta-pre.sha.256a"},
      {"v1.9.0"},
      {"v1.10.0"},
      {"v10.0.0"},
      {"v99999999999999999999999.0.0"},
  };
  // Takes every ordered pair of groups, a group with itself included, so each comparison is
  // checked in both directions and the members of a group against one another.
  for (size_t i = 0; i < groups.size(); ++i) {
    for (size_t j = 0; j < groups.size(); ++j) {
      // Position stands for precedence: "v0.12.0-alpha.0" in group 1 against "v0.12.0" in group 2
      // must give -1.
      int want = i < j ? -1 : (i > j ? 1 : 0);
      for (const auto& a : groups[i]) {
        for (const auto& b : groups[j]) EXPECT_EQ(Compare(a, b), want) << a << " vs " << b;
      }
    }
  }
}

// want has all three numbers and no "v", even where in lacks some: "v1.2" gives "1.2.0".
struct ParseCase {
  std::string in;
  std::string want;  // String() of the result
};

TEST(SemverVersionTest, LenientParse) {
  const ParseCase cases[] = {
      {"1.14.1", "1.14.1"},
      {"v1.15.0", "1.15.0"},
      {"1", "1.0.0"},
      {"v1.2", "1.2.0"},
      {"1.2-beta", "1.2.0-beta"},
      {"1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5"},
      {"1.0.0+meta", "1.0.0+meta"},
      {"01.02.03", "1.2.3"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& c : cases) {
    auto v = Version::Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ(v->String(), c.want) << c.in;
  }
  // String() shows the parts joined; here each is read through its own accessor.
  auto v = Version::Parse("v2.3.4-rc.1+b");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Major(), 2u);
  EXPECT_EQ(v->Minor(), 3u);
  EXPECT_EQ(v->Patch(), 4u);
  EXPECT_EQ(v->Prerelease(), "rc.1");
  EXPECT_EQ(v->Metadata(), "b");
}

TEST(SemverVersionTest, LenientParseErrors) {
  // The last text holds a number one above the largest that fits 64 bits, which LenientParse
  // accepts.
  for (const char* bad :
       {"", "latest", "release-5", "V1.2.3", "vv1", " 1.2.3", "1.2.3.4", "1.2.", "1..2", "1.2.3-",
        "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", "18446744073709551616.0.0"}) {
    auto v = Version::Parse(bad);
    ASSERT_FALSE(v.has_value()) << bad;
    EXPECT_TRUE(v.error().Is(ErrInvalidSemVer())) << bad;
    EXPECT_EQ(v.error().Text(), "Invalid Semantic Version");
  }
  // Well formed but for the zero in front, so it gets the other error.
  auto v = Version::Parse("1.2.3-01");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Text(), "Version segment starts with 0");
}

TEST(SemverVersionTest, Precedence) {
  // Dereferences without a check, so it is for valid texts only.
  auto p = [](const char* s) { return *Version::Parse(s); };
  EXPECT_TRUE(p("1.2.3").LessThan(p("1.2.4")));
  EXPECT_TRUE(p("1.10.0").GreaterThan(p("1.9.0")));
  EXPECT_TRUE(p("1.0.0-rc.1").LessThan(p("1.0.0")));
  // Numeric identifiers compare as numbers; as text, "10" would sort below "9".
  EXPECT_TRUE(p("2.0.0-alpha.10").GreaterThan(p("2.0.0-alpha.9")));
  EXPECT_TRUE(p("2.0.0-alpha").LessThan(p("2.0.0-alpha.1")));
  EXPECT_TRUE(p("2.0.0-1").LessThan(p("2.0.0-a")));
  EXPECT_TRUE(p("1.0.0+a").Equal(p("v1.0.0+b")));
  EXPECT_TRUE(p("1.15").GreaterThan(p("1.14.1")));
  EXPECT_EQ(Version(), p("0.0.0"));
  // The patch decides before the pre-release is looked at, so even 0.0.1-0 is above 0.0.0.
  EXPECT_LT(Version(), p("0.0.1-0"));
}

}  // namespace
}  // namespace zelctl::platform::semver
