#pragma once

#include <optional>
#include <string>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/term/program.hpp"
#include "platform/term/style.hpp"
#include "platform/term/textinput.hpp"

// The one-line text prompt.
namespace zelctl::tui::prompt {

struct Props {
  std::string Placeholder;  // shown while nothing is typed
  bool Focus = false;       // the input takes keystrokes
  std::string Message;      // shown above the input
};

// The prompt while it runs: the message above a text input. Ctrl+C or Esc
// ends it with ErrTermination, Enter with the text exactly as typed.
class Model : public platform::term::Model {
 public:
  Model(Props props, platform::term::ColorSupport colors);

  platform::term::Cmd Init() override;
  platform::term::Cmd Update(const platform::term::Msg& msg) override;
  std::string View() const override;

  const std::optional<platform::errors::Error>& Err() const { return err_; }
  const std::string& Result() const { return result_; }

 private:
  Props props_;
  std::optional<platform::errors::Error> err_;
  std::string result_;
  platform::term::TextInput input_;
};

// Asks for one line of text on out, reading keys from in (a command passes
// its error output and its input). The text as typed, not trimmed (possibly
// empty); ErrTermination after Ctrl+C or Esc; the terminal framework's error
// when the program fails or the context is cancelled ("program was killed").
platform::errors::Result<std::string> New(const platform::context::Context& ctx, Props props,
                                          platform::term::Output out, platform::term::Input in);

}  // namespace zelctl::tui::prompt
