#include "platform/crypto/openssl_api.hpp"

#include <fmt/format.h>

namespace zelctl::platform::crypto {

namespace {

constinit dl::Lazy<CryptoApi> gCrypto("libcrypto.so.3",
                                      [](const dl::Library& lib, CryptoApi& t) -> errors::Result<> {
                                        ZEL_CRYPTO_FUNCTIONS(ZEL_DL_BIND)
                                        return {};
                                      });

}  // namespace

errors::Result<const CryptoApi*> Crypto() { return gCrypto.Get(); }

errors::Error OpenSSLError(const CryptoApi& api, std::string_view what) {
  unsigned long code = api.ERR_get_error();
  api.ERR_clear_error();
  if (code == 0) return errors::New(std::string(what));
  char reason[256] = {};
  api.ERR_error_string_n(code, reason, sizeof reason);
  return errors::New(fmt::format("{}: {}", what, reason));
}

}  // namespace zelctl::platform::crypto
