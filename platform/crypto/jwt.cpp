/*
 * Builds a signed JWT from a private key, a method and claims text. The method selects a row of
 * one table, and that row drives the rest: the check that the key fits, the digest, the name in
 * the header and, for ECDSA, the width of the signature's two numbers. The key is checked before
 * libcrypto is asked for, and the encoded header and claims are what gets signed. Failures come
 * back as errors, with no partial token.
 */
#include "platform/crypto/jwt.hpp"

#include <memory>

#include <fmt/format.h>

#include "platform/crypto/base64.hpp"
#include "platform/crypto/openssl_api.hpp"

namespace zelctl::platform::crypto {

namespace {

using errors::Result;
using errors::Unexpected;

// One row per method: the key it needs and how it signs.
struct MethodRow {
  SigningMethod method;
  std::string_view name;
  KeyType keyType;
  std::string_view curve;  // ECDSA only
  int digestBits;          // 0: the key's own (EdDSA)
  size_t coordinateBytes;  // ECDSA: size of R and of S in the signature
};

// A new method needs a row here as well as its enum value; without one, rowOf falls back to the
// first row, RS256.
constexpr MethodRow kMethods[] = {
    {SigningMethod::RS256, "RS256", KeyType::RSA, "", 256, 0},
    {SigningMethod::RS384, "RS384", KeyType::RSA, "", 384, 0},
    {SigningMethod::RS512, "RS512", KeyType::RSA, "", 512, 0},
    {SigningMethod::ES256, "ES256", KeyType::ECDSA, "P-256", 256, 32},
    {SigningMethod::ES384, "ES384", KeyType::ECDSA, "P-384", 384, 48},
    {SigningMethod::ES512, "ES512", KeyType::ECDSA, "P-521", 512, 66},
    {SigningMethod::EdDSA, "EdDSA", KeyType::Ed25519, "", 0, 0},
};

const MethodRow& rowOf(SigningMethod method) {
  for (const MethodRow& row : kMethods) {
    if (row.method == method) return row;
  }
  return kMethods[0];
}

std::string describe(const PrivateKey& key) {
  // The curve name is empty when libcrypto gave none; "?" then stands in for it.
  if (key.Type() == KeyType::ECDSA) return "ECDSA on curve " + (key.Curve().empty() ? "?" : key.Curve());
  return key.TypeName();
}

Result<> checkFit(const PrivateKey& key, const MethodRow& row) {
  // Size alone does not decide: secp256k1 is a 256-bit curve too, but its name is not P-256, so
  // ES256 refuses it.
  bool fits = key.Type() == row.keyType && (row.curve.empty() || key.Curve() == row.curve);
  if (fits) return {};
  std::string needs = row.keyType == KeyType::RSA     ? "an RSA key"
                      : row.keyType == KeyType::ECDSA ? fmt::format("an ECDSA key on curve {}", row.curve)
                                                      : "an Ed25519 key";
  return Unexpected(
      fmt::format("{} cannot sign with this key: it needs {}, the key is {}", row.name, needs, describe(key)));
}

// ECDSA signatures come from libcrypto as a DER SEQUENCE of R and S; a JWS
// carries R and S as fixed-width big-endian numbers.
Result<std::string> fixedWidth(const CryptoApi& c, const std::string& der, size_t width) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = c.d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) return Unexpected(OpenSSLError(c, "cannot read the ECDSA signature"));
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s still belong to sig, so they must be copied out before sig is freed.
  c.ECDSA_SIG_get0(sig, &r, &s);
  std::string out(2 * width, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // BN_bn2binpad fills with leading zeros and fails when the number is wider than width. A 31-byte
  // R for ES256 gets one zero byte in front, and the result is 64 bytes.
  bool ok = c.BN_bn2binpad(r, o, static_cast<int>(width)) == static_cast<int>(width) &&
            c.BN_bn2binpad(s, o + width, static_cast<int>(width)) == static_cast<int>(width);
  c.ECDSA_SIG_free(sig);
  if (!ok) return Unexpected(OpenSSLError(c, "cannot write the ECDSA signature"));
  return out;
}

Result<std::string> sign(const CryptoApi& c, const PrivateKey& key, const MethodRow& row, std::string_view input) {
  // EdDSA hashes within the algorithm itself, so it must be given no separate digest.
  const EVP_MD* md = row.digestBits == 256   ? c.EVP_sha256()
                     : row.digestBits == 384 ? c.EVP_sha384()
                     : row.digestBits == 512 ? c.EVP_sha512()
                                             : nullptr;
  std::unique_ptr<EVP_MD_CTX, decltype(c.EVP_MD_CTX_free)> ctx(c.EVP_MD_CTX_new(), c.EVP_MD_CTX_free);
  if (!ctx || c.EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key.Handle()) != 1) {
    return Unexpected(OpenSSLError(c, fmt::format("cannot sign with {}", row.name)));
  }
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  size_t len = 0;
  // With a null buffer this only reports the largest size the signature can have.
  if (c.EVP_DigestSign(ctx.get(), nullptr, &len, data, input.size()) != 1) {
    return Unexpected(OpenSSLError(c, fmt::format("cannot sign with {}", row.name)));
  }
  std::string signature(len, '\0');
  if (c.EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len, data, input.size()) != 1) {
    return Unexpected(OpenSSLError(c, fmt::format("cannot sign with {}", row.name)));
  }
  // A DER ECDSA signature is often shorter than that bound; len now holds the real size.
  signature.resize(len);
  if (row.coordinateBytes > 0) return fixedWidth(c, signature, row.coordinateBytes);
  return signature;
}

}  // namespace

std::string_view Name(SigningMethod method) { return rowOf(method).name; }

Result<std::string> SignJWT(const PrivateKey& key, SigningMethod method, std::string_view claimsJSON) {
  const MethodRow& row = rowOf(method);
  if (auto fit = checkFit(key, row); !fit) return Unexpected(fit.error());
  auto api = Crypto();
  if (!api) return Unexpected(api.error());
  std::string header = fmt::format(R"({{"alg":"{}","typ":"JWT"}})", row.name);
  // The signature covers this encoded text, so it must go into the token unchanged.
  std::string input = Base64URLEncode(header) + "." + Base64URLEncode(claimsJSON);
  auto signature = sign(**api, key, row, input);
  if (!signature) return Unexpected(signature.error());
  return input + "." + Base64URLEncode(*signature);
}

}  // namespace zelctl::platform::crypto
