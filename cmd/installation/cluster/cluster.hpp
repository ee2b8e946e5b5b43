#pragma once

#include <memory>

#include "platform/cli/cli.hpp"

// The `cluster` command group under `installation`: connecting Kubernetes
// clusters to the Zelkor Control Plane.
namespace zelctl::cmd::installation::cluster {

// The `cluster` command in the given help group of its parent (the group
// must be added to the parent), with its persistent flags, its own help
// group and the `connect` command.
std::shared_ptr<platform::cli::Command> GetClusterCmd(const platform::cli::Group& group);

}  // namespace zelctl::cmd::installation::cluster
