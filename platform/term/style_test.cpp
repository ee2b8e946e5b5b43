/*
 * Pins the terminal styling functions to exact results: the profile chosen from an environment,
 * the SGR text of a colour, column counts, and the bytes of rendered blocks. Terminal settings are
 * passed in as ProfileEnv or ColorSupport values, so the results do not depend on the terminal
 * that runs the tests. The larger tests loop over a local table of cases and name the failing one
 * by index, name or text. Non-ASCII input is written as UTF-8 byte escapes, which keeps the
 * expected bytes visible.
 */
#include "platform/term/style.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelctl::platform::term {
namespace {

using S = std::optional<std::string>;

TEST(ProfileTest, DetectsFromTheEnvironmentAndTheTerminal) {
  struct Case {
    ProfileEnv env;
    Profile want;
  };
  // The fields are terminal, NO_COLOR, TERM and COLORTERM, in that order. The first rows combine a
  // rich TERM or COLORTERM with something that forbids styling, to show which one wins; the last
  // shows that a COLORTERM value other than the two known names does not raise the profile.
  const std::vector<Case> cases = {
      {{false, {}, S("xterm-256color"), S("truecolor")}, Profile::Ascii},  // not a terminal
      {{true, S("1"), S("xterm-256color"), {}}, Profile::Ascii},
      {{true, S(""), S("xterm-256color"), {}}, Profile::ANSI256},  // an empty NO_COLOR does not count
      {{true, {}, {}, {}}, Profile::Ascii},
      {{true, {}, S("dumb"), S("truecolor")}, Profile::Ascii},
      {{true, {}, S("xterm"), S("truecolor")}, Profile::TrueColor},
      {{true, {}, S("xterm"), S("24bit")}, Profile::TrueColor},
      {{true, {}, S("xterm-direct"), {}}, Profile::TrueColor},
      {{true, {}, S("tmux-256color"), {}}, Profile::ANSI256},
      {{true, {}, S("screen"), {}}, Profile::ANSI},
      {{true, {}, S("linux"), S("yes")}, Profile::ANSI},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(DetectProfile(cases[i].env), cases[i].want) << "case " << i;
  }
}

TEST(ColorTest, SequencesPerProfile) {
  const ColorSupport ascii{Profile::Ascii, true}, ansi{Profile::ANSI, true}, p256{Profile::ANSI256, true},
      tc{Profile::TrueColor, true};
  struct Case {
    Color color;
    ColorSupport cs;
    std::string want;
  };
  // Indexes 0-7 are written as 30 plus the index and 8-15 as 90 plus the index less 8, even with
  // 256 colours: "9" gives "91". On the sixteen-colour profile the nearest colour is found first,
  // so "196" becomes 9 and then "91". A palette index stays an index on a true-colour terminal,
  // while a hex colour is spelled out in decimal. The two adaptive rows differ in darkBackground
  // alone.
  const std::vector<Case> cases = {
      {Color("205"), p256, "38;5;205"},
      {Color("205"), tc, "38;5;205"},
      {Color("205"), ascii, ""},
      {Color("205"), ansi, "37"},  // pink comes down to the nearest of the sixteen
      {Color("196"), ansi, "91"},
      {Color("1"), p256, "31"},
      {Color("9"), p256, "91"},
      {Color("240"), ansi, "90"},
      {Color("#008000"), tc, "38;2;0;128;0"},
      {Color("#008000"), p256, "38;5;28"},
      {Color("#008000"), ansi, "32"},
      {Color("#43BF6D"), p256, "38;5;71"},
      {Color("#43bf6d"), tc, "38;2;67;191;109"},
      {Color(""), p256, ""},
      {Color("256"), p256, ""},
      {Color("#888"), tc, "38;2;136;136;136"},  // the short form doubles each digit
      {Color("#8aF"), tc, "38;2;136;170;255"},
      {Color("#88g"), tc, ""},
      {Color("#12345"), p256, ""},
      {Color("#12345g"), p256, ""},
      {Color::Adaptive("#43BF6D", "#73F59F"), tc, "38;2;115;245;159"},
      {Color::Adaptive("#43BF6D", "#73F59F"), ColorSupport{Profile::TrueColor, false}, "38;2;67;191;109"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].color.Sequence(cases[i].cs), cases[i].want) << "case " << i;
  }
}

TEST(ColorTest, NearestColours) {
  EXPECT_EQ(NearestPalette256(255, 0, 0), 196);
  // The grey ramp starts at 232 with level 8 and rises by 10, so 244 is 8 + 12 * 10 = 128, an
  // exact match.
  EXPECT_EQ(NearestPalette256(128, 128, 128), 244);
  // Black gives 16, the first cube entry, and not 0: the sixteen base colours are left out of this
  // search.
  EXPECT_EQ(NearestPalette256(0, 0, 0), 16);
  EXPECT_EQ(NearestAnsi16(250, 250, 250), 15);
  // 46 is 16 + 5 * 6, full green in the cube, while an index already below 16 comes back as it is.
  EXPECT_EQ(PaletteToAnsi16(46), 10);  // bright green
  EXPECT_EQ(PaletteToAnsi16(4), 4);
}

TEST(WidthTest, CountsColumns) {
  struct Case {
    std::string s;
    int want;
  };
  // The unassigned code points and the ones new in 15.0 hold the width tables to one Unicode
  // version; tables of another version can fail here with no change to the counting itself.
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"\xe6\x97\xa5\xe6\x9c\xac", 4},          // two CJK ideographs
      {" \xf0\x9f\x94\xb2 ", 4},                  // the square button is wide
      {" \xe2\x9c\x85 ", 4},                      // so is the check mark
      {"\xe2\xa3\xbe ", 2},                       // braille is narrow
      {"e\xcc\x81", 1},                           // e and a combining acute
      {"\x1b[1;38;5;205mab\x1b[0m", 2},           // styles take no room
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", 4},
      {"\xcd\xb8", 1},                           // U+0378, unassigned: narrow
      {"\xf1\x80\x80\x80", 1},                 // U+40000, unassigned plane: narrow
      {"\xf0\xaf\xbf\xbd", 2},                 // U+2FFFD, reserved for ideographs: wide
      // Widths follow the same Unicode version (15.0) as the other tables.
      {"\xf0\x9f\xab\xb8", 2},                 // U+1FAF8, a hand emoji new in 15.0: wide
      {"a\xe0\xbb\x8e", 1},                    // U+0ECE, a Lao mark new in 15.0: no width
  };
  for (const Case& c : cases) EXPECT_EQ(Width(c.s), c.want) << c.s;
}

TEST(WidthTest, TruncateKeepsStylesAndWholeRunes) {
  EXPECT_EQ(Truncate("abcdef", 3), "abc");
  // The first ideograph takes two columns and the second would reach four, so the result is one
  // column short of the limit. Callers that need an exact width have to pad.
  EXPECT_EQ(Truncate("\xe6\x97\xa5\xe6\x9c\xac", 3), "\xe6\x97\xa5");  // no half of a wide rune
  EXPECT_EQ(Truncate("\x1b[1mabcdef\x1b[0m", 2), "\x1b[1mab\x1b[0m");
  EXPECT_EQ(Truncate("ab", 5), "ab");
  // Nothing after the first rune that does not fit, not even a narrow one.
  EXPECT_EQ(Truncate("\xe6\x97\xa5\xe6\x9c\xac" "a", 3), "\xe6\x97\xa5");
  // The wide rune would end at column four and stops the text; the narrow "c" after it is dropped
  // although one column is free, but the closing reset is still copied.
  EXPECT_EQ(Truncate("ab\xe6\x97\xa5" "cd\x1b[0m", 3), "ab\x1b[0m");
}

TEST(WidthTest, WrapBreaksAtBlanksAndCarriesStyles) {
  struct Case {
    const char* name;
    std::string line;
    int width;
    std::vector<std::string> want;
  };
  // In the "https" row the two blanks after "at:" vanish, and the ten-column word is then cut at
  // five columns. The rows with trailing blanks check that dropping them leaves no empty last row,
  // and that a reset standing behind such blanks still ends the last row.
  const std::vector<Case> cases = {
      {"fits", "one two", 7, {"one two"}},
      {"no width", "one two", 0, {"one two"}},
      {"at the last blank that fits", "one two three", 7, {"one two", "three"}},
      {"a word wider than the row", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"blanks at a break go", "at:  https://x", 5, {"at:", "https", "://x"}},
      {"indentation stays on the first row", "  ab cd", 4, {"  ab", "cd"}},
      {"padding past the edge goes", "ab      ", 4, {"ab"}},
      {"wide runes are not split", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 5,
       {"\xe6\x97\xa5\xe6\x9c\xac", "\xe8\xaa\x9e"}},
      {"a style open at a break is closed and opened again", "\x1b[36mone two\x1b[0m end", 4,
       {"\x1b[36mone\x1b[0m", "\x1b[36mtwo\x1b[0m", "end"}},
      {"a reset after the last word ends the last row", "one two \x1b[0m", 3, {"one", "two\x1b[0m"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> rows = Wrap(c.line, c.width);
    EXPECT_EQ(rows, c.want) << c.name;
    // With a width of 0 or less the line comes back unbroken, so the bound below does not hold for
    // it.
    if (c.width <= 0) continue;
    for (const std::string& row : rows) EXPECT_LE(Width(row), c.width) << c.name;
  }
}

TEST(WidthTest, PrintableKeepsTextOnOneLine) {
  struct Case {
    std::string s;
    std::string want;
  };
  // Some literals are split in two because a hex escape swallows the hex digits that follow it:
  // "\xbd" directly before "b" would be read as one longer escape. The C1 character is two bytes
  // in UTF-8 and gives one replacement, not two.
  const std::vector<Case> cases = {
      {"plain \xe6\x97\xa5 text", "plain \xe6\x97\xa5 text"},
      {"a\nb\tc\rd", "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd" "d"},
      {"\x1b]0;title\x07x", "\xef\xbf\xbd]0;title\xef\xbf\xbdx"},  // no terminal commands
      {"\x7f\xc2\x9b", "\xef\xbf\xbd\xef\xbf\xbd"},              // DEL and the C1 CSI
      {"\xff" "a", "\xef\xbf\xbd" "a"},                                // not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printable(c.s), c.want) << c.s;
  }
}

TEST(StyleTest, RendersAttributesLineByLine) {
  const ColorSupport p256{Profile::ANSI256, true};
  EXPECT_EQ(Style().Bold().Render("Options:", p256), "\x1b[1mOptions:\x1b[0m");
  EXPECT_EQ(Style().Foreground("205").Render("x", p256), "\x1b[38;5;205mx\x1b[0m");
  // The parameters come in a fixed order, bold, reverse, then colour, whatever the order of the
  // setter calls.
  EXPECT_EQ(Style().Bold().Reverse().Foreground("#008000").Render("x", p256), "\x1b[1;7;38;5;28mx\x1b[0m");
  EXPECT_EQ(Style().Bold().Foreground("205").Render("x", ColorSupport{Profile::Ascii, true}), "x");
  // The short line is filled to the width of the longest one before the reset, so the style covers
  // the whole block, and the sequence is opened and closed on each line.
  EXPECT_EQ(Style().Foreground("1").Render("a\nbcd", p256), "\x1b[31ma  \x1b[0m\n\x1b[31mbcd\x1b[0m");
  EXPECT_EQ(Style().Render("", p256), "");
}

TEST(StyleTest, PaddingWidthAndAlignment) {
  const ColorSupport none{Profile::Ascii, true};
  EXPECT_EQ(Style().Padding(0, 1, 0, 2).Render("ab", none), "  ab ");
  // The blank lines above and below are as wide as the padded text, 1 + 2 + 1 = 4 columns.
  EXPECT_EQ(Style().Padding(1, 1, 1, 1).Render("ab", none), "    \n ab \n    ");
  EXPECT_EQ(Style().Width(6).Align(Position::Right).Render("ab", none), "    ab");
  EXPECT_EQ(Style().Width(6).Align(Position::Center).Render("ab", none), "  ab  ");
  // The padding counts towards the width: 6 less 2 leaves 4 columns for "ab", which gives one
  // blank on the left and three on the right.
  EXPECT_EQ(Style().Width(6).Padding(0, 1, 0, 1).Render("ab", none), " ab   ");
  // Wide runes are measured by their columns.
  EXPECT_EQ(Style().Width(4).Align(Position::Right).Render("\xe6\x97\xa5", none), "  \xe6\x97\xa5");
}

TEST(StyleTest, JoinVerticalAlignsBlocks) {
  EXPECT_EQ(JoinVertical(Position::Left, {"abc", "d"}), "abc\nd  ");
  // The width comes from the widest line of all the blocks, here 3, and lines are aligned one by
  // one: "d" and "ef" get two blanks and one, instead of moving together as a block.
  EXPECT_EQ(JoinVertical(Position::Right, {"abc", "d\nef"}), "abc\n  d\n ef");
  EXPECT_EQ(JoinVertical(Position::Center, {"abcde", "x"}), "abcde\n  x  ");
}

}  // namespace
}  // namespace zelctl::platform::term
