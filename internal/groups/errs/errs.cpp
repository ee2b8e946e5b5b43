/*
 * Builds the two shared error values during static initialisation; the flag name is a compile-time
 * constant, so it is ready when the second text is formatted.
 */
#include "internal/groups/errs/errs.hpp"

#include <fmt/format.h>

namespace zelctl::errs {

namespace {
constexpr const char* kOwningTeamFlag = "owning-team";
}  // namespace

const platform::errors::Error ErrCurrentUser =
    platform::errors::New("could not determine the current user information, please try again");

const platform::errors::Error ErrOwningTeam = platform::errors::New(
    fmt::format("cannot determine the owner team. Use the --{} flag to specify an identifier", kOwningTeamFlag));

}  // namespace zelctl::errs
