/*
 * Checks the shape of RandHex results and that repeated calls differ.
 */
#include "pkg/rand/rand.hpp"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelctl::rand {
namespace {

TEST(RandHexTest, SixteenLowerCaseHexDigitsDifferentEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string s = RandHex();
    EXPECT_THAT(s, ::testing::MatchesRegex("[0-9a-f]{16}"));
    seen.insert(s);
  }
  // The set drops duplicates, so 64 entries mean no value repeated.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace zelctl::rand
