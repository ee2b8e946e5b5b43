#pragma once

#include <memory>

#include "platform/cli/cli.hpp"

namespace zelctl::cmd::update {

// `update`: replaces the installed zelctl with the latest release, asking
// first unless --no-prompts is set. Its pre-run step fails when the
// executable's directory does not take new files.
std::shared_ptr<platform::cli::Command> GetUpdateBinaryCmd();

// Whether the current user may create files beside the running executable:
// a probe file ".test" is created there (never over an existing one) and
// removed. Only a refusal for lack of permission, or a failed close, says
// no; any other failure (the name already taken, say) says yes.
bool ensureCurrentUserPermission();

}  // namespace zelctl::cmd::update
