/*
 * Runs decodeHelmReleases on listings held in strings, so no helm binary is needed. Accepted
 * listings are compared by field, with times checked against utc(); refused ones are compared by
 * their whole message, so a change of wording, line or column fails here. The tests at the edges
 * of the clock rely on a system_clock that counts nanoseconds in 64 bits.
 */
#include <gtest/gtest.h>

#include "pkg/helmfile/applier.hpp"

namespace zelctl::helmfile {
namespace {

using std::chrono::system_clock;

// Builds the expected time without the decoder's own parsing. tm counts years from 1900 and months
// from 0, and timegm reads the fields as UTC, where mktime would depend on the machine's time
// zone.
system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return system_clock::from_time_t(::timegm(&tm));
}

TEST(HelmListingTest, DecodesEntriesInOrder) {
  auto got = decodeHelmReleases(R"([
    {"name":"cert-manager","namespace":"zelkor","revision":"3","updated":"2023-03-05 14:07:09.5 +0100 CET",
     "status":"deployed","chart":"cert-manager-v1.15.3","app_version":"v1.15.3","extra":1},
    {"name":"trust-manager","namespace":"other","revision":"1","updated":"2024-01-02 03:04:05 +0000 +0000",
     "status":"failed","chart":"trust-manager-v0.12.0","app_version":"v0.12.0"},
    {"name":"bare","namespace":"ns"}
  ])");
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->size(), 3u);
  const HelmRelease& first = (*got)[0];
  EXPECT_EQ(first.Name, "cert-manager");
  EXPECT_EQ(first.Namespace, "zelkor");
  EXPECT_EQ(first.Chart, "cert-manager-v1.15.3");
  EXPECT_EQ(first.Status, "deployed");
  EXPECT_EQ(first.AppVersion, "v1.15.3");
  EXPECT_EQ(first.Revision, "3");
  // 14:07:09.5 at +0100 is 13:07:09.5 in UTC. The fraction "5" is padded to nine digits, 500000000
  // nanoseconds, which is the 500 milliseconds added here.
  EXPECT_EQ(first.Updated, utc(2023, 3, 5, 13, 7, 9) + std::chrono::milliseconds(500));
  // This entry repeats the numeric offset where the first has a zone abbreviation; both forms are
  // accepted.
  EXPECT_EQ((*got)[1].Updated, utc(2024, 1, 2, 3, 4, 5));
  // An entry without "updated" is no error and keeps the clock's epoch.
  EXPECT_EQ((*got)[2].Updated, system_clock::time_point{});
}

// Every kind of bad listing is told the same way: what is wrong, in a
// sentence, and where it stands.
TEST(HelmListingTest, RejectsWhatIsNotAListing) {
  struct Case {
    std::string listing;
    std::string want;
  };
  // The column is that of the value's opening quote: in [{"updated":"... the key takes columns 3
  // to 11 and the colon 12, so the value stands at 13.
  auto notATime = [](const std::string& found, int column) {
    return "expected a time like \"2006-01-02 15:04:05.999999999 -0700 MST\" for \"updated\", found \"" + found +
           "\" at line 1, column " + std::to_string(column);
  };
  const Case cases[] = {
      {"not json", "invalid character 'o' at line 1, column 2"},
      {"[1,\n  x]", "invalid character 'x' at line 2, column 3"},
      {"[{\"name\": \"é\" ü}]", "invalid character 'ü' at line 1, column 15"},
      {"[\"a\tb\"]", "invalid character '\\t' at line 1, column 4"},
      {"[\"\xff\"]", "invalid character '\\xff' at line 1, column 3"},
      {"[{\"name\":\"x\"}", "unexpected end of JSON input at line 1, column 14"},
      {"", "unexpected end of JSON input at line 1, column 1"},
      {"[1e999]", "number 1e999 out of range at line 1, column 2"},
      {"{}", "expected a list of releases, found an object at line 1, column 1"},
      {"\n  null", "expected a list of releases, found null at line 2, column 3"},
      {"[{}, 1]", "expected a release, found a number at line 1, column 6"},
      {"[\n  {\"name\": \"x\"},\n  [\"y\"]\n]", "expected a release, found a list at line 3, column 3"},
      {R"([{"name": 5}])", "expected a text for \"name\", found a number at line 1, column 11"},
      {R"([{"chart": "c"}, {"status": "s", "revision": 3}])",
       "expected a text for \"revision\", found a number at line 1, column 46"},
      {R"([{"name": "a", "name": true}])", "expected a text for \"name\", found a boolean at line 1, column 24"},
      {R"([{"n\u0061me": {}}])", "expected a text for \"name\", found an object at line 1, column 16"},
      {R"([{"name":"x","updated":"2023-03-05T14:07:09Z"}])", notATime("2023-03-05T14:07:09Z", 24)},
      {R"([{"updated":"2023-13-05 14:07:09 +0100 CET"}])", notATime("2023-13-05 14:07:09 +0100 CET", 13)},
      {R"([{"updated":"2023-02-30 14:07:09 +0100 CET"}])", notATime("2023-02-30 14:07:09 +0100 CET", 13)},
      {R"([{"updated":"2023-03-05 24:07:09 +0100 CET"}])", notATime("2023-03-05 24:07:09 +0100 CET", 13)},
      // Outside the years the clock can count (1677 to 2262).
      {R"([{"updated":"1011-03-05 14:07:09.5 +0100 CET"}])", notATime("1011-03-05 14:07:09.5 +0100 CET", 13)},
      {R"([{"updated":"2262-04-11 23:47:16 +0000 UTC"}])", notATime("2262-04-11 23:47:16 +0000 UTC", 13)},
      {R"([{"updated":"1677-09-21 00:12:43 +0000 UTC"}])", notATime("1677-09-21 00:12:43 +0000 UTC", 13)},
  };
  for (const Case& c : cases) {
    auto got = decodeHelmReleases(c.listing);
    // Ends the whole test at the first listing that is wrongly accepted, because reading error()
    // needs a failed result; the cases after it do not run.
    ASSERT_FALSE(got.has_value()) << c.listing;
    EXPECT_EQ(got.error().Text(), c.want) << c.listing;
  }
}

// The first and last whole seconds the clock counts are kept to the
// nanosecond; the offset is applied before the range is checked.
TEST(HelmListingTest, TimesAtTheEdgesOfTheClock) {
  // The clock ends within 23:47:16, so 23:47:15 is the last second that has room for any fraction;
  // likewise it begins within 00:12:43, which makes 00:12:44 the first whole one. The third entry
  // reads 00:47:15 on the next day, past the end, but its +0100 offset brings it back to 23:47:15
  // UTC.
  auto got = decodeHelmReleases(R"([{"updated":"1677-09-21 00:12:44 +0000 UTC"},
    {"updated":"2262-04-11 23:47:15.999999999 +0000 UTC"}, {"updated":"2262-04-12 00:47:15 +0100 CET"}])");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].Updated, utc(1677, 9, 21, 0, 12, 44));
  EXPECT_EQ((*got)[1].Updated, utc(2262, 4, 11, 23, 47, 15) + std::chrono::nanoseconds(999999999));
  EXPECT_EQ((*got)[2].Updated, utc(2262, 4, 11, 23, 47, 15));
}

TEST(HelmListingTest, NullMembersAreEmpty) {
  // The leading bytes are a UTF-8 byte order mark, which must not make the listing invalid. A null
  // member counts as absent: texts stay empty and the time stays at the epoch.
  auto got = decodeHelmReleases("\xEF\xBB\xBF[{\"name\": \"a\", \"namespace\": null, \"updated\": null}]");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Name, "a");
  EXPECT_EQ((*got)[0].Namespace, "");
  EXPECT_EQ((*got)[0].Updated, system_clock::time_point{});
}

}  // namespace
}  // namespace zelctl::helmfile
