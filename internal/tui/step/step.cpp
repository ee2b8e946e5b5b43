/*
 * Runs one action in the background while a status line with a spinner is drawn. Init sends
 * startMsg, which makes Update launch the action on another thread; that thread's completionMsg
 * brings control back to Update, which takes in the outcome and quits. The model and the thread
 * share the Action, and ended_ marks when its outcome may be read.
 */
#include "internal/tui/step/step.hpp"

#include <utility>

namespace zelctl::tui::step {

namespace term = platform::term;
namespace errors = platform::errors;

const errors::Error ErrStepFailed = errors::New("the step's action has failed");
const errors::Error ErrNilAction = errors::New("nil action cannot be passed to the model");

namespace {

struct startMsg {};
struct completionMsg {};

}  // namespace

// The spinner reads props_ because props is already moved from; this relies on props_ being
// declared before spinner_.
Model::Model(Props props, std::shared_ptr<Action> action, term::ColorSupport colors)
    : props_(std::move(props)),
      action_(std::move(action)),
      spinner_(props_.Frames, props_.FPS),
      colors_(colors) {}

term::Cmd Model::Init() { return term::Cmd::Batch({spinner_.Tick(), term::Cmd::Send(startMsg{})}); }

term::Cmd Model::Update(const term::Msg& msg) {
  if (std::any_cast<startMsg>(&msg) != nullptr) {
    // The thread holds the action itself, never this model: the model is
    // gone when a cancelled step returns while the action still runs.
    return term::Cmd::Run([action = action_] {
      if (!(action->IsCompleteFunc && action->IsCompleteFunc())) {
        if (auto r = action->Func(); !r) action->err_ = r.error();
      }
      return term::Msg(completionMsg{});
    });
  }
  if (std::any_cast<completionMsg>(&msg) != nullptr) {
    // The action's thread wrote its outcome before it sent this message.
    ended_ = true;
    if (action_->err_) {
      const errors::Error& cause = *action_->err_;
      // The text stays the cause's own, so "boom" still reads "boom", while Is() matches both
      // ErrStepFailed and the cause.
      err_ = errors::Error::WithCauses(cause.Text(), {ErrStepFailed, cause});
    } else {
      action_->completed_ = true;
    }
    return term::Cmd::Quit();
  }
  return spinner_.Update(msg);
}

std::string Model::View() const {
  // ended_ is tested first: until it is set, the action's thread may be writing err_.
  const bool failed = ended_ && action_->err_.has_value();
  const bool done = ended_ && action_->completed_;
  std::string mark = " \U0001F532 ";
  if (failed) {
    mark = term::Style().Foreground("196").Render(" \u274C ", colors_);
  } else if (done) {
    mark = term::Style().Foreground("#008000").Render(" \u2705 ", colors_);
  }
  std::string status = " ";
  // A failed step keeps its last frame beside the cross; only success blanks it.
  if (!done) {
    const std::string* frame = spinner_.Frame();
    status = frame ? term::Style().Foreground(term::Color(props_.SpinnerColor)).Render(*frame, colors_) : "(error)";
  }
  return mark + " " + status + " " + props_.Name + "\n";
}

errors::Result<void> New(const platform::context::Context& ctx, std::shared_ptr<Action> action, term::Output out,
                         Props props) {
  if (!action || !action->Func) return errors::Unexpected(ErrNilAction);
  Model model(std::move(props), std::move(action), term::DetectedColorSupport());
  // Without this return a cancelled run would pass for a success, as Err() stays empty until
  // completionMsg is handled.
  if (auto r = term::Run(ctx, model, std::move(out)); !r) return r;
  if (model.Err()) return errors::Unexpected(*model.Err());
  return {};
}

}  // namespace zelctl::tui::step
