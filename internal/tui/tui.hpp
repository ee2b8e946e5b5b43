#pragma once

#include "platform/errors/errors.hpp"

// The interactive widgets: text prompt, yes/no decision, selector and
// spinner step, each one terminal program run to its end per call.
namespace zelctl::tui {

// "received termination signal": the user ended a prompt, decision or
// selector with Ctrl+C or Esc.
extern const platform::errors::Error ErrTermination;

}  // namespace zelctl::tui
