#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/helmfile/applier.hpp"

namespace zelctl::helmfile {
namespace {

using std::chrono::system_clock;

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
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->size(), 3u);
  const HelmRelease& first = (*got)[0];
  EXPECT_EQ(first.Name, "cert-manager");
  EXPECT_EQ(first.Namespace, "zelkor");
  EXPECT_EQ(first.Chart, "cert-manager-v1.15.3");
  EXPECT_EQ(first.Status, "deployed");
  EXPECT_EQ(first.AppVersion, "v1.15.3");
  EXPECT_EQ(first.Revision, "3");
  EXPECT_EQ(first.Updated, utc(2023, 3, 5, 13, 7, 9) + std::chrono::milliseconds(500));
  EXPECT_EQ((*got)[1].Updated, utc(2024, 1, 2, 3, 4, 5));
  EXPECT_EQ((*got)[2].Updated, system_clock::time_point{});
}

TEST(HelmListingTest, RejectsWhatIsNotAListing) {
  for (const char* listing : {
           "not json",
           "{}",
           R"([{"name":"x","updated":"2023-03-05T14:07:09Z"}])",
           R"([{"name":"x","updated":"2023-13-05 14:07:09 +0100 CET"}])",
           R"([{"name":"x","updated":"2023-02-30 14:07:09 +0100 CET"}])",
           R"([{"name":"x","updated":"2023-03-05 24:07:09 +0100 CET"}])",
           R"([{"name":5}])",
           "[1]",
       }) {
    auto got = decodeHelmReleases(listing);
    EXPECT_FALSE(got.has_value()) << listing;
  }
  auto got = decodeHelmReleases(R"([{"name":"x","updated":"2023-03-05T14:07:09Z"}])");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().Text(), ::testing::HasSubstr("parsing time \"2023-03-05T14:07:09Z\""));
}

}  // namespace
}  // namespace zelctl::helmfile
