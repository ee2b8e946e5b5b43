#pragma once

#include <memory>

#include "cmd/iam/serviceaccount/create/create.hpp"
#include "platform/cli/cli.hpp"

// Service accounts that pull images from the Zelkor OCI registry.
namespace zelctl::cmd::iam::serviceaccount::registry {

// What sets the commands of this kind apart.
const create::Kind& RegistryKind();

// The `registry` group command in help group group, with its `create` command.
std::shared_ptr<platform::cli::Command> GetRegistryCmd(const platform::cli::Group& group);

}  // namespace zelctl::cmd::iam::serviceaccount::registry
