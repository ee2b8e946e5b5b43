#include "internal/groups/errs/errs.hpp"

#include <gtest/gtest.h>

namespace zelctl::errs {
namespace {

TEST(ErrsTest, TextsAndIdentity) {
  EXPECT_EQ(ErrCurrentUser.Text(), "could not determine the current user information, please try again");
  EXPECT_EQ(ErrOwningTeam.Text(),
            "cannot determine the owner team. Use the --owning-team flag to specify an identifier");
  // Recognised through an annotation, and not mistaken for each other.
  const auto wrapped = platform::errors::Wrap("fetching the owning team", ErrOwningTeam);
  EXPECT_TRUE(wrapped.Is(ErrOwningTeam));
  EXPECT_FALSE(wrapped.Is(ErrCurrentUser));
}

}  // namespace
}  // namespace zelctl::errs
