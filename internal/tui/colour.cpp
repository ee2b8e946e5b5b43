/*
 * Decides once per process whether plain colour is written, and wraps text in cyan accordingly.
 * The rule is kept apart from the environment it reads, so it can be tried with given facts.
 */
#include "internal/tui/colour.hpp"

#include <unistd.h>

#include <cstdlib>

namespace zelctl::tui {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

bool ColourDisabledFor(bool stdoutIsTerminal, const std::optional<std::string>& noColor,
                       const std::optional<std::string>& term) {
  // An unset TERM never equals "dumb", so it does not disable colour.
  return (noColor && !noColor->empty()) || term == "dumb" || !stdoutIsTerminal;
}

bool ColourDisabled() {
  // Later changes to the environment or to standard output have no effect.
  static const bool disabled = ColourDisabledFor(::isatty(STDOUT_FILENO) == 1, env("NO_COLOR"), env("TERM"));
  return disabled;
}

std::string Cyan(std::string_view text) {
  if (ColourDisabled()) return std::string(text);
  return "\x1b[36m" + std::string(text) + "\x1b[0m";
}

}  // namespace zelctl::tui
