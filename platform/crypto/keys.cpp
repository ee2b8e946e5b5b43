/*
 * Reads private keys from DER, creates P-256 keys and writes keys back as DER, all through the
 * function table that Crypto() returns. The parsers and the generator end in PrivateKey::Adopt,
 * which takes over the libcrypto handle and records type, size and curve once, so that later
 * questions about them need no library call. Each parser accepts a single form and requires that
 * the input ends where the key ends.
 */
#include "platform/crypto/keys.hpp"

#include <optional>

#include <fmt/format.h>

#include "platform/crypto/openssl_api.hpp"

namespace zelctl::platform::crypto {

namespace {

using errors::Result;
using errors::Unexpected;

// NIST names of the curves that have one; OpenSSL names them otherwise.
std::string curveName(std::string_view group) {
  if (group == "prime256v1") return "P-256";
  if (group == "secp384r1") return "P-384";
  if (group == "secp521r1") return "P-521";
  if (group == "secp224r1") return "P-224";
  if (group == "prime192v1") return "P-192";
  return std::string(group);
}

// The tag of the element after the leading version INTEGER of a DER
// SEQUENCE, which tells the three private-key structures apart: INTEGER in
// PKCS #1 RSAPrivateKey, SEQUENCE (the algorithm) in PKCS #8, OCTET STRING
// in SEC 1. libcrypto's type-specific decoders also take PKCS #8, so the
// form is checked here. 0 when der is not shaped so.
int secondTag(std::string_view der) {
  // Reads a DER length and moves at past it; nullopt when it is cut short, indefinite (0x80) or
  // given in more than 4 bytes. Below 0x80 the byte is the length itself; 82 01 0a means two
  // length bytes, 256 + 10 = 266.
  auto lengthAt = [&](size_t& at) -> std::optional<size_t> {
    if (at >= der.size()) return std::nullopt;
    auto first = static_cast<unsigned char>(der[at++]);
    if (first < 0x80) return first;
    size_t n = first & 0x7f;
    if (n == 0 || n > 4 || at + n > der.size()) return std::nullopt;
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<unsigned char>(der[at++]);
    return len;
  };
  size_t at = 0;
  // The outer length is read only to step over it; it is not compared with the size of der.
  if (der.size() < 2 || der[at++] != 0x30 || !lengthAt(at)) return 0;
  if (at >= der.size() || der[at++] != 0x02) return 0;
  auto versionLen = lengthAt(at);
  // A tag must follow the version: 30 03 02 01 00 ends with it, 4 + 1 >= 5, and gives 0. In 30 06
  // 02 01 01 04 01 00 the tag at 5 is 0x04, the SEC 1 form.
  if (!versionLen || at + *versionLen >= der.size()) return 0;
  at += *versionLen;
  return static_cast<unsigned char>(der[at]);
}

// Decodes der of the "type-specific" structure of one key type. No
// passphrase callback is set, and the structures asked for are never
// encrypted, so nothing can prompt.
Result<PrivateKey> decode(std::string_view der, int tag, const char* keyType, std::string_view what) {
  if (secondTag(der) != tag) return Unexpected(fmt::format("not a {}", what));
  const char* structure = "type-specific";
  auto api = Crypto();
  if (!api) return Unexpected(api.error());
  const CryptoApi& c = **api;
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* ctx =
      c.OSSL_DECODER_CTX_new_for_pkey(&key, "DER", structure, keyType, EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (ctx == nullptr) return Unexpected(OpenSSLError(c, fmt::format("cannot parse {}", what)));
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  size_t len = der.size();
  int ok = c.OSSL_DECODER_from_data(ctx, &data, &len);
  c.OSSL_DECODER_CTX_free(ctx);
  // All of the input must be the key.
  if (ok != 1 || key == nullptr || len != 0) {
    // A key can have been decoded and still be refused for trailing bytes; nothing owns it yet, so
    // it is freed here.
    if (key != nullptr) c.EVP_PKEY_free(key);
    // The error queue belongs to the thread and outlasts this call; entries left in it could be
    // taken for a later failure.
    c.ERR_clear_error();
    return Unexpected(fmt::format("not a {}", what));
  }
  return PrivateKey::Adopt(key);
}

}  // namespace

Result<PrivateKey> PrivateKey::Adopt(evp_pkey_st* key) {
  auto api = Crypto();
  if (!api) return Unexpected(api.error());
  const CryptoApi& c = **api;
  PrivateKey k;
  // The deleter holds the function pointer itself, and copies of k share one count, so the key is
  // freed once, after the last copy is gone.
  k.key_ = std::shared_ptr<evp_pkey_st>(key, [free = c.EVP_PKEY_free](evp_pkey_st* p) { free(p); });
  const char* name = c.EVP_PKEY_get0_type_name(key);
  k.typeName_ = name ? name : "";
  k.bits_ = c.EVP_PKEY_get_bits(key);
  switch (c.EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      k.type_ = KeyType::RSA;
      break;
    case EVP_PKEY_EC: {
      k.type_ = KeyType::ECDSA;
      char group[80] = {};
      size_t len = 0;
      // A key whose curve has no name leaves curve_ empty but is still adopted.
      if (c.EVP_PKEY_get_group_name(key, group, sizeof group, &len) == 1) k.curve_ = curveName(group);
      c.ERR_clear_error();
      break;
    }
    case EVP_PKEY_ED25519:
      k.type_ = KeyType::Ed25519;
      break;
    default:
      k.type_ = KeyType::Other;
  }
  return k;
}

Result<PrivateKey> ParsePKCS1PrivateKey(std::string_view der) {
  return decode(der, 0x02, "RSA", "PKCS #1 RSA private key");
}

Result<PrivateKey> ParseECPrivateKey(std::string_view der) {
  return decode(der, 0x04, "EC", "SEC 1 EC private key");
}

Result<PrivateKey> ParsePKCS8PrivateKey(std::string_view der) {
  auto api = Crypto();
  if (!api) return Unexpected(api.error());
  const CryptoApi& c = **api;
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = c.d2i_PKCS8_PRIV_KEY_INFO(nullptr, &data, static_cast<long>(der.size()));
  // d2i moves data past what it read; stopping short of the end means trailing bytes.
  if (info == nullptr || data != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    if (info != nullptr) c.PKCS8_PRIV_KEY_INFO_free(info);
    c.ERR_clear_error();
    return Unexpected("not a PKCS #8 private key");
  }
  EVP_PKEY* key = c.EVP_PKCS82PKEY(info);
  // The key is independent of info, so info is freed whether or not the conversion worked.
  c.PKCS8_PRIV_KEY_INFO_free(info);
  if (key == nullptr) {
    c.ERR_clear_error();
    return Unexpected("PKCS #8 private key of an unknown algorithm");
  }
  return PrivateKey::Adopt(key);
}

Result<PrivateKey> GenerateP256Key() {
  auto api = Crypto();
  if (!api) return Unexpected(api.error());
  const CryptoApi& c = **api;
  EVP_PKEY* key = c.EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) return Unexpected(OpenSSLError(c, "cannot generate a P-256 key"));
  return PrivateKey::Adopt(key);
}

Result<std::string> MarshalECPrivateKey(const PrivateKey& key) {
  if (key.Type() != KeyType::ECDSA) {
    return Unexpected(fmt::format("cannot write a {} key as a SEC 1 EC private key", key.TypeName()));
  }
  auto api = Crypto();
  if (!api) return Unexpected(api.error());
  const CryptoApi& c = **api;
  OSSL_ENCODER_CTX* ctx =
      c.OSSL_ENCODER_CTX_new_for_pkey(key.Handle(), EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr);
  unsigned char* out = nullptr;
  size_t len = 0;
  int ok = ctx != nullptr ? c.OSSL_ENCODER_to_data(ctx, &out, &len) : 0;
  if (ctx != nullptr) c.OSSL_ENCODER_CTX_free(ctx);
  if (ok != 1 || out == nullptr) return Unexpected(OpenSSLError(c, "cannot encode the EC private key"));
  std::string der(reinterpret_cast<const char*>(out), len);
  // libcrypto allocated out, so its own allocator must release it, once the bytes are copied into
  // der.
  c.CRYPTO_free(out, __FILE__, __LINE__);
  return der;
}

Result<std::string> MarshalPKIXPublicKey(const PrivateKey& key) {
  auto api = Crypto();
  if (!api) return Unexpected(api.error());
  const CryptoApi& c = **api;
  int len = c.i2d_PUBKEY(key.Handle(), nullptr);
  if (len <= 0) return Unexpected(OpenSSLError(c, "cannot encode the public key"));
  std::string der(static_cast<size_t>(len), '\0');
  // i2d_PUBKEY advances the pointer it is given, hence the separate p. The first call, with a null
  // pointer, only measured the length.
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  if (c.i2d_PUBKEY(key.Handle(), &p) != len) return Unexpected(OpenSSLError(c, "cannot encode the public key"));
  return der;
}

}  // namespace zelctl::platform::crypto
