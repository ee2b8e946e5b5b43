/*
 * Builds the `iam` command and hangs the service account commands below it, under a help group of
 * their own.
 */
#include "cmd/iam/iam.hpp"

#include "cmd/iam/serviceaccount/registry/registry.hpp"
#include "cmd/iam/serviceaccount/serviceaccount.hpp"

namespace zelctl::cmd::iam {

namespace cli = platform::cli;

std::shared_ptr<cli::Command> GetIAM(const cli::Group& group) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "iam";
  cmd->Short = "Manage identity resources in Zelkor Control Plane";
  cmd->Long = "Manages identity and access resources in the Zelkor Control Plane, such as service accounts.";
  cmd->Example = serviceaccount::registry::kFirstExample;
  cmd->GroupID = group.ID;
  cmd->SilenceUsage = true;
  // The group passed in places `iam` in its parent's help. This second one heads the commands
  // below `iam`, so it is registered here and handed to the child.
  const cli::Group own{"iam", "IAM commands:"};
  cmd->AddGroup(own);
  cmd->AddCommand(serviceaccount::GetServiceAccount(own));
  return cmd;
}

}  // namespace zelctl::cmd::iam
