#include "platform/crypto/random.hpp"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelctl::platform::crypto {
namespace {

TEST(RandomHexTest, LowerCaseHexOfTheAskedLengthDifferentEachTime) {
  EXPECT_EQ(RandomHex(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string s = RandomHex(8);
    EXPECT_THAT(s, ::testing::MatchesRegex("[0-9a-f]{16}"));
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(RandomHex(32).size(), 64u);
}

}  // namespace
}  // namespace zelctl::platform::crypto
