#pragma once

#include <memory>

#include "cmd/iam/serviceaccount/create/create.hpp"
#include "platform/cli/cli.hpp"

// Service accounts that pull images from the Zelkor OCI registry.
namespace zelctl::cmd::iam::serviceaccount::registry {

// The first example of the registry commands; the groups above them show
// it as theirs.
inline constexpr const char* kFirstExample =
    "    To create a new service account with access to the container image of the plus cert-manager, run:\n"
    "        zelctl iam service-accounts registry create --name zelkor-image-pull-secret --scopes "
    "cert-manager-components --api-key xyz";

// What sets the commands of this kind apart.
const create::Kind& RegistryKind();

// The `registry` group command in help group group, with its `create` command.
std::shared_ptr<platform::cli::Command> GetRegistryCmd(const platform::cli::Group& group);

}  // namespace zelctl::cmd::iam::serviceaccount::registry
