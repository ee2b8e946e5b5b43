#pragma once

#include "platform/errors/errors.hpp"

// Error values that several command groups share and compare by identity.
namespace zelctl::errs {

// "could not determine the current user information, please try again":
// the control plane's account answer has no user part.
extern const platform::errors::Error ErrCurrentUser;

// "cannot determine the owner team. Use the --owning-team flag to specify
// an identifier": no owning team was given and the user has not exactly
// one team.
extern const platform::errors::Error ErrOwningTeam;

}  // namespace zelctl::errs
