/*
 * Runs ValidateFormat over accepted and refused keys and checks which of the two errors a refusal
 * carries. A key is judged by its 36-byte windows, so the refused rows are too short or have a
 * fault in each window, while one good window is enough to accept.
 */
#include "pkg/accounts/tokens/tokens.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelctl::tokens {
namespace {

TEST(TokensValidateFormatTest, Table) {
  struct Case {
    std::string key;
    bool ok;
  };
  // The seven-character group gives 35 bytes, so no window is tried at all; "x " in front makes
  // 37, and both windows tried then fail. With the short key and a space before a full key, the
  // text is 72 bytes and the match is the last window, at offset 36.
  const Case cases[] = {
      {"0f8b5a2c-1d3e-4f5a-9b7c-2e4d6f8a0b1c", true},
      {"token:0f8b5a2c-1d3e-4f5a-9b7c-2e4d6f8a0b1c!!", true},  // the pattern may sit anywhere
      {"________-____-____-____-____________", true},
      {"ABCDEFGH-ijkl-MNOP-qrst-UVWXYZ012345", true},
      {"0f8b5a2-1d3e-4f5a-9b7c-2e4d6f8a0b1c", false},  // first group of seven
      {"x 0f8b5a2-1d3e-4f5a-9b7c-2e4d6f8a0b1c", false},
      {"0f8b5a2-1d3e-4f5a-9b7c-2e4d6f8a0b1c 0f8b5a2c-1d3e-4f5a-9b7c-2e4d6f8a0b1c", true},
      {"0f8b5a2c-1d3e-4f5a-9b7c-2e4d6f8a0b1", false},   // last group of eleven
      {"0f8b5a2c-1d3e-4f5a-9b7c-2e4d6f8a0b1c0", true},  // more word characters after it
      {"0f8b5a2c_1d3e-4f5a-9b7c-2e4d6f8a0b1c", false},
      {"0f8b5a2c-1d3e-4f5a-9b7c-2e4d6f8a0b.c", false},
      {"0f8b5a2c-1d3é-4f5a-9b7c-2e4d6f8a0b1c", false},  // word characters are ASCII
      {"not-a-key", false},
  };
  for (const auto& c : cases) {
    auto res = ValidateFormat(c.key);
    EXPECT_EQ(res.has_value(), c.ok) << c.key;
    // EXPECT_EQ does not stop the test, so the error is read only once res is known to hold one.
    if (!c.ok && !res) {
      EXPECT_TRUE(res.error().Is(ErrInvalidToken())) << c.key;
      EXPECT_EQ(res.error().Text(), "api token is invalid");
    }
  }
}

// Without its own check an empty key would run through no window and come back as ErrInvalidToken;
// this pins the separate error.
TEST(TokensValidateFormatTest, EmptyKeyIsMissing) {
  auto res = ValidateFormat("");
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(ErrMissingToken()));
  EXPECT_EQ(res.error().Text(), "api token is missing");
}

}  // namespace
}  // namespace zelctl::tokens
