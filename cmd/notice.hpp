#pragma once

#include "platform/cli/cli.hpp"

namespace zelctl::cmd {

// The help function of the whole tree: standard's help, then, when the
// release store knows a release newer than this program, a notice on the
// command's error output. The store is asked through a client with a total
// time-out of 3 seconds; every failure of the question is silent.
platform::cli::HelpFn HelpWithNewerVersionNotice(platform::cli::HelpFn standard);

}  // namespace zelctl::cmd
