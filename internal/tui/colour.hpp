#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelctl::tui {

// Whether plain colour sequences (the newer-version notice, the versions of
// `update`) are left out: when NO_COLOR is set and not empty, when TERM is
// "dumb", or when standard output is not a terminal. Decided once, at the
// first call, from the process's environment.
bool ColourDisabled();

// The rule above for given facts.
bool ColourDisabledFor(bool stdoutIsTerminal, const std::optional<std::string>& noColor,
                       const std::optional<std::string>& term);

// text between the sequences for cyan and reset, or text alone when colour
// output is disabled.
std::string Cyan(std::string_view text);

}  // namespace zelctl::tui
