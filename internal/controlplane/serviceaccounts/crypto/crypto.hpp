#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/controlplane/serviceaccounts/crypto/provider.hpp"

// The key-pair generator that the service-accounts provider holds: it hands
// the work to the maker it was given.
namespace zelctl::controlplane::serviceaccounts::crypto {

// Settings of the generator (JSON key "algo"); nothing sets or reads them
// yet.
struct Config {
  std::optional<std::string> Algo;
};

class Generator : public Provider {
 public:
  // Target's key pair; without a target, an error.
  platform::errors::Result<KeyPair> GenerateKeyPair(const platform::context::Context& ctx) override;

  std::shared_ptr<crypto::Config> Config;
  std::shared_ptr<Provider> Target;
};

using Option = std::function<void(Generator&)>;

// Makes ECDSA P-256 key pairs (the elliptic directory).
Option WithEllipticCurve();

// A generator with the options applied once, in order.
std::shared_ptr<Generator> New(const std::vector<Option>& options);

}  // namespace zelctl::controlplane::serviceaccounts::crypto
