#pragma once

#include <utility>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/semver/semver.hpp"
#include "platform/term/io.hpp"

// The update flows: compare the running version with the latest release,
// ask for confirmation unless told not to, and install the release through
// the default updater. Versions are shown in cyan (unless colour output is
// disabled); messages go to the context's logger.
namespace zelctl::update {

// Without questions: logs each stage at info and updates when the latest
// release is newer.
platform::errors::Result<void> UpdateWithNoPrompts(const platform::context::Context& ctx);

// Asks on out, reading in, before updating, and installs under a spinner
// step drawn on out. A declined question is a success.
platform::errors::Result<void> UpdateWithPrompts(const platform::context::Context& ctx, platform::term::Output out,
                                                 platform::term::Input in);

// The running version (0.0.0 when it does not parse) and the latest
// release's, asked of the default store with the platform's default HTTP
// client (no time-out).
platform::errors::Result<std::pair<platform::semver::Version, platform::semver::Version>> getCurrentAndLatest(
    const platform::context::Context& ctx);

}  // namespace zelctl::update
