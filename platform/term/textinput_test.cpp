#include "platform/term/textinput.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/term/spinner.hpp"

namespace zelctl::platform::term {
namespace {

using namespace std::chrono_literals;

// Feeds the bytes of keys through the decoder into input, as the program
// loop would.
void Type(TextInput& input, std::string_view bytes) {
  KeyDecoder d;
  d.Push(bytes);
  while (auto k = d.Next(true)) input.Update(Msg(*k));
}

TEST(TextInputTest, EditingKeys) {
  struct Case {
    std::string name;
    std::string keys;
    std::string value;
    std::size_t pos;
  };
  const std::vector<Case> cases = {
      {"typing", "abc", "abc", 3},
      {"wide and accented runes", "\xe6\x97\xa5\xc3\xa9", "\xe6\x97\xa5\xc3\xa9", 2},
      {"backspace as DEL", "abc\x7f", "ab", 2},
      {"backspace as BS", "abc\x08", "ab", 2},
      {"backspace at the start", "\x7f", "", 0},
      {"left then insert", "ac\x1b[Db", "abc", 2},
      {"right stops at the end", "ab\x1b[C\x1b[C", "ab", 2},
      {"home and end", "bc\x1b[Ha\x1b[Fd", "abcd", 4},
      {"ctrl+a and ctrl+e", "bc\x01" "a\x05" "d", "abcd", 4},
      {"ctrl+b and ctrl+f", "ac\x02" "b\x06", "abc", 3},
      {"delete under the cursor", "abc\x1b[H\x1b[3~", "bc", 0},
      {"ctrl+d deletes under the cursor", "abc\x1b[D\x04", "ab", 2},
      {"ctrl+k cuts the rest", "abcd\x1b[D\x1b[D\x0b", "ab", 2},
      {"ctrl+u cuts the start", "abcd\x1b[D\x15", "d", 0},
      {"ctrl+w deletes a word", "one two\x17", "one ", 4},
      {"alt+backspace deletes a word", "one two  \x1b\x7f", "one ", 4},
      {"alt+left and alt+right jump words", "one two\x1b[1;3D\x1b[1;3D\x1b[1;3C", "one two", 3},
      {"paste keeps to one line", "\x1b[200~a\nb\tc\x1b[201~", "a b c", 5},
      {"keys that do not edit", "ab\x1b[A\x1b[B\x1b[5~\x1b" "x", "ab", 2},
      {"blanks kept as typed", "  x  ", "  x  ", 5},
  };
  for (const Case& c : cases) {
    TextInput input;
    input.Focus();
    Type(input, c.keys);
    EXPECT_EQ(input.Value(), c.value) << c.name;
    EXPECT_EQ(input.Position(), c.pos) << c.name;
  }
}

TEST(TextInputTest, AnUnfocusedInputIgnoresTyping) {
  TextInput input;
  Type(input, "abc");
  EXPECT_EQ(input.Value(), "");
}

TEST(TextInputTest, ViewWithPlaceholderAndCursor) {
  const ColorSupport colors{Profile::ANSI256, true};
  TextInput input(colors);
  input.placeholder = "Y/n";
  // Unfocused: the placeholder in grey, no cursor.
  EXPECT_EQ(input.View(), "> \x1b[38;5;240mY\x1b[0m\x1b[38;5;240m/n\x1b[0m");
  input.Focus();
  // Focused: the cursor on the placeholder's first character.
  EXPECT_EQ(input.View(), "> \x1b[7mY\x1b[0m\x1b[38;5;240m/n\x1b[0m");
  Type(input, "ab\x1b[D");
  EXPECT_EQ(input.View(), "> a\x1b[7mb\x1b[0m");
  Type(input, "\x1b[C");
  EXPECT_EQ(input.View(), "> ab\x1b[7m \x1b[0m");
  // Without colour support the same text, plain.
  TextInput plain(ColorSupport{Profile::Ascii, true});
  plain.placeholder = "Y/n";
  plain.Focus();
  EXPECT_EQ(plain.View(), "> Y/n");
}

// Two inputs and two spinners side by side, each given every message, as a
// model embedding them would do.
class Pair : public Model {
 public:
  Pair() : a({"a", "b", "c"}, 1ms), b({"x"}, 1ms), in(ColorSupport{Profile::ANSI256, true}), other() {
    in.blinkInterval = 1ms;
    other.blinkInterval = 1ms;
  }
  Cmd Init() override { return Cmd::Batch({a.Tick(), b.Tick(), in.Focus(), other.Focus()}); }
  Cmd Update(const Msg& msg) override {
    const std::size_t before = a.Index();
    const std::string viewBefore = in.View();
    Cmd cmds = Cmd::Batch({a.Update(msg), b.Update(msg), in.Update(msg), other.Update(msg)});
    if (const auto* t = std::any_cast<SpinnerTickMsg>(&msg)) {
      if (t->id == a.ID()) {
        spinnerSteps.push_back(a.Index() == (before + 1) % 3);
      } else {
        foreignTickMoved |= a.Index() != before;
      }
    }
    if (const auto* t = std::any_cast<BlinkMsg>(&msg)) {
      if (t->id == in.ID()) {
        views.push_back(in.View());
      } else {
        foreignBlinkChanged |= in.View() != viewBefore;
      }
    }
    if (spinnerSteps.size() >= 6 && views.size() >= 4) return Cmd::Quit();
    return cmds;
  }
  std::string View() const override { return ""; }

  Spinner a, b;
  TextInput in, other;
  std::vector<bool> spinnerSteps;
  std::vector<std::string> views;
  bool foreignTickMoved = false;
  bool foreignBlinkChanged = false;
};

TEST(TimersTest, SpinnersAndCursorsFollowTheirOwnTimersOnly) {
  Pair model;
  std::ostringstream out;
  ASSERT_TRUE(term::Run(context::Background(), model, out).has_value());
  EXPECT_EQ(model.spinnerSteps, std::vector<bool>(model.spinnerSteps.size(), true));
  EXPECT_FALSE(model.foreignTickMoved);
  EXPECT_FALSE(model.foreignBlinkChanged);
  // The cursor goes and comes back on each of its own blinks.
  ASSERT_GE(model.views.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(model.views[i], i % 2 == 0 ? ">  " : "> \x1b[7m \x1b[0m") << i;
  }
}

TEST(SpinnerTest, StandsStillWithoutAnInterval) {
  Spinner still({"a", "b"}, 0ms);
  EXPECT_FALSE(still.Tick());
  Spinner empty({}, 100ms);
  EXPECT_EQ(empty.Frame(), nullptr);
}

}  // namespace
}  // namespace zelctl::platform::term
