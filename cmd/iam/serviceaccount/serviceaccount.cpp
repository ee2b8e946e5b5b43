/*
 * Builds the command tree for service accounts. One parent command gets its texts, then a help
 * group of its own, and then its subcommands in a fixed order: the four account kinds, followed by
 * delete, show and list. The caller's group places the parent in the help above it, while the
 * local group is handed down to the four kinds.
 */
#include "cmd/iam/serviceaccount/serviceaccount.hpp"

#include "cmd/iam/serviceaccount/agent/agent.hpp"
#include "cmd/iam/serviceaccount/commands.hpp"
#include "cmd/iam/serviceaccount/custom/custom.hpp"
#include "cmd/iam/serviceaccount/quillet/quillet.hpp"
#include "cmd/iam/serviceaccount/registry/registry.hpp"

namespace zelctl::cmd::iam::serviceaccount {

namespace cli = platform::cli;

std::shared_ptr<cli::Command> GetServiceAccount(const cli::Group& group) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "service-accounts";
  cmd->Aliases = {"sa", "service-accounts", "service-account"};
  cmd->Short = "Create and manipulate service accounts in Zelkor Control Plane.";
  cmd->Long =
      "Manage service accounts in Zelkor Control Plane to authenticate\n"
      "non-user accounts like applications and services to your Zelkor tenant.";
  cmd->Example = registry::kFirstExample;
  cmd->GroupID = group.ID;
  cmd->SilenceUsage = true;
  // Not the group passed in: that one belongs to the command above, this one sorts the commands
  // below.
  const cli::Group own{"service-accounts", "Service Accounts:"};
  cmd->AddGroup(own);
  cmd->AddCommand(registry::GetRegistryCmd(own));
  cmd->AddCommand(agent::GetAgentCmd(own));
  cmd->AddCommand(quillet::GetQuilletCmd(own));
  cmd->AddCommand(custom::GetCmd(own));
  cmd->AddCommand(deleteCmd());
  cmd->AddCommand(showCmd());
  cmd->AddCommand(listCmd());
  return cmd;
}

}  // namespace zelctl::cmd::iam::serviceaccount
