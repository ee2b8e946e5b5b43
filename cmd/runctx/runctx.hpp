#pragma once

#include "platform/cli/cli.hpp"
#include "platform/context/context.hpp"

// The command tree carries the run context as an opaque value; these two
// functions are the only place that knows it is a context::Context.
namespace zelctl::cmd {

// The context the command runs under (its own or the nearest ancestor's);
// the background context when none was given.
platform::context::Context RunContext(const platform::cli::Command& cmd);

void SetRunContext(platform::cli::Command& cmd, platform::context::Context ctx);

}  // namespace zelctl::cmd
