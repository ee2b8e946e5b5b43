#include "pkg/version/version.hpp"

#include <gtest/gtest.h>

namespace zelctl::version {
namespace {

TEST(ProgramVersionTest, BuildVersionAndTarget) {
  EXPECT_EQ(Info(), "1.14.1");
  EXPECT_EQ(SemVer(), platform::semver::Version(1, 14, 1));
  EXPECT_EQ(BuildTarget(), "linux/amd64");
  EXPECT_EQ(UserAgent(), "zelctl-1.14.1-linux/amd64");
}

TEST(ProgramVersionTest, UserAgentIsAddedAfterExistingValues) {
  HeaderList headers = {{"Accept", "application/json"}, {"User-Agent", "other/1.0"}};
  HeaderList& same = AddUserAgentRequestHeader(headers);
  EXPECT_EQ(&same, &headers);
  EXPECT_EQ(headers, (HeaderList{{"Accept", "application/json"},
                                 {"User-Agent", "other/1.0"},
                                 {"User-Agent", "zelctl-1.14.1-linux/amd64"}}));
}

}  // namespace
}  // namespace zelctl::version
