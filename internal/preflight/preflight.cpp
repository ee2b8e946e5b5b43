/*
 * Runs a list of checks in order up to the first failure, either directly or as the action of one
 * spinner step. Both runners go through Check::Run, which hands the function its own check, so
 * fields filled in after New are seen. RunChecks returns the failure untouched, while the spinner
 * runner puts the check's name in front.
 */
#include "internal/preflight/preflight.hpp"

#include <utility>

#include "platform/text/text.hpp"

namespace zelctl::preflight {

namespace errors = platform::errors;

errors::Result<void> Check::Run() { return Func(*this); }

std::shared_ptr<Check> New(std::string name, CheckFunc fn) {
  auto c = std::make_shared<Check>();
  c->Func = std::move(fn);
  c->Name = std::move(name);
  return c;
}

errors::Result<void> RunChecks(const std::vector<std::shared_ptr<Check>>& checks) {
  for (const std::shared_ptr<Check>& c : checks) {
    if (!c) continue;
    if (auto r = c->Run(); !r) return r;
  }
  return {};
}

errors::Result<void> RunChecksWithSpinner(const platform::context::Context& ctx, platform::term::Output out,
                                          const std::vector<std::shared_ptr<Check>>& checks, tui::step::Props props) {
  // props came by value, so the caller's own Name is not changed.
  props.Name = "Running prerequisite checks";
  auto action = std::make_shared<tui::step::Action>();
  // The list is copied into the action: after a cancellation the checks
  // run on after this function has returned.
  action->Func = [checks]() -> errors::Result<void> {
    for (const std::shared_ptr<Check>& c : checks) {
      if (!c) continue;
      if (auto r = c->Run(); !r) {
        // The original error is passed along with the new text, so callers can still match the
        // cause with Is.
        return errors::Unexpected(errors::Errorf(r.error(), "{} prerequisite check failed: {}",
                                                 platform::text::Quote(c->Name), r.error().Text()));
      }
    }
    return {};
  };
  action->IsCompleteFunc = [] { return false; };
  return tui::step::New(ctx, std::move(action), std::move(out), std::move(props));
}

}  // namespace zelctl::preflight
