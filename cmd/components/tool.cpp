/*
 * Takes the root command of the embedded Helmfile engine and reshapes it into this program's
 * `tool` command. embeddedHelmfileCommand wraps the engine's pre-run, replaces help texts, hides
 * the children outside a short list and puts engineVersionCommand in the place of the engine's
 * `version`. The options object made at the start is shared by the engine and the wrapped pre-run,
 * which is how an interrupt of this program gets to the engine.
 */
#include <set>

#include "cmd/components/kubernetes.hpp"
#include "cmd/runctx/runctx.hpp"
#include "internal/logging/logging.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/helmfile/command.hpp"
#include "platform/helmfile/engine.hpp"

namespace zelctl::cmd::components {

namespace cli = platform::cli;
namespace errors = platform::errors;
namespace engine = platform::helmfile;

namespace {

// Hidden is set here directly, as the mark made while walking the engine's children lands on the
// `version` command that this one replaces.
std::shared_ptr<cli::Command> engineVersionCommand() {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "version";
  cmd->Hidden = true;
  // The program's logging pre-run does not run under `tool`: this is the
  // start-up logger.
  cmd->RunE = [](cli::Command& self, const std::vector<std::string>&) -> errors::Result<void> {
    auto logger = logging::LoggerFromContext(RunContext(self));
    logger->Info(fmt::format("Version of embedded Helmfile tool: {}", engine::EngineVersion()));
    // Kept in a named string because the views below point into it and must not outlive it.
    const std::string infoText = engine::EngineInfo();
    std::string_view info = infoText;
    // Logs one entry per line. A text of "a", a blank line and "b" gives two entries, as the blank
    // line is dropped. On a last line without a break, find returns npos, so the line takes the
    // rest and the loop ends.
    while (!info.empty()) {
      std::size_t nl = info.find('\n');
      std::string_view line = info.substr(0, nl);
      info = nl == std::string_view::npos ? std::string_view() : info.substr(nl + 1);
      if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
        logger->Info(fmt::format("Helmfile info: {}", line));
      }
    }
    return {};
  };
  return cmd;
}

}  // namespace

errors::Result<std::shared_ptr<cli::Command>> embeddedHelmfileCommand() {
  auto globals = std::make_shared<engine::GlobalOptions>();
  auto root = engine::NewRootCommand(globals);
  if (!root) return errors::Unexpected(root.error());

  cli::Command& tool = **root;
  // An interrupt starts no further helm run; the runs under way finish.
  tool.PersistentPreRunE = [globals, enginePreRun = tool.PersistentPreRunE](
                               cli::Command& cmd, const std::vector<std::string>& args) -> errors::Result<void> {
    // Set before the engine's own pre-run is called, so that hook already finds the stop signal in
    // place.
    globals->stop = RunContext(cmd).Done();
    // enginePreRun is the hook the engine had set, copied into the lambda before the assignment
    // replaced it. It may be empty, and then the pre-run simply succeeds.
    return enginePreRun ? enginePreRun(cmd, args) : errors::Result<void>{};
  };
  tool.Use = "tool";
  tool.Aliases = {"helmfile"};
  tool.Short = "CLI tool for working with and applying generated Zelkor Kubernetes manifests";
  tool.Long =
      "CLI tool for working with and applying generated Zelkor Kubernetes manifests\n\n"
      "This tool is an embedded version of \"Helmfile\", which is an open source\n"
      "tool for specifying and managing lists of Helm charts. It's embedded here to\n"
      "make it simpler to get started working with Zelkor Kubernetes manifests.\n\n"
      "The tool requires setup - you can run \"tool init --force\" to install all\n"
      "dependencies non-interactively.\n\n"
      "The open-source version of Helmfile should be usable to work with generated\n"
      "manifests as well.\n\n"
      "If you have an issue with your generated manifests, please raise issues with\n"
      "Zelkor and not with the Helmfile project unless you believe the issue is\n"
      "specifically in the Helmfile command.\n\n"
      "See also " +
      std::string(settings::HelmfileDocsUrl());

  // Children not named here are marked hidden but are not taken out of the tree for it.
  static const std::set<std::string, std::less<>> kShown = {"diff", "init", "sync", "destroy", "template"};
  for (const auto& child : tool.Commands()) {
    const std::string name = child->Name();
    if (!kShown.contains(name)) child->Hidden = true;
    if (name == "init") {
      child->Short = "Initialize the Zelkor Kubernetes Manifest tool";
      child->Long =
          "Initialize the Zelkor Kubernetes Manifest tool. Performs version checking and\n"
          "downloads and installs Helm and other required plug-ins";
    } else if (name == "version") {
      tool.RemoveCommand(child.get());
      tool.AddCommand(engineVersionCommand());
    }
  }
  return *root;
}

}  // namespace zelctl::cmd::components
