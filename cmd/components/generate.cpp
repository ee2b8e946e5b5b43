/*
 * Builds the generate command, which turns the generator's flags into a manifest on the output.
 * The options are filled by parsing, post-processed in the pre-run step, made into a state by
 * stateOrHelp and then rendered as YAML. Nothing reaches a cluster, and the first step that fails
 * returns its error.
 */
#include <memory>
#include <ostream>

#include "cmd/components/generator.hpp"
#include "cmd/components/kubernetes.hpp"

namespace zelctl::cmd::components {

namespace cli = platform::cli;
namespace errors = platform::errors;

std::shared_ptr<cli::Command> manifestGenerateCommand(const platform::context::Context& ctx) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "generate";
  cmd->Aliases = {"gen", "g"};
  cmd->Short = "Generate a Zelkor Kubernetes Manifest";
  cmd->Long =
      "Generate a Zelkor Kubernetes Manifest and print it to STDOUT\n"
      "\n"
      "The generated file can be used as an installation manifest by the Zelkor CLI\n"
      "tool to install components into a Kubernetes cluster, and should ideally be\n"
      "preserved in source control along with other infrastructure-as-code resources.\n"
      "\n"
      "All supported components have flags to mark them for installation as well as\n"
      "for configuring other aspects of how the tool should be installed:\n"
      "\n"
      "- Custom helm chart repository\n"
      "- Custom image registry for inside the cluster\n"
      "- Custom version\n"
      "- Lists of 'values.yaml' files which provide Helm values\n"
      "\n"
      "Dependencies of explicitly requested components are automatically included in the manifest.";
  cmd->Example =
      "    To generate a Zelkor Kubernetes manifest for cert-manager and Zelkor Enhanced Issuer, run:\n"
      "        zelctl components kubernetes manifest generate --cert-manager --zelkor-enhanced-issuer";
  cmd->SilenceUsage = true;

  // Binds the flags and also sets PreRunE on the command; RunE is left for this function to set.
  auto options = bindGeneratorOptions(ctx, *cmd);
  // The captured pointer keeps the options alive for as long as the command can run. Positional
  // arguments are ignored.
  cmd->RunE = [options](cli::Command& self, const std::vector<std::string>&) -> errors::Result<void> {
    // With no component requested, help has already been printed by the time the error returns
    // from here.
    auto state = stateOrHelp(self, *options);
    if (!state) return errors::Unexpected(state.error());
    // The whole text is made before anything is written, so a failure
    // leaves no partial manifest on the output.
    auto manifest = state->YAMLReleaseSpec();
    if (!manifest) return errors::Unexpected(manifest.error());
    self.OutOrStdout() << *manifest << "\n";
    // Pushes out buffered text before the command reports success.
    self.OutOrStdout().flush();
    return {};
  };
  return cmd;
}

}  // namespace zelctl::cmd::components
