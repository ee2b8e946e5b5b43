/*
 * Verifies compact JWTs with libcrypto and supplies the PEM keys for that. A token is split at its
 * dots, the parts are decoded from base64url, and the header's alg decides which digest and key
 * type must apply. The signature is then checked over the token's original text, not over the
 * decoded JSON. A token that fails comes back as an error string or nullopt, while the key helpers
 * throw. The libcrypto objects sit in unique_ptrs with one shared deleter, so early returns
 * release them.
 */
#include "testing/jwtcheck/jwtcheck.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zelctl::testutil {

namespace {

// Maps the URL alphabet to the standard one and restores the padding, because EVP_DecodeBlock
// wants whole groups of four. The standard alphabet's own '+', '/' and '=' are refused, so
// ordinary or padded base64 fails here.
std::expected<std::string, std::string> base64url(std::string_view s) {
  std::string std64(s);
  for (char& c : std64) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return std::unexpected("not base64url: " + std::string(s));
  }
  // A remainder of 3 characters needs one '=', and 2 needs two. A remainder of 1 would need three,
  // but a single character holds 6 bits, less than a byte, so that length is an error.
  size_t pad = (4 - std64.size() % 4) % 4;
  if (pad == 3) return std::unexpected("bad base64url length");
  std64.append(pad, '=');
  std::string out(std64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(std64.data()), static_cast<int>(std64.size()));
  if (n < 0) return std::unexpected("bad base64url");
  // EVP_DecodeBlock counts padding as zero bytes, which are cut here: "QQ" becomes "QQ==", decodes
  // to 3 bytes and keeps 3 - 2 = 1.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// A key without a named group gives "", which equals no curve in VerifyJWT's table.
std::string curveOf(EVP_PKEY* key) {
  char name[80] = {};
  size_t len = 0;
  if (EVP_PKEY_get_group_name(key, name, sizeof name, &len) != 1) return "";
  return name;
}

}  // namespace

std::expected<VerifiedJWT, std::string> VerifyJWT(std::string_view token, std::string_view publicKeyPEM) {
  size_t dot1 = token.find('.');
  // Without a first dot the search starts at 0 just to have a valid offset; the next check refuses
  // such a token anyway.
  size_t dot2 = token.find('.', dot1 == std::string_view::npos ? 0 : dot1 + 1);
  if (dot1 == std::string_view::npos || dot2 == std::string_view::npos ||
      token.find('.', dot2 + 1) != std::string_view::npos) {
    return std::unexpected("not three parts");
  }
  auto header = base64url(token.substr(0, dot1));
  // In "aa.bb.cc" the dots are at 2 and 5, so the claims are 5 - 2 - 1 = 2 characters long.
  auto claims = base64url(token.substr(dot1 + 1, dot2 - dot1 - 1));
  auto signature = base64url(token.substr(dot2 + 1));
  if (!header || !claims || !signature) return std::unexpected("a part is not base64url");
  VerifiedJWT out;
  try {
    out.header = nlohmann::ordered_json::parse(*header);
    out.claims = nlohmann::ordered_json::parse(*claims);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("not JSON: ") + e.what());
  }
  // contains() is false for JSON that is not an object, so a header that is an array or a number
  // also ends here, before operator[] could throw on it.
  if (!out.header.contains("alg") || !out.header["alg"].is_string()) return std::unexpected("no alg");
  std::string alg = out.header["alg"];

  std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(publicKeyPEM.data(), static_cast<int>(publicKeyPEM.size())));
  std::unique_ptr<EVP_PKEY, Free> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return std::unexpected("unreadable public key");

  const EVP_MD* md = nullptr;
  std::string sig = *signature;
  int type = EVP_PKEY_get_base_id(key.get());
  struct Ec {
    const char* alg;
    const char* curve;
    size_t width;
    const EVP_MD* md;
  };
  // Width is the byte length of R and of S: 521 bits round up to 66 bytes.
  const Ec ecs[] = {{"ES256", "prime256v1", 32, EVP_sha256()},
                    {"ES384", "secp384r1", 48, EVP_sha384()},
                    {"ES512", "secp521r1", 66, EVP_sha512()}};
  if (alg == "RS256" || alg == "RS384" || alg == "RS512") {
    if (type != EVP_PKEY_RSA) return std::unexpected(alg + " with a key that is not RSA");
    md = alg == "RS256" ? EVP_sha256() : alg == "RS384" ? EVP_sha384() : EVP_sha512();
  } else if (alg == "EdDSA") {
    // md stays null for Ed25519, which hashes internally; EVP_DigestVerifyInit would refuse a
    // digest.
    if (type != EVP_PKEY_ED25519) return std::unexpected("EdDSA with a key that is not Ed25519");
  } else {
    const Ec* ec = nullptr;
    for (const Ec& e : ecs) {
      if (alg == e.alg) ec = &e;
    }
    // "none" and the HMAC names end here too.
    if (ec == nullptr) return std::unexpected("unknown alg " + alg);
    if (type != EVP_PKEY_EC || curveOf(key.get()) != ec->curve) return std::unexpected(alg + " with a key on another curve");
    // Must come before the two BN_bin2bn calls, which read 2 * width bytes unchecked. For ES256
    // that is 64 bytes: R from 0 to 31, S from 32 to 63.
    if (sig.size() != 2 * ec->width) return std::unexpected("ECDSA signature of the wrong size");
    md = ec->md;
    std::unique_ptr<ECDSA_SIG, Free> s(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), static_cast<int>(ec->width), nullptr);
    BIGNUM* ss = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + ec->width, static_cast<int>(ec->width),
                           nullptr);
    // The signature object takes over r and ss, so they are not freed separately.
    ECDSA_SIG_set0(s.get(), r, ss);
    // A JWS carries R and S side by side, but EVP_DigestVerify expects them in DER. With der null,
    // i2d_ECDSA_SIG allocates the buffer, which is released once sig has its copy.
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(s.get(), &der);
    sig.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
  }
  std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
  std::string_view input = token.substr(0, dot2);
  // The one-shot call is needed because Ed25519 has no incremental form. A mismatch gives 0 and
  // other errors may be negative, so anything but 1 is a failure.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return std::unexpected("signature does not verify");
  }
  return out;
}

std::optional<nlohmann::ordered_json> PeekClaims(std::string_view token) {
  size_t dot1 = token.find('.');
  size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  auto claims = base64url(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!claims) return std::nullopt;
  try {
    return nlohmann::ordered_json::parse(*claims);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string TestKey(const std::string& name) {
  std::ifstream in(std::string(ZEL_TEST_KEYS) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  // Throwing here names the absent or empty file, where a later key parse could not.
  if (!in || text.str().empty()) throw std::runtime_error("missing test key " + name);
  return text.str();
}

std::string PublicKeyPEMOf(std::string_view privateKeyPEM) {
  std::unique_ptr<BIO, Free> in(BIO_new_mem_buf(privateKeyPEM.data(), static_cast<int>(privateKeyPEM.size())));
  std::unique_ptr<EVP_PKEY, Free> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  if (!key) throw std::runtime_error("unreadable private key");
  std::unique_ptr<BIO, Free> out(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(out.get(), key.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  // The bytes belong to the BIO and have no terminating NUL, so they are copied by length before
  // out frees them.
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace zelctl::testutil
