#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/controlplane/manager.hpp"
#include "internal/tui/step/step.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/term/io.hpp"

// Settling the team that owns what a command creates in the control plane,
// and running one function as a spinner step.
//
// The user's candidate teams are their member teams followed by their
// owned teams; each is read with GetTeamByID, once, and a team that cannot
// be read is skipped without a word. Team identifiers leave these helpers
// in canonical text.
namespace zelctl::helpers {

using UserAccountResponse = controlplane::accounts::providers::UserAccountResponse;
using UUID = platform::crypto::UUID;

// owner unchanged when it is not empty (a team identifier or name that the
// caller resolves; nothing is sent). Otherwise the user's only readable
// team, for account or, when account is null, for the account the Manager
// fetches. Failures:
//   could not determine the current user: <cause>   (fetching the account)
//   errs::ErrCurrentUser                             (no user record)
//   errs::ErrOwningTeam                              (no single team, for any reason)
platform::errors::Result<std::string> DetermineCommandTargetOwningTeam(
    const platform::context::Context& ctx, const std::shared_ptr<controlplane::Manager>& manager,
    const UserAccountResponse* account, const std::string& owner);

// The identifier of the user's only readable team. Failures: "invalid user"
// (no account or user record), "the user is part of multiple teams", "the
// user is not part of any teams".
platform::errors::Result<std::string> getTeamIDFromSingleTeamUser(const platform::context::Context& ctx,
                                                                  const std::shared_ptr<controlplane::Manager>& manager,
                                                                  const UserAccountResponse* account);

// The team the user picks, drawing on out and reading keys from in:
// - no candidate teams: the user types the name of a new team, which is
//   created owned by the user (CreateTeamWithSpinner);
// - one readable team: that team, without a question;
// - several: the selector over "<name> (<identifier>)" labels, sorted.
// Prompt and selector failures (Ctrl+C, Esc, a cancelled context) come back
// unchanged. Candidates none of which can be read, a team without a name
// among several, and a user without an identifier who would own a new team
// are errors, so no empty selector and no ownerless team ever appear.
platform::errors::Result<std::string> FetchOwningTeamByPrompt(const platform::context::Context& ctx,
                                                              const std::shared_ptr<controlplane::Manager>& manager,
                                                              platform::term::Output out, platform::term::Input in,
                                                              const UserAccountResponse* account,
                                                              tui::step::Props props);

// Creates a team named teamName with the role "RESOURCE_OWNER", owned by
// owner, as the step "Creating a new team" (props give colour, frames and
// rate). CreateTeam's failure reads as the step's; a team that comes back
// without an identifier fails too.
platform::errors::Result<UUID> CreateTeamWithSpinner(const platform::context::Context& ctx,
                                                     const std::shared_ptr<controlplane::Manager>& manager,
                                                     platform::term::Output out, const std::string& teamName,
                                                     const UUID& owner, tui::step::Props props);

// Runs fn once as the step named name (props give colour, frames and rate);
// the step's failure. fn runs on another thread and, when ctx is cancelled
// first, runs on after this returns: it must own what it touches.
platform::errors::Result<void> SpinnerFuncWrapper(const platform::context::Context& ctx, std::string name,
                                                  platform::term::Output out,
                                                  std::function<platform::errors::Result<void>()> fn,
                                                  tui::step::Props props);

}  // namespace zelctl::helpers
