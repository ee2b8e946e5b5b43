#include "internal/tui/colour.hpp"

#include <gtest/gtest.h>

namespace zelctl::tui {
namespace {

TEST(ColourTest, DisabledByNoColorDumbTermOrNoTerminal) {
  using Env = std::optional<std::string>;
  struct Case {
    bool terminal;
    Env noColor;
    Env term;
    bool disabled;
  } cases[] = {
      {true, std::nullopt, "xterm-256color", false},
      {true, std::nullopt, std::nullopt, false},  // no TERM at all is not "dumb"
      {true, "", "xterm", false},                 // an empty NO_COLOR counts as unset
      {true, "1", "xterm", true},
      {true, "false", "xterm", true},             // any text counts
      {true, std::nullopt, "dumb", true},
      {true, std::nullopt, "DUMB", false},
      {false, std::nullopt, "xterm", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColourDisabledFor(c.terminal, c.noColor, c.term), c.disabled)
        << c.terminal << " " << c.noColor.value_or("(unset)") << " " << c.term.value_or("(unset)");
  }
}

}  // namespace
}  // namespace zelctl::tui
