/*
 * Builds the `version` command, whose whole run is one info record: the version text, sent to the
 * logger kept in the command's run context. Nothing in the run can return an error.
 */
#include "cmd/version/version.hpp"

#include "cmd/runctx/runctx.hpp"
#include "internal/logging/logging.hpp"
#include "pkg/version/version.hpp"

namespace zelctl::cmd::version {

std::shared_ptr<platform::cli::Command> GetVersionCmd() {
  auto cmd = std::make_shared<platform::cli::Command>();
  cmd->Use = "version";
  cmd->Short = "Prints the zelctl version and build information.";
  cmd->SilenceUsage = true;
  cmd->RunE = [](platform::cli::Command& self, const std::vector<std::string>&) -> platform::errors::Result<void> {
    logging::LoggerFromContext(RunContext(self))->Info(zelctl::version::Info());
    return {};
  };
  return cmd;
}

}  // namespace zelctl::cmd::version
