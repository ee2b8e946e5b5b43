/*
 * Computes SHA-256 through libcrypto and writes bytes as hexadecimal text.
 */
#include "platform/crypto/digest.hpp"

#include "platform/crypto/openssl_api.hpp"

namespace zelctl::platform::crypto {

errors::Result<std::string> Sha256(std::string_view data) {
  auto api = Crypto();
  if (!api) return errors::Unexpected(api.error());
  const CryptoApi& c = **api;
  std::string out(32, '\0');
  unsigned int len = 0;
  // The digest counts only if the call returns 1 and len confirms that all 32 bytes of out were
  // written.
  if (c.EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, c.EVP_sha256(),
                   nullptr) != 1 ||
      len != out.size()) {
    return errors::Unexpected(OpenSSLError(c, "cannot compute SHA-256"));
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  // unsigned char keeps b >> 4 within 0 to 15, so it can index kDigits.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

}  // namespace zelctl::platform::crypto
