#pragma once

#include <string>

namespace zelctl::rand {

// 8 bytes from the kernel's secure random source as 16 lower-case hex digits.
// The source is taken as infallible: a failure to read it ends the process.
std::string RandHex();

}  // namespace zelctl::rand
