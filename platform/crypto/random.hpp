#pragma once

#include <cstddef>
#include <string>

namespace zelctl::platform::crypto {

// n bytes from the kernel's secure random source as 2n lower-case hex digits,
// each byte high nibble first. The source is taken as infallible: a failure
// to read it ends the process, since nothing sensible is left to do.
std::string RandomHex(std::size_t n);

}  // namespace zelctl::platform::crypto
