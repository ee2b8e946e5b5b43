#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/tui/step/step.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/term/io.hpp"

// The runners only carry these clients for the check functions; they never
// call them, so a declaration is all they need here.
namespace zelctl::controlplane {
class Manager;
}  // namespace zelctl::controlplane
namespace zelctl::kubernetes {
class KubernetesClient;
}  // namespace zelctl::kubernetes

// Prerequisite checks that a command runs before it changes anything.
namespace zelctl::preflight {

struct Check;

// The test of a check: given the check itself, so that it reads the
// clients filled in after it was built; nothing when the check passes.
using CheckFunc = std::function<platform::errors::Result<void>(Check&)>;

// Checks are shared by reference (std::shared_ptr): filling the clients of
// a listed check fills them for every holder.
struct Check {
  CheckFunc Func;
  std::string Name;  // a progress line: "Verifying the API key"
  std::shared_ptr<controlplane::Manager> ZelkorClient;
  std::shared_ptr<kubernetes::KubernetesClient> KubernetesClient;

  // Calls Func with this check.
  platform::errors::Result<void> Run();
};

// A check with the name and function and no clients yet.
std::shared_ptr<Check> New(std::string name, CheckFunc fn);

// Runs the checks in order, skipping absent ones, and returns the first
// failure as it is; later checks do not run.
platform::errors::Result<void> RunChecks(const std::vector<std::shared_ptr<Check>>& checks);

// Runs the checks in order as one spinner step named "Running prerequisite
// checks" (the caller's props give colour, frames and rate) on out. The
// first failure ends the run and reads "\"<name>\" prerequisite check
// failed: <cause>"; a cancelled context ends it with "program was killed"
// even while a check runs (the checks then run on, owning what they use).
platform::errors::Result<void> RunChecksWithSpinner(const platform::context::Context& ctx,
                                                    platform::term::Output out,
                                                    const std::vector<std::shared_ptr<Check>>& checks,
                                                    tui::step::Props props);

}  // namespace zelctl::preflight
