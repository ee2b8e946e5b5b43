/*
 * Describes the agent kind of service account as data and leaves the building of its commands to
 * the shared create code. GetAgentCmd passes the record from AgentKind to create::GroupCmd, so the
 * texts, flags and checks of this kind are changed in the record and not in command code.
 */
#include "cmd/iam/serviceaccount/agent/agent.hpp"

#include "cmd/iam/serviceaccount/create/create.hpp"

namespace zelctl::cmd::iam::serviceaccount::agent {

using create::CheckID;
using create::FlagID;

// The record is a function-local static: the first call builds it and later calls return the same
// object, so callers may hold on to the reference. Designated initializers have to follow the
// order in which create::Kind declares its fields. groupExample repeats the first command of
// createExample, so the two have to be changed together. ownerProblem is a pattern with a {} in
// it, not a finished sentence.
const create::Kind& AgentKind() {
  static const create::Kind k{
      .account = create::AccountKind::Agent,
      .name = "agent",
      .aliases = {},
      .shortText = "Manage service accounts for Zelkor Kubernetes Agent",
      .groupTitle = "Agent:",
      .groupExample = "    To create a new service account that can be used by Zelkor Kubernetes Agent, run:\n"
                      "        zelctl iam service-accounts agent create --name sa-agent --api-key xyz",
      .createShort = "Create a service account for Zelkor Kubernetes Agent",
      .createExample =
          "    To create a new service account that can be used by Zelkor Kubernetes Agent, run:\n"
          "        zelctl iam service-accounts agent create --name sa-agent --api-key xyz\n"
          "\n"
          "    To authenticate to Zelkor Control Plane using a service account with 'svcaccount-write' scope, run:\n"
          "        zelctl iam service-accounts agent create \\\n"
          "          --name sa-agent \\\n"
          "          --owning-team team-guid \\\n"
          "          --output-file sa-agent.json \\\n"
          "          --auth.key-file svcaccount-write-credential.json\n"
          "    \n"
          "    To export the service account credential in Kubernetes secret format, run:\n"
          "        zelctl iam service-accounts agent create --output secret --name sa-agent --api-key xyz",
      .failureAnnotation = "could not create the service account for Zelkor Kubernetes Agent",
      .firstLogLine = "Creating a new service account for the Zelkor Kubernetes Agent",
      .flags = {FlagID::Output, FlagID::OutputFile, FlagID::AuthClientID, FlagID::AuthKeyFile, FlagID::AuthKey,
                FlagID::Name, FlagID::OwningTeam, FlagID::Validity},
      .forms = zelkorauthsecret::kFormats,
      .withheld = {},
      .validFormat = nullptr,
      .defaultScopes = {},
      .scopesUsage = "",
      .checks = {CheckID::Owner, CheckID::Name, CheckID::Server, CheckID::Validity, CheckID::OutputFormat,
                 CheckID::APIKey},
      .ownerProblem = "no owning team was selected, use --{}",
      .minValidity = 1,
      .serviceAccountAuth = true,
      .ociRegistry = false,
  };
  return k;
}

// The record passed on has static storage, so it is still there when the returned command runs.
std::shared_ptr<platform::cli::Command> GetAgentCmd(const platform::cli::Group& group) {
  return create::GroupCmd(AgentKind(), group);
}

}  // namespace zelctl::cmd::iam::serviceaccount::agent
