#pragma once

#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "internal/groups/iam/serviceaccount/handler/handler.hpp"
#include "platform/cli/cli.hpp"
#include "platform/errors/errors.hpp"

// The commands of `service-accounts` that work on existing accounts.
namespace zelctl::cmd::iam::serviceaccount {

std::shared_ptr<platform::cli::Command> deleteCmd();
std::shared_ptr<platform::cli::Command> showCmd();
std::shared_ptr<platform::cli::Command> listCmd();

// The listing without prompts: with format exactly "json" one JSON array
// and a line break (null for no accounts); otherwise one labelled record per
// account that has an identifier, an empty line between two, nothing after
// the last.
platform::errors::Result<void> listNoPromptPrint(std::string_view format, std::ostream& out,
                                                 const std::vector<handler::ServiceAccount>& accounts);

}  // namespace zelctl::cmd::iam::serviceaccount
