#pragma once

#include <memory>

#include "pkg/manifestgen/options.hpp"
#include "pkg/manifestgen/state.hpp"
#include "platform/cli/command.hpp"
#include "platform/context/context.hpp"

// What `generate` and `apply` share: the generator's flags and their
// post-processing, and the state with help on an empty request.
namespace zelctl::cmd::components {

// A fresh options record with the generator's flags bound on cmd and its
// post-processing as cmd's pre-run step. The flags point into the record,
// which lives as long as the command that holds it.
std::shared_ptr<manifestgen::Options> bindGeneratorOptions(const platform::context::Context& ctx,
                                                           platform::cli::Command& cmd);

// StateFromOptions; when no component was requested, cmd's help is printed
// before the failure is returned.
platform::errors::Result<manifestgen::State> stateOrHelp(platform::cli::Command& cmd, manifestgen::Options& options);

}  // namespace zelctl::cmd::components
