#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

// The prerequisite checks of `connect` that need no control-plane client.
namespace zelctl::cmd::installation::cluster {

// The oldest helm that connect accepts.
inline constexpr std::string_view kRequiredHelmVersion = "v3.14.2";

// helm must be on PATH and, when its version can be told, at least
// kRequiredHelmVersion. A version that cannot be told is logged as a
// warning through the logger of ctx and passes. helm is asked with
// "version --client --short"; a helm that has no --client flag (helm 4)
// is asked again with "version --short". env is added to the process
// environment for the lookup and the run (tests give a PATH there).
platform::errors::Result<void> verifyHelm(const platform::context::Context& ctx,
                                          const std::map<std::string, std::string>& env = {});

}  // namespace zelctl::cmd::installation::cluster
