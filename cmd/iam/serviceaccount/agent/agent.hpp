#pragma once

#include <memory>

#include "cmd/iam/serviceaccount/create/create.hpp"
#include "platform/cli/cli.hpp"

// Service accounts for the Zelkor Kubernetes Agent.
namespace zelctl::cmd::iam::serviceaccount::agent {

// What sets the commands of this kind apart.
const create::Kind& AgentKind();

// The `agent` group command in help group group, with its `create` command.
std::shared_ptr<platform::cli::Command> GetAgentCmd(const platform::cli::Group& group);

}  // namespace zelctl::cmd::iam::serviceaccount::agent
