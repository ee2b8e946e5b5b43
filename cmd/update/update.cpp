/*
 * Defines the update command, which replaces the running program by the latest release. Its
 * pre-run reads --no-prompts into a shared record and checks that the program's directory can be
 * written, and its run step then picks the silent or the asking update from that record.
 */
#include "cmd/update/update.hpp"

#include <cerrno>

#include "cmd/common/common.hpp"
#include "cmd/runctx/runctx.hpp"
#include "internal/update/update.hpp"
#include "platform/selfreplace/selfreplace.hpp"
#include "platform/term/io.hpp"
#include "platform/text/text.hpp"

namespace zelctl::cmd::update {

namespace cli = platform::cli;
namespace errors = platform::errors;

namespace {

struct updateCommandOptions {
  bool noPrompt = false;

  // Reads the global --no-prompts; when the global flags cannot be read
  // (the command is not in the tree yet) noPrompt is false and the error
  // says why.
  errors::Result<void> prepare(cli::Command& cmd) {
    auto globals = common::ReadGlobalFlags(cmd);
    // Assigned before the error return, so a failed read leaves false and not an earlier value.
    noPrompt = globals && globals->noPrompts;
    if (!globals) return errors::Unexpected(globals.error());
    return {};
  }
};

}  // namespace

bool ensureCurrentUserPermission() {
  auto exe = platform::selfreplace::Executable();
  if (!exe) return false;
  auto mode = platform::selfreplace::FileMode(*exe);
  if (!mode) return false;
  // The probe sits beside the executable: for /opt/bin/zelctl it is /opt/bin/.test. The mask below
  // keeps just the permission bits of the mode.
  const std::string probe = exe->substr(0, exe->rfind('/')) + "/.test";
  auto probed = platform::selfreplace::Probe(probe, *mode & 0777);
  if (probed) return true;
  const auto* failure = probed.error().As<platform::text::PathErrorDetail>();
  if (failure == nullptr || failure->op != "open") return false;  // the close failed
  // Just a refused open counts as missing permission. Another errno, such as ENOSPC, returns true
  // and lets the update go on.
  return failure->errnum != EACCES && failure->errnum != EPERM;
}

std::shared_ptr<cli::Command> GetUpdateBinaryCmd() {
  auto options = std::make_shared<updateCommandOptions>();
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "update [flags]";
  cmd->Short = "Upgrade the Zelkor CLI to the latest available version.";
  cmd->SilenceUsage = true;
  // The global flags cannot be read before the command hangs under the root.
  (void)options->prepare(*cmd);
  cmd->PreRunE = [options](cli::Command& self, const std::vector<std::string>&) -> errors::Result<void> {
    // Reads again now that the command is in the tree and the flags are parsed.
    if (auto prepared = options->prepare(self); !prepared) return prepared;
    if (!ensureCurrentUserPermission()) {
      return errors::Unexpected(
          "current user does not have enough permissions to update the binary, try escalating the permissions");
    }
    return {};
  };
  cmd->RunE = [options](cli::Command& self, const std::vector<std::string>&) -> errors::Result<void> {
    if (options->noPrompt) return zelctl::update::UpdateWithNoPrompts(RunContext(self));
    // Questions go to the error output, so standard output stays free of them.
    return zelctl::update::UpdateWithPrompts(RunContext(self), platform::term::Output(self.ErrOrStderr()),
                                             platform::term::Input(self.InOrStdin()));
  };
  return cmd;
}

}  // namespace zelctl::cmd::update
