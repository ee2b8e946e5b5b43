#pragma once

#include <optional>
#include <string>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/term/io.hpp"

// The yes/no decision: a text prompt whose answer is read as yes or no.
namespace zelctl::tui::decisionprompt {

struct Props {
  bool Focus = false;   // the input takes keystrokes
  std::string Message;  // the question, shown above the input
};

// The answer, 0 for yes and 1 for no, beside the error. After Ctrl+C or
// Esc the answer is 0 together with ErrTermination, so test Err first.
struct Reply {
  int Answer = 1;
  std::optional<platform::errors::Error> Err;
};

// The answer for a typed text: lower-cased, not trimmed, then looked up;
// nothing typed means yes, and anything not known means no.
int AnswerFor(std::string_view typed);

// Asks Message with the placeholder "Y/n" on out, reading keys from in.
// When the program fails or the context is cancelled: answer 1 and the
// terminal framework's error ("program was killed").
Reply New(const platform::context::Context& ctx, Props props, platform::term::Output out,
          platform::term::Input in);

}  // namespace zelctl::tui::decisionprompt
