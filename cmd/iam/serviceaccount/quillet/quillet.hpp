#pragma once

#include <memory>

#include "cmd/iam/serviceaccount/create/create.hpp"
#include "platform/cli/cli.hpp"

// Service accounts for Zelkor Quillet.
namespace zelctl::cmd::iam::serviceaccount::quillet {

// What sets the commands of this kind apart.
const create::Kind& QuilletKind();

// The `quillet` group command in help group group, with its `create` command.
std::shared_ptr<platform::cli::Command> GetQuilletCmd(const platform::cli::Group& group);

}  // namespace zelctl::cmd::iam::serviceaccount::quillet
