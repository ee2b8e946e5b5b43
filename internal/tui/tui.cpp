#include "internal/tui/tui.hpp"

#include "platform/term/program.hpp"

namespace zelctl::tui {

const platform::errors::Error ErrTermination = platform::errors::New("received termination signal");

platform::errors::Error Explained(const platform::errors::Error& err) {
  if (!err.Is(platform::term::ErrInputEnded)) return err;
  // Every command that asks has the global --no-prompts.
  return platform::errors::Error::WithCauses(err.Text() + "; run with --no-prompts to answer from flags", {err});
}

}  // namespace zelctl::tui
