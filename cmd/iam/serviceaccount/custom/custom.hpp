#pragma once

#include <memory>

#include "cmd/iam/serviceaccount/create/create.hpp"
#include "platform/cli/cli.hpp"

// Service accounts for custom integrations with the Zelkor Control Plane.
namespace zelctl::cmd::iam::serviceaccount::custom {

// What sets the commands of this kind apart.
const create::Kind& CustomKind();

// The `custom-integration` group command in help group group, with its `create` command.
std::shared_ptr<platform::cli::Command> GetCmd(const platform::cli::Group& group);

}  // namespace zelctl::cmd::iam::serviceaccount::custom
