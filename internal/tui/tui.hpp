#pragma once

#include "platform/errors/errors.hpp"

// The interactive widgets: text prompt, yes/no decision, selector and
// spinner step, each one terminal program run to its end per call.
namespace zelctl::tui {

// "received termination signal": the user ended a prompt, decision or
// selector with Ctrl+C or Esc.
extern const platform::errors::Error ErrTermination;

// A widget's failure as the user reads it: when its input ended before an
// answer came (no terminal, as under automation), the framework's error
// with a hint of how to run the command without questions; recognisable as
// that error still. Any other error as it is.
platform::errors::Error Explained(const platform::errors::Error& err);

}  // namespace zelctl::tui
