/*
 * Builds the apply and delete commands, which both end in applySet and differ in the release set
 * they give it. Apply turns its options into a state, the state into a release set, and hands that
 * to the Helmfile applier. Delete skips these steps and hands over an empty set. An error while
 * the set is being made ends the run before the applier is called.
 */
#include <memory>

#include "cmd/components/generator.hpp"
#include "cmd/components/kubernetes.hpp"
#include "cmd/runctx/runctx.hpp"
#include "pkg/helmfile/applier.hpp"

namespace zelctl::cmd::components {

namespace cli = platform::cli;
namespace errors = platform::errors;

namespace {

// The kubeconfig flags of apply and delete, held beside the generator options.
struct ClusterFlags {
  // Both stay empty when their flags are not given and are passed to the applier as they are.
  std::string kubeconfig;
  std::string kubeContext;
};

// Help lists them by name under delete; apply's generator flags turn the
// sorting off, so there they come first, in this order.
void addClusterFlags(cli::Command& cmd, ClusterFlags& flags) {
  // The flag set keeps the address of the field, so the record must outlive the command's parsing.
  cmd.Flags().StringVar(&flags.kubeconfig, "kubeconfig", "", "Path to the kubeconfig file to use for CLI requests.");
  cmd.Flags().StringVar(&flags.kubeContext, "kube-context", "", "The name of the kubeconfig context to use");
}

// Takes the set by value and moves it into the applier. The context comes from the command being
// run, not from the one given when the command was built, and the applier is handed the error
// stream rather than standard output.
errors::Result<void> applySet(cli::Command& cmd, const ClusterFlags& flags, helmfile::ReleaseSet set) {
  helmfile::ApplyResult result = helmfile::ApplyZelkorComponentsFromHelmFile(
      RunContext(cmd), cmd.ErrOrStderr(), std::move(set),
      {helmfile::IsCLI(), helmfile::Kubeconfig(flags.kubeconfig), helmfile::KubeContext(flags.kubeContext)});
  return result.Status;
}

}  // namespace

std::shared_ptr<cli::Command> applyCommand(const platform::context::Context& ctx, const std::string& groupId) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "apply";
  cmd->Aliases = {"install"};
  cmd->Short = "Apply Zelkor components into a Kubernetes cluster";
  cmd->Long =
      "Apply the specified Zelkor components into a Kubernetes cluster.\n\n"
      "This command applies the components specified by provided flags and value files into a Kubernetes cluster.\n"
      "Any previously applied components not specified in the current run are removed.";
  cmd->Example =
      "    Apply only cert-manager OSS:\n"
      "      zelctl c k apply --cert-manager --install-open-source\n\n"
      "    Remove the previously applied cert-manager OSS and install the plus cert-manager together with the "
      "Zelkor Enhanced Issuer:\n"
      "      zelctl c k apply --cert-manager --zelkor-enhanced-issuer";
  cmd->GroupID = groupId;
  cmd->SilenceUsage = true;

  // The flags point into these records, which live as long as the command.
  auto flags = std::make_shared<ClusterFlags>();
  addClusterFlags(*cmd, *flags);
  // This also sets the command's PreRunE, so assigning another one afterwards would drop the
  // post-processing of the options.
  auto options = bindGeneratorOptions(ctx, *cmd);
  // Capturing both shared pointers by value is what keeps the records alive for the flags that
  // point into them.
  cmd->RunE = [options, flags](cli::Command& self, const std::vector<std::string>&) -> errors::Result<void> {
    auto state = stateOrHelp(self, *options);
    if (!state) return errors::Unexpected(state.error());
    // Reached only with a valid state; the release set can still fail to be made, and then nothing
    // is applied.
    auto set = state->MakeReleaseSpec();
    if (!set) return errors::Unexpected(set.error());
    return applySet(self, *flags, std::move(*set));
  };
  return cmd;
}

std::shared_ptr<cli::Command> deleteCommand(const platform::context::Context& /*ctx*/, const std::string& groupId) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "delete";
  cmd->Short = "Delete all applied Zelkor components from a Kubernetes cluster";
  cmd->Example =
      "    Delete all components previously applied using 'zelctl c k apply':\n"
      "      zelctl c k delete";
  cmd->GroupID = groupId;
  cmd->SilenceUsage = true;

  auto flags = std::make_shared<ClusterFlags>();
  addClusterFlags(*cmd, *flags);
  // An empty set: every release of the owner goes.
  cmd->RunE = [flags](cli::Command& self, const std::vector<std::string>&) -> errors::Result<void> {
    // The command has no generator flags, so there is no state to build and no help on an empty
    // request: here the empty set is the request itself.
    return applySet(self, *flags, helmfile::ReleaseSet{});
  };
  return cmd;
}

}  // namespace zelctl::cmd::components
