#pragma once

#include <ostream>
#include <string_view>

#include "platform/errors/errors.hpp"

// How every `iam service-accounts` command prints.
namespace zelctl::cmd::iam::serviceaccount::common {

// Writes data to out and flushes it.
platform::errors::Result<void> Write(std::ostream& out, std::string_view data);

}  // namespace zelctl::cmd::iam::serviceaccount::common
