#pragma once

#include <memory>

#include "platform/cli/cli.hpp"

namespace zelctl::cmd::version {

// `version`: logs the program version at info through the command's logger,
// so the text format shows the bare version on standard error.
std::shared_ptr<platform::cli::Command> GetVersionCmd();

}  // namespace zelctl::cmd::version
