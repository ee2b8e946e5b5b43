#pragma once

#include <string_view>

#include "platform/errors/errors.hpp"

// Checks shared by the commands that talk to the control plane.
namespace zelctl::cmd::common {

// An empty key fails with "no --api-key key was passed as an argument, check
// <documentation page> for more information"; otherwise the result of
// tokens::ValidateFormat.
platform::errors::Result<> ValidateAPITokenFlag(std::string_view key);

}  // namespace zelctl::cmd::common
