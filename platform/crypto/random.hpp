#pragma once

#include <cstddef>
#include <string>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::crypto {

// n bytes from the kernel's secure random source, or the error that kept
// the source from giving them:
//   cannot read the system's random source: <OS error text>
errors::Result<std::string> RandomBytes(std::size_t n);

// n bytes from the kernel's secure random source as 2n lower-case hex digits,
// each byte high nibble first. The source is taken as infallible: a failure
// to read it ends the process, since nothing sensible is left to do.
std::string RandomHex(std::size_t n);

}  // namespace zelctl::platform::crypto
