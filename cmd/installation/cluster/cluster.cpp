/*
 * Builds the parent command for cluster work and defines the flags that its subcommands inherit.
 * The flags are only declared here; connect later reads them by name into its options record, so
 * both sides use the same name constants.
 */
#include "cmd/installation/cluster/cluster.hpp"

#include "cmd/installation/cluster/connect.hpp"

namespace zelctl::cmd::installation::cluster {

namespace cli = platform::cli;

namespace {

// The group's flags, shared by every command below it.
struct persistentFlag {
  const char* name;
  const char* usage;
};

// The names come from connect.hpp, where prepare reads them back; a flag removed here makes that
// read fail.
constexpr persistentFlag kPersistentFlags[] = {
    {kKubeconfigFlag, "The path to the kubeConfig file to be used for connecting to the cluster."},
    {kKubeconfigContextFlag, "The name of the kubeConfig context to be used for connecting to the cluster."},
    {kOwningTeamFlag, "Team that will be set as owner of the cluster resource. Team can be passed as a name or an ID."},
};

}  // namespace

std::shared_ptr<cli::Command> GetClusterCmd(const cli::Group& group) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "cluster";
  cmd->Aliases = {"kubernetes-clusters", "cluster", "clusters", "kubernetes", "k8s"};
  cmd->Short = "Manage Kubernetes clusters resources in Zelkor Control Plane";
  cmd->Long = "Commands to manage Kubernetes clusters resources in Zelkor Control Plane";
  cmd->Example =
      "    To connect a Kubernetes cluster to Zelkor Control Plane, run:\n"
      "        zelctl installation cluster connect --name my-cluster --api-key xyz";
  cmd->SilenceUsage = true;
  cmd->GroupID = group.ID;

  cli::FlagSet& flags = cmd->PersistentFlags();
  for (const persistentFlag& flag : kPersistentFlags) {
    // The default is empty on purpose of the readers: connect takes an empty kubeconfig or context
    // as not given, and an empty team as missing when prompts are off.
    if (flags.Lookup(flag.name) == nullptr) flags.String(flag.name, "", flag.usage);
  }
  // connectClusterCmd puts itself in the group with this ID, so the group has to be defined on
  // this command.
  cmd->AddGroup(kClusterGroupID, "Cluster:");
  cmd->AddCommand(connectClusterCmd());
  return cmd;
}

}  // namespace zelctl::cmd::installation::cluster
