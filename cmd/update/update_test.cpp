#include "cmd/update/update.hpp"

#include <gtest/gtest.h>

namespace zelctl::cmd::update {
namespace {

// Outside the root the global flags do not exist: the pre-run stops with the
// reason instead of going on with --no-prompts taken as unset.
TEST(UpdateCmdTest, PreRunFailsWhenTheGlobalFlagsCannotBeRead) {
  auto cmd = GetUpdateBinaryCmd();
  auto prepared = cmd->PreRunE(*cmd, {});
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().Text(), "flag accessed but not defined: api-key");
}

}  // namespace
}  // namespace zelctl::cmd::update
