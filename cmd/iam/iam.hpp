#pragma once

#include <memory>

#include "platform/cli/cli.hpp"

// The `iam` command group: identity and access resources of the control plane.
namespace zelctl::cmd::iam {

// The `iam` command in help group group, with `service-accounts` below it.
std::shared_ptr<platform::cli::Command> GetIAM(const platform::cli::Group& group);

}  // namespace zelctl::cmd::iam
