#pragma once

#include <string_view>

#include "platform/errors/errors.hpp"

// The shape of a control-plane API key. Only the form is checked here; the
// control plane decides whether it accepts the key.
namespace zelctl::tokens {

// "api token is missing"
const platform::errors::Error& ErrMissingToken();
// "api token is invalid"
const platform::errors::Error& ErrInvalidToken();

// Succeeds when the key holds, anywhere, a run of word characters in groups
// of 8, 4, 4, 4 and 12 joined by "-"; ErrMissingToken for an empty key,
// ErrInvalidToken otherwise.
platform::errors::Result<> ValidateFormat(std::string_view key);

}  // namespace zelctl::tokens
