/*
 * Provides random hexadecimal identifiers: RandHex renders 8 random bytes as text.
 */
#include "pkg/rand/rand.hpp"

#include "platform/crypto/random.hpp"

namespace zelctl::rand {

// Each byte takes two digits, so 8 bytes give 16 characters.
std::string RandHex() { return platform::crypto::RandomHex(8); }

}  // namespace zelctl::rand
