/*
 * Pins the version strings of this build and checks that the User-Agent value is appended to a
 * request, not substituted.
 */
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
  platform::http::Request request;
  request.Header = {{"Accept", "application/json"}, {"user-agent", "other/1.0"}};
  platform::http::Request& same = AddUserAgentRequestHeader(request);
  EXPECT_EQ(&same, &request);
  // Comparing the whole list fixes order and spelling: the lower-case entry keeps its place and
  // its case, and Values below still matches it under "User-Agent".
  EXPECT_EQ(request.Header, (platform::http::Headers{{"Accept", "application/json"},
                                                     {"user-agent", "other/1.0"},
                                                     {"User-Agent", "zelctl-1.14.1-linux/amd64"}}));
  EXPECT_EQ(request.Header.Values("User-Agent"),
            (std::vector<std::string>{"other/1.0", "zelctl-1.14.1-linux/amd64"}));
}

}  // namespace
}  // namespace zelctl::version
