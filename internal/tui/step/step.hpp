#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/term/program.hpp"
#include "platform/term/spinner.hpp"
#include "platform/term/style.hpp"

// A spinner step: one long operation shown as a status line with a spinner,
// then a check mark or a cross.
namespace zelctl::tui::step {

// "the step's action has failed". A failed action's error comes back
// wrapped in it with the action's own text.
extern const platform::errors::Error ErrStepFailed;

// "nil action cannot be passed to the model".
extern const platform::errors::Error ErrNilAction;

struct Props {
  std::string Name;          // the text of the status line
  std::string SpinnerColor;  // "205" (a palette index) or "#RRGGBB"
  std::vector<std::string> Frames;
  std::chrono::nanoseconds FPS{};  // despite its name, the time between two frames
};

class Model;

// The operation of a step, shared between the caller and the step. Func
// runs on a thread of the terminal framework, at most once; when the
// context is cancelled first it runs on after the step has returned, so it
// must own (or share) everything it touches.
struct Action {
  std::function<platform::errors::Result<void>()> Func;

  // The outcome, set by the step: read them only after the step returned
  // without being cancelled.
  const std::optional<platform::errors::Error>& Err() const { return err_; }
  bool Completed() const { return completed_; }

 private:
  friend class Model;
  std::optional<platform::errors::Error> err_;
  bool completed_ = false;

 public:
  // Asked first; when it answers true, Func is not called and the step
  // counts as done. Absent counts as false.
  std::function<bool()> IsCompleteFunc;
};

// The step while it runs. Its view is one line: the mark, a blank and the
// status, where the mark is " 🔲 " while running, " ✅ " in green when done
// and " ❌ " in red when failed, and the status is the spinner frame (in
// SpinnerColor; "(error)" when there is no such frame) or, once done, a
// blank, followed by a blank and the name.
class Model : public platform::term::Model {
 public:
  Model(Props props, std::shared_ptr<Action> action, platform::term::ColorSupport colors);

  platform::term::Cmd Init() override;
  platform::term::Cmd Update(const platform::term::Msg& msg) override;
  std::string View() const override;

  const std::optional<platform::errors::Error>& Err() const { return err_; }

 private:
  Props props_;
  std::shared_ptr<Action> action_;
  std::optional<platform::errors::Error> err_;
  bool ended_ = false;  // the action's outcome has been taken in
  platform::term::Spinner spinner_;
  platform::term::ColorSupport colors_;
};

// Runs action as a step drawn on out (a command passes its error output);
// no keys are read. Nothing on success; the action's error wrapped in
// ErrStepFailed; the terminal framework's error when the program fails or
// the context is cancelled ("program was killed", at once, while the action
// runs on). An absent action or function fails at once with ErrNilAction,
// before anything is drawn.
platform::errors::Result<void> New(const platform::context::Context& ctx, std::shared_ptr<Action> action,
                                   platform::term::Output out, Props props);

}  // namespace zelctl::tui::step
