/*
 * Keeps the run context on a command and reads it back, with the background context when ContextAs
 * gives null.
 */
#include "cmd/runctx/runctx.hpp"

namespace zelctl::cmd {

platform::context::Context RunContext(const platform::cli::Command& cmd) {
  if (const auto* ctx = cmd.ContextAs<platform::context::Context>()) return *ctx;
  return platform::context::Background();
}

void SetRunContext(platform::cli::Command& cmd, platform::context::Context ctx) {
  cmd.SetContext(std::move(ctx));
}

}  // namespace zelctl::cmd
