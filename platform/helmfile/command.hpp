#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/cli/cli.hpp"
#include "platform/errors/errors.hpp"
#include "platform/helmfile/logger.hpp"
#include "platform/helmfile/options.hpp"

// The engine's own command tree, for mounting under another program:
//   helmfile [--file F] [--helm-binary B] [--kubeconfig K] [--kube-context C]
//            [--log-level L] [--quiet] [--no-color]
//            [--strip-args-values-on-exit-error]
//     sync | apply | destroy | template | diff | init | version
// Its root has a persistent pre-run of its own that sets up the engine's
// logging from --log-level and --quiet, on the command's standard error.
// Helm's output goes to standard output under template and diff, whose
// output is their result, and to standard error under the other commands.
namespace zelctl::platform::helmfile {

// Builds the tree over globals, which the flags fill in and every command
// reads when it runs.
errors::Result<std::shared_ptr<cli::Command>> NewRootCommand(std::shared_ptr<GlobalOptions> globals);

// A logger sink that shows records at or above min as text lines for a
// person ("warning: " and "error: " in front of those levels, the fields as
// key=value after the message) through write.
Logger::Sink ConsoleSink(Level min, std::function<void(std::string_view)> write);

// "debug", "info", "warn" (or "warning") and "error".
errors::Result<Level> ParseLevel(std::string_view name);

}  // namespace zelctl::platform::helmfile
