#pragma once

#include <memory>

#include "platform/cli/cli.hpp"

// The `service-accounts` command group: the four kinds of account with their
// create commands, and delete, describe and list.
namespace zelctl::cmd::iam::serviceaccount {

// The `service-accounts` command in help group group.
std::shared_ptr<platform::cli::Command> GetServiceAccount(const platform::cli::Group& group);

}  // namespace zelctl::cmd::iam::serviceaccount
