#include "cmd/iam/serviceaccount/create/run.hpp"

namespace zelctl::cmd::iam::serviceaccount::create {

platform::errors::Result<createdAccount> createAccount(const Kind&, const commandState&, platform::cli::Command&) {
  return platform::errors::Unexpected("the service-account handler is not part of this build yet");
}

}  // namespace zelctl::cmd::iam::serviceaccount::create
