/*
 * Assembles the kubernetes command with manifest, apply and delete beneath it. Only building
 * manifest can fail, and its error ends the assembly, so a caller never gets a partial tree.
 */
#include "cmd/components/kubernetes.hpp"

namespace zelctl::cmd::components {

namespace cli = platform::cli;
namespace errors = platform::errors;

cli::Group KubernetesGroup() { return cli::Group{"kubernetes", "Kubernetes Commands:"}; }

// Two groups are in play: groupId places this command in its parent's help, while KubernetesGroup
// gathers its children.
errors::Result<std::shared_ptr<cli::Command>> KubernetesCommand(const platform::context::Context& ctx,
                                                                 const std::string& groupId) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "kubernetes";
  cmd->Aliases = {"k8s", "k", "kube"};
  cmd->Short = "Commands which interact with Kubernetes clusters";
  cmd->Long =
      "Commands which interact with Kubernetes clusters\n"
      "\n"
      "This includes the ability to generate installation manifests which can be\n"
      "applied to a cluster";
  cmd->GroupID = groupId;
  cmd->SilenceUsage = true;
  // The children carry this group's ID, so it must be registered on this command for them to be
  // listed under its title.
  cmd->AddGroup(KubernetesGroup());

  // Children in this order: manifest, apply, delete.
  auto manifest = ManifestCommand(ctx, KubernetesGroup().ID);
  if (!manifest) return errors::Unexpected(manifest.error());
  cmd->AddCommand(*manifest);
  cmd->AddCommand(applyCommand(ctx, KubernetesGroup().ID));
  cmd->AddCommand(deleteCommand(ctx, KubernetesGroup().ID));

  return cmd;
}

}  // namespace zelctl::cmd::components
