/*
 * Covers both branches of ValidateAPITokenFlag: the empty key, and keys handed on to the format
 * check.
 */
#include "cmd/common/common.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pkg/settings/settings.hpp"
#include "pkg/accounts/tokens/tokens.hpp"

namespace zelctl::cmd::common {
namespace {

TEST(ValidateAPITokenFlagTest, EmptyKeyNamesTheFlagAndTheDocumentation) {
  auto res = ValidateAPITokenFlag("");
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Text(), "no --api-key key was passed as an argument, check " +
                                    std::string(settings::ApiKeyDocsUrl()) +
                                    " for more information");
  // The empty key is refused before the format check, so the tokens package's own error for a
  // missing token must not appear.
  EXPECT_FALSE(res.error().Is(tokens::ErrMissingToken()));
}

TEST(ValidateAPITokenFlagTest, OtherKeysAreCheckedForTheirForm) {
  // A key in UUID form passes; three letters do not.
  EXPECT_TRUE(ValidateAPITokenFlag("0f8b5a2c-1d3e-4f5a-9b7c-2e4d6f8a0b1c").has_value());
  auto res = ValidateAPITokenFlag("xyz");
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(tokens::ErrInvalidToken()));
}

}  // namespace
}  // namespace zelctl::cmd::common
