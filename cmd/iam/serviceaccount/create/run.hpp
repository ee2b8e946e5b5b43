#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/iam/serviceaccount/create/create.hpp"
#include "platform/cli/cli.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::cmd::iam::serviceaccount::create {

// What a create command keeps between its pre-run and run steps.
struct commandState {
  createCommandOptions options;
  // The agent's authenticating credential, when one was given.
  std::optional<zelkorauthsecret::Credentials> credential;
};

struct createdAccount {
  platform::crypto::UUID id;
  std::string credentials;  // formatted, without a final line feed
};

// The create command of kind over state: prepare, validate, the region and
// the agent's credential in its pre-run step, the account in its run step.
std::shared_ptr<platform::cli::Command> newCreateCommand(const Kind& kind, std::shared_ptr<commandState> state);

// Builds the control-plane client and the service-account handler from the
// state and creates the account of kind, with or without prompts; the text
// form writes the server's values as showValue says (as they are when absent).
platform::errors::Result<createdAccount> createAccount(const Kind& kind, const commandState& state,
                                                       platform::cli::Command& cmd,
                                                       std::function<std::string(std::string_view)> showValue = {});

}  // namespace zelctl::cmd::iam::serviceaccount::create
