/*
 * Builds the `manifest` command and its `print-versions` child. ManifestCommand asks
 * embeddedHelmfileCommand for the `tool` subtree, hands a failure up to its caller, and otherwise
 * fills in the help text and hangs the three children below the new command. The help texts and
 * children are set when the tree is built, while the version list is put together only when
 * `print-versions` runs.
 */
#include <ostream>

#include <nlohmann/json.hpp>

#include "cmd/components/kubernetes.hpp"
#include "pkg/settings/settings.hpp"
#include "pkg/manifestgen/component_name.hpp"
#include "pkg/manifestgen/versions.hpp"

namespace zelctl::cmd::components {

namespace cli = platform::cli;
namespace errors = platform::errors;
namespace manifestgen = zelctl::manifestgen;

errors::Result<std::shared_ptr<cli::Command>> ManifestCommand(const platform::context::Context& ctx,
                                                               const std::string& groupId) {
  // The embedded engine's `tool` command is built first, as only it can fail.
  auto tool = embeddedHelmfileCommand();
  // Leaving here passes on the engine's error unchanged, before a half-built `manifest` command
  // exists.
  if (!tool) return errors::Unexpected(tool.error());

  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "manifest";
  cmd->Aliases = {"m"};
  cmd->Short = "Create and use Zelkor Kubernetes manifests";
  cmd->Long =
      "Create and use Zelkor Kubernetes manifests, which are YAML\n"
      "documents acting as single sources of truth for installing Zelkor components.\n"
      "\n"
      "The generated manifests can be used by the Zelkor CLI tool to install any\n"
      "specified components. These manifests should ideally be preserved in source\n"
      "control along with other infrastructure-as-code resources.\n"
      "\n"
      "See also " +
      std::string(settings::HelmfileDocsUrl());
  cmd->Example =
      "    To generate a Zelkor Kubernetes manifest for cert-manager and Zelkor Enhanced Issuer, run:\n"
      "        zelctl components kubernetes manifest generate --cert-manager --zelkor-enhanced-issuer\n"
      "\n"
      "    To generate and apply a Zelkor Kubernetes manifest for cert-manager, run:\n"
      "        zelctl components kubernetes manifest generate --cert-manager > zelkor-components.yaml\n"
      "        zelctl components kubernetes manifest tool sync --file zelkor-components.yaml\n"
      "\n";
  cmd->GroupID = groupId;

  // Children in this order: generate, print-versions, tool.
  cmd->AddCommand(manifestGenerateCommand(ctx));
  cmd->AddCommand(printVersionsCommand());
  cmd->AddCommand(*tool);

  return cmd;
}

std::shared_ptr<cli::Command> printVersionsCommand() {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "print-versions";
  cmd->Short = "Output a list of all supported components along with their default versions";
  cmd->RunE = [](cli::Command& self, const std::vector<std::string>& /*args*/) -> errors::Result<void> {
    // nlohmann's objects keep their members in ascending key order.
    nlohmann::json versions = nlohmann::json::object();
    // A component without a default version stays in the list with an empty string, so the output
    // names each supported component even when DefaultVersions has no entry for it.
    for (const manifestgen::ComponentName& name : manifestgen::AllComponents()) {
      auto it = manifestgen::DefaultVersions().find(name);
      versions[name.String()] = it != manifestgen::DefaultVersions().end() ? it->second : std::string();
    }
    // The braces give an object and not an array, because nlohmann reads a list of pairs that
    // start with a string as members. For one component "a" at "1.2" the result is {"versions":
    // {"a": "1.2"}}, spread over several lines by the indent of 2.
    nlohmann::json out = {{"versions", versions}};
    self.OutOrStdout() << out.dump(2) << "\n";
    return {};
  };
  return cmd;
}

}  // namespace zelctl::cmd::components
