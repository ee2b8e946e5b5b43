/*
 * Shows a message above a text input and turns keystrokes into one answer. Update takes quit keys
 * and Enter for itself and passes other messages to the input; New runs the model, then reads the
 * error or text it left behind.
 */
#include "internal/tui/prompt/prompt.hpp"

#include <utility>

#include "internal/tui/tui.hpp"

namespace zelctl::tui::prompt {

namespace term = platform::term;

Model::Model(Props props, term::ColorSupport colors) : props_(std::move(props)), input_(colors) {
  input_.placeholder = props_.Placeholder;
}

term::Cmd Model::Init() {
  if (!props_.Focus) return {};
  return input_.Focus();
}

term::Cmd Model::Update(const term::Msg& msg) {
  if (const auto* k = std::any_cast<term::Key>(&msg)) {
    if (IsQuitKey(*k)) {
      err_ = ErrTermination;
      return term::Cmd::Quit();
    }
    if (k->Is(term::KeyType::Enter)) {
      result_ = input_.Value();
      return term::Cmd::Quit();
    }
  }
  return input_.Update(msg);
}

std::string Model::View() const { return props_.Message + "\n" + input_.View() + "\n"; }

platform::errors::Result<std::string> New(const platform::context::Context& ctx, Props props, term::Output out,
                                          term::Input in) {
  Model model(std::move(props), term::DetectedColorSupport());
  // A cancelled run can leave the model with neither error nor text, so without this check it
  // would pass as an empty answer.
  if (auto r = tui::Run(ctx, model, std::move(out), std::move(in)); !r) return platform::errors::Unexpected(r.error());
  if (model.Err()) return platform::errors::Unexpected(*model.Err());
  return model.Result();
}

}  // namespace zelctl::tui::prompt
