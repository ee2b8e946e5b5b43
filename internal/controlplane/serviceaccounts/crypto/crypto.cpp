#include "internal/controlplane/serviceaccounts/crypto/crypto.hpp"

#include "internal/controlplane/serviceaccounts/crypto/elliptic/elliptic.hpp"

namespace zelctl::controlplane::serviceaccounts::crypto {

platform::errors::Result<KeyPair> Generator::GenerateKeyPair(const platform::context::Context& ctx) {
  if (!Target) return platform::errors::Unexpected("no key-pair maker was chosen");
  return Target->GenerateKeyPair(ctx);
}

Option WithEllipticCurve() {
  return [](Generator& g) { g.Target = elliptic::New(); };
}

std::shared_ptr<Generator> New(const std::vector<Option>& options) {
  auto g = std::make_shared<Generator>();
  for (const Option& option : options) option(*g);
  return g;
}

}  // namespace zelctl::controlplane::serviceaccounts::crypto
