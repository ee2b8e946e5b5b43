#pragma once

#include <memory>

#include "internal/controlplane/serviceaccounts/crypto/provider.hpp"

// ECDSA P-256 key pairs for new service accounts, made on the user's
// machine: the public key goes to the control plane, the private key only
// to the caller.
namespace zelctl::controlplane::serviceaccounts::crypto::elliptic {

class Client : public Provider {
 public:
  // A fresh key from the system's secure random source. The private key is
  // SEC 1 (RFC 5915) DER with the named curve and the public key, in a PEM
  // block labelled "PRIVATE KEY" (the label of PKCS #8, which the agents and
  // the program's own key reader accept whatever the content); the public
  // key is SubjectPublicKeyInfo under "PUBLIC KEY". Errors come back as they
  // are, with no key.
  platform::errors::Result<KeyPair> GenerateKeyPair(const platform::context::Context& ctx) override;
};

std::shared_ptr<Client> New();

}  // namespace zelctl::controlplane::serviceaccounts::crypto::elliptic
