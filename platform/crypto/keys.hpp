#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

struct evp_pkey_st;

namespace zelctl::platform::crypto {

enum class KeyType { RSA, ECDSA, Ed25519, Other };

// A private key held by libcrypto (opened on first use). Copies share it.
class PrivateKey {
 public:
  KeyType Type() const { return type_; }
  // OpenSSL's name of the algorithm: "RSA", "EC", "ED25519", "ED448", ...
  const std::string& TypeName() const { return typeName_; }
  // The RSA modulus size, or the size of the EC curve's order, in bits.
  int Bits() const { return bits_; }
  // The curve of an EC key: "P-256", "P-384", "P-521", "P-224", or
  // OpenSSL's name for curves without a NIST one ("secp256k1"); "" for
  // other keys.
  const std::string& Curve() const { return curve_; }

  evp_pkey_st* Handle() const { return key_.get(); }

  // Takes ownership of key (freed with libcrypto's EVP_PKEY_free).
  static errors::Result<PrivateKey> Adopt(evp_pkey_st* key);

 private:
  std::shared_ptr<evp_pkey_st> key_;
  KeyType type_ = KeyType::Other;
  std::string typeName_;
  int bits_ = 0;
  std::string curve_;
};

// The DER forms of a private key, by their standards. None ever asks for a
// passphrase: an encrypted key simply does not parse.
// PKCS #1 RSAPrivateKey.
errors::Result<PrivateKey> ParsePKCS1PrivateKey(std::string_view der);
// PKCS #8 PrivateKeyInfo, unencrypted, of any algorithm libcrypto knows.
errors::Result<PrivateKey> ParsePKCS8PrivateKey(std::string_view der);
// SEC 1 (RFC 5915) ECPrivateKey with its named curve.
errors::Result<PrivateKey> ParseECPrivateKey(std::string_view der);

// A new ECDSA key on NIST P-256 from the system's secure random source.
errors::Result<PrivateKey> GenerateP256Key();

// SEC 1 ECPrivateKey DER of an EC key, with the named-curve parameters and
// the public key.
errors::Result<std::string> MarshalECPrivateKey(const PrivateKey& key);
// SubjectPublicKeyInfo DER of the key's public half.
errors::Result<std::string> MarshalPKIXPublicKey(const PrivateKey& key);

}  // namespace zelctl::platform::crypto
