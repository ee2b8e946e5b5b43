#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

// The checks of a download, apart from the store for their tests.
namespace zelctl::releases {

// Whether the SHA-256 digest of data, as 64 lower-case hexadecimal digits,
// is exactly expected (an upper-case digest does not match). Fails only
// when the digest cannot be computed.
platform::errors::Result<bool> verifyChecksum(std::string_view data, std::string_view expected);

// Checks a binary detached signature over data against the armored key
// ring armoredKey, or the built-in release-signing key when it is empty.
// Fails with "failed to decode the entities in the public key: ..." or
// "failed to verify detached signature: ...".
platform::errors::Result<void> verifySignature(std::string_view data, std::string_view signature,
                                               std::string_view armoredKey);

// The digest listed for archive in a checksum list: lines split at "\n" and
// trimmed, each split at every two blanks; the first line whose second
// piece is archive gives its first piece. "" when no line does.
std::string checksumFor(std::string_view list, std::string_view archive);

}  // namespace zelctl::releases
