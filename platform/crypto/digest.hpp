#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::crypto {

// The SHA-256 digest of data: 32 bytes.
errors::Result<std::string> Sha256(std::string_view data);

// Lower-case hexadecimal digits of bytes, two per byte.
std::string HexEncode(std::string_view bytes);

}  // namespace zelctl::platform::crypto
