#include "internal/controlplane/orvik/providers/providers.hpp"

namespace zelctl::controlplane::orvik::providers {

Option WithAuthProvider(std::shared_ptr<auth::providers::Provider> authenticator) {
  return [authenticator = std::move(authenticator)](Options& o) { o.AuthClient = authenticator; };
}

}  // namespace zelctl::controlplane::orvik::providers
