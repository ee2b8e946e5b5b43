#pragma once

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/term/key.hpp"
#include "platform/term/program.hpp"

// The interactive widgets: text prompt, yes/no decision, selector and
// spinner step, each one terminal program run to its end per call.
namespace zelctl::tui {

// "received termination signal": the user ended a prompt, decision or
// selector with a quit key (IsQuitKey).
extern const platform::errors::Error ErrTermination;

// Whether a key asks a widget to stop: Ctrl+C and Ctrl+\, which a terminal
// in raw mode delivers as keys instead of SIGINT and SIGQUIT, and Esc.
bool IsQuitKey(const platform::term::Key& key);

// Runs a widget that asks as term::Run does. When its input ended before an
// answer came (no terminal, as under automation), the framework's error
// carries a hint of how to run the command without questions, and is still
// recognisable as that error; any other failure is as it is.
platform::errors::Result<void> Run(const platform::context::Context& ctx, platform::term::Model& model,
                                   platform::term::Output out, platform::term::Input in);

// The error a caller reports in place of a widget's failure. When the
// widget's input ended, own's text is followed by the widget's, so that the
// hint of Run still reaches the user, and the result is recognisable as both
// errors; after any other failure it is own as it is.
platform::errors::Error Instead(platform::errors::Error own, const platform::errors::Error& failure);

}  // namespace zelctl::tui
