#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cli/cli.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::cmd {

// Builds the tree and runs the command line (without the program name).
// Returns the process exit status: 0 on success, 1 on any error, which has
// been logged once at error level.
[[nodiscard]] int Execute(const platform::context::Context& ctx, const std::vector<std::string>& args);

// Whether out's reader went away (`| head`) so that the process is to end
// quietly by SIGPIPE, as other programs at the head of a pipe do, rather
// than tell an error: not when SIGPIPE was ignored at start.
bool EndsByBrokenPipe(const std::ostream& out);

// The same over a root that GetRootCmd built (test programs replace a
// command in it first).
[[nodiscard]] int ExecuteRoot(const platform::context::Context& ctx, platform::cli::Command& root,
                              const std::vector<std::string>& args);

// The root with every command group attached and the global flags filled
// from the environment and .env. Fails only when a group cannot be built.
platform::errors::Result<std::shared_ptr<platform::cli::Command>> GetRootCmd(
    const platform::context::Context& ctx);

}  // namespace zelctl::cmd
