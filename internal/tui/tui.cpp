/*
 * Wraps the terminal framework's run so that a failure from ended input gains the --no-prompts
 * hint, which Instead then carries into a caller's own error.
 */
#include "internal/tui/tui.hpp"

#include <string>
#include <utility>

namespace zelctl::tui {

const platform::errors::Error ErrTermination = platform::errors::New("received termination signal");

bool IsQuitKey(const platform::term::Key& key) {
  return key.IsCtrl('c') || key.IsCtrl('\\') || key.Is(platform::term::KeyType::Esc);
}

platform::errors::Result<void> Run(const platform::context::Context& ctx, platform::term::Model& model,
                                   platform::term::Output out, platform::term::Input in) {
  auto ran = platform::term::Run(ctx, model, std::move(out), std::move(in));
  if (ran || !ran.error().Is(platform::term::ErrInputEnded)) return ran;
  // Every command that asks has the global --no-prompts.
  const platform::errors::Error& err = ran.error();
  // The framework's error stays as a cause, so Is(ErrInputEnded) still holds for the reworded one;
  // Instead relies on that to recognise it.
  return platform::errors::Unexpected(
      platform::errors::Error::WithCauses(err.Text() + "; run with --no-prompts to answer from flags", {err}));
}

platform::errors::Error Instead(platform::errors::Error own, const platform::errors::Error& failure) {
  if (!failure.Is(platform::term::ErrInputEnded)) return own;
  // Built before own is moved into the causes below; failure.Text() already ends with the hint
  // when it came through Run.
  std::string text = own.Text() + ": " + failure.Text();
  return platform::errors::Error::WithCauses(std::move(text), {std::move(own), failure});
}

}  // namespace zelctl::tui
