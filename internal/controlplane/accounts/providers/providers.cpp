/*
 * Supplies the two errors that callers match on and the option that hands a client its
 * authenticator.
 */
#include "internal/controlplane/accounts/providers/providers.hpp"

namespace zelctl::controlplane::accounts::providers {

// The function-local static is built on the first call and then shared, which is what makes
// comparing by identity work.
const platform::errors::Error& ErrAmbiguousTeamName() {
  static const platform::errors::Error err = platform::errors::New("ambiguous team name, use the team identifier");
  return err;
}

const platform::errors::Error& ErrNotFound() {
  static const platform::errors::Error err = platform::errors::New("not found");
  return err;
}

Option WithAuthProvider(std::shared_ptr<auth::providers::Provider> authenticator) {
  return [authenticator = std::move(authenticator)](Options& o) { o.AuthClient = authenticator; };
}

}  // namespace zelctl::controlplane::accounts::providers
