#include "internal/controlplane/serviceaccounts/crypto/elliptic/elliptic.hpp"

#include <string.h>

#include "platform/crypto/keys.hpp"
#include "platform/crypto/pem.hpp"

namespace zelctl::controlplane::serviceaccounts::crypto::elliptic {

namespace pcrypto = platform::crypto;

platform::errors::Result<KeyPair> Client::GenerateKeyPair(const platform::context::Context&) {
  auto key = pcrypto::GenerateP256Key();
  if (!key) return std::unexpected(key.error());
  auto privateDER = pcrypto::MarshalECPrivateKey(*key);
  if (!privateDER) return std::unexpected(privateDER.error());
  KeyPair pair;
  pair.PrivateKey = pcrypto::EncodePEM("PRIVATE KEY", *privateDER);
  // The DER copy is not needed past the PEM text.
  explicit_bzero(privateDER->data(), privateDER->size());
  auto publicDER = pcrypto::MarshalPKIXPublicKey(*key);
  if (!publicDER) {
    explicit_bzero(pair.PrivateKey.data(), pair.PrivateKey.size());
    return std::unexpected(publicDER.error());
  }
  pair.PublicKey = pcrypto::EncodePEM("PUBLIC KEY", *publicDER);
  return pair;
}

std::shared_ptr<Client> New() { return std::make_shared<Client>(); }

}  // namespace zelctl::controlplane::serviceaccounts::crypto::elliptic
