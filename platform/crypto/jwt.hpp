#pragma once

#include <string>
#include <string_view>

#include "platform/crypto/keys.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::platform::crypto {

// JWS algorithms (RFC 7518, RFC 8037) for signing JWTs.
enum class SigningMethod { RS256, RS384, RS512, ES256, ES384, ES512, EdDSA };

// "RS256", ..., "EdDSA": the "alg" of the header.
std::string_view Name(SigningMethod method);

// A JWT in JWS compact serialisation: base64url (without padding) of the
// header {"alg":NAME,"typ":"JWT"}, of claimsJSON as given, and of the
// signature, joined by ".". RSA signs PKCS #1 v1.5; ECDSA gives R and S
// each padded to the curve's size (32, 48 or 66 bytes). The key must fit the
// method: RSA for RS*, P-256/P-384/P-521 for ES256/ES384/ES512, Ed25519 for
// EdDSA; otherwise nothing is signed and the error says why, e.g.
//   ES256 cannot sign with this key: it needs an ECDSA key on curve P-256,
//   the key is ECDSA on curve P-224
errors::Result<std::string> SignJWT(const PrivateKey& key, SigningMethod method, std::string_view claimsJSON);

}  // namespace zelctl::platform::crypto
