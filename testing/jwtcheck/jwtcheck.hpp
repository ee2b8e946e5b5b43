#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Checks JWTs the way a verifier at the control plane would, with libcrypto
// linked directly, independently of the code that signs them.
namespace zelctl::testutil {

struct VerifiedJWT {
  nlohmann::ordered_json header;
  nlohmann::ordered_json claims;
};

// Verifies the compact JWS token against a PEM public key
// (SubjectPublicKeyInfo) for the "alg" its header names: RS256/384/512
// (PKCS #1 v1.5), ES256/384/512 (R and S of fixed width, on the matching
// curve) or EdDSA. The error says what did not hold.
std::expected<VerifiedJWT, std::string> VerifyJWT(std::string_view token, std::string_view publicKeyPEM);

// The claims of a token without checking its signature (to find out who
// claims to have signed it); nothing when they do not decode as JSON.
std::optional<nlohmann::ordered_json> PeekClaims(std::string_view token);

// The PEM text of a fixture key of platform/crypto/testdata ("p256.sec1.pem").
std::string TestKey(const std::string& name);

// The PEM public key (SubjectPublicKeyInfo) of a PEM private key that
// libcrypto reads under its usual label.
std::string PublicKeyPEMOf(std::string_view privateKeyPEM);

}  // namespace zelctl::testutil
