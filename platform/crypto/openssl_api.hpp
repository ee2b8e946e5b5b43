#pragma once

// The libcrypto functions this module calls, bound from libcrypto.so.3 when
// the first key is parsed, made or used.
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "platform/dl/dl.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::platform::crypto {

#define ZEL_CRYPTO_FUNCTIONS(X)      \
  X(ERR_get_error)                   \
  X(ERR_error_string_n)              \
  X(ERR_clear_error)                 \
  X(CRYPTO_free)                     \
  X(EVP_PKEY_free)                   \
  X(EVP_PKEY_get_base_id)            \
  X(EVP_PKEY_get0_type_name)         \
  X(EVP_PKEY_get_bits)               \
  X(EVP_PKEY_get_group_name)         \
  X(EVP_PKEY_Q_keygen)               \
  X(OSSL_DECODER_CTX_new_for_pkey)   \
  X(OSSL_DECODER_from_data)          \
  X(OSSL_DECODER_CTX_free)           \
  X(OSSL_ENCODER_CTX_new_for_pkey)   \
  X(OSSL_ENCODER_to_data)            \
  X(OSSL_ENCODER_CTX_free)           \
  X(d2i_PKCS8_PRIV_KEY_INFO)         \
  X(PKCS8_PRIV_KEY_INFO_free)        \
  X(EVP_PKCS82PKEY)                  \
  X(i2d_PUBKEY)                      \
  X(EVP_MD_CTX_new)                  \
  X(EVP_MD_CTX_free)                 \
  X(EVP_DigestSignInit)              \
  X(EVP_DigestSign)                  \
  X(EVP_Digest)                      \
  X(EVP_sha256)                      \
  X(EVP_sha384)                      \
  X(EVP_sha512)                      \
  X(d2i_ECDSA_SIG)                   \
  X(ECDSA_SIG_get0)                  \
  X(ECDSA_SIG_free)                  \
  X(BN_bn2binpad)

struct CryptoApi {
  ZEL_CRYPTO_FUNCTIONS(ZEL_DL_MEMBER)
};

errors::Result<const CryptoApi*> Crypto();

// "what: <the oldest reason on OpenSSL's error queue>", emptying the queue.
errors::Error OpenSSLError(const CryptoApi& api, std::string_view what);

}  // namespace zelctl::platform::crypto
