#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

// Base64 of RFC 4648: the standard alphabet with "=" padding, and the URL
// alphabet ("-", "_") without padding that JWTs use.
namespace zelctl::platform::crypto {

std::string Base64Encode(std::string_view bytes);
std::string Base64URLEncode(std::string_view bytes);

// Strict: every character of the alphabet, padding exactly where it
// belongs, no white space, and no set bits left over in the last
// character. Failures read "illegal base64 data at input byte N".
errors::Result<std::string> Base64Decode(std::string_view text);
errors::Result<std::string> Base64URLDecode(std::string_view text);

}  // namespace zelctl::platform::crypto
