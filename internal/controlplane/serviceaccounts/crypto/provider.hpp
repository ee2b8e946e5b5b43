#pragma once

#include <string>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

// The interface of key-pair makers for new key-based service accounts.
namespace zelctl::controlplane::serviceaccounts::crypto {

struct KeyPair {
  std::string PrivateKey;  // PEM
  std::string PublicKey;   // PEM
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual platform::errors::Result<KeyPair> GenerateKeyPair(const platform::context::Context& ctx) = 0;
};

}  // namespace zelctl::controlplane::serviceaccounts::crypto
