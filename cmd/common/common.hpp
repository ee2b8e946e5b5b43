#pragma once

#include <memory>
#include <string_view>

#include "internal/preflight/preflight.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

// Checks shared by the commands that talk to the control plane.
namespace zelctl::cmd::common {

// An empty key fails with "no --api-key key was passed as an argument, check
// <documentation page> for more information"; otherwise the result of
// tokens::ValidateFormat.
platform::errors::Result<> ValidateAPITokenFlag(std::string_view key);

// The prerequisite check "Verifying the API key": the control plane answers
// and accepts the credential of the check's client.
std::shared_ptr<preflight::Check> APIKeyCheck(const platform::context::Context& ctx);

}  // namespace zelctl::cmd::common
