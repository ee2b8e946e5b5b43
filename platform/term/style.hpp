#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelctl::platform::term {

// ---- colour support ----

// How many colours a terminal shows; Ascii means no styling at all.
enum class Profile { Ascii, ANSI, ANSI256, TrueColor };

// What the detection looks at.
struct ProfileEnv {
  bool terminal = false;              // the output is a terminal
  std::optional<std::string> noColor; // NO_COLOR
  std::optional<std::string> term;    // TERM
  std::optional<std::string> colorTerm;  // COLORTERM
};

// No styling unless the output is a terminal, NO_COLOR is unset or empty and
// TERM names a terminal other than "dumb"; then 24-bit colour when COLORTERM
// says "truecolor" or "24bit" (or TERM ends in "-direct"), 256 colours when
// TERM mentions "256color", and the 16 ANSI colours otherwise.
Profile DetectProfile(const ProfileEnv& env);

// Where styles are drawn: the profile and whether the background is dark
// (adaptive colours pick their dark variant then).
struct ColorSupport {
  Profile profile = Profile::Ascii;
  bool darkBackground = true;
};

// The colour support of standard output from the process environment,
// detected once. The background counts as dark unless COLORFGBG names a
// light one.
ColorSupport DetectedColorSupport();

// ---- colours ----

// A foreground colour: none, a palette index (0-255), a 24-bit colour, or
// an adaptive pair chosen by the background.
class Color {
 public:
  Color() = default;  // no colour
  // "205" (a palette index in decimal), "#43BF6D" or its short form "#888"
  // (each digit doubled); anything else is no colour.
  Color(std::string_view code);  // a colour is written as its text
  Color(const char* code) : Color(std::string_view(code)) {}
  static Color Adaptive(std::string_view light, std::string_view dark);

  bool None() const;
  // The SGR parameters for this colour as a foreground ("38;5;205", "32",
  // "38;2;67;191;109"), converted down to what the profile shows; empty
  // when there is nothing to draw.
  std::string Sequence(const ColorSupport& cs) const;

 private:
  struct Rgb {
    std::uint8_t r, g, b;
  };
  using Value = std::variant<std::monostate, int, Rgb>;
  static Value parse(std::string_view code);
  static std::string sequenceOf(const Value& v, Profile p);

  Value value_;
  Value dark_;  // for adaptive colours: value_ is the light one
  bool adaptive_ = false;
};

// The palette index nearest to a 24-bit colour among the 240 colours of the
// 256-colour cube and grey ramp.
int NearestPalette256(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The nearest of the 16 ANSI colours, to a 24-bit colour or a palette index.
int NearestAnsi16(std::uint8_t r, std::uint8_t g, std::uint8_t b);
int PaletteToAnsi16(int index);

// ---- text measures ----

// The columns s takes on a terminal: wide runes count two, combining marks
// none, and escape sequences nothing.
int Width(std::string_view s);

// s cut to at most width columns: the runes before the first one that does
// not fit; escape sequences are kept so that styles are still reset.
std::string Truncate(std::string_view s, int width);

// The lines of s, split at "\n" (a trailing "\n" ends in an empty line).
std::vector<std::string_view> SplitLines(std::string_view s);

// line (one line, without "\n") broken into rows of at most width columns:
// after the last blank that lets a row fit where there is one, else within
// the word; the blanks at a break are dropped. Escape sequences are kept,
// and a style still open at a break is reset at the end of its row and set
// again at the start of the next. A line that fits, or a width of 0 or
// less, gives the line itself.
std::vector<std::string> Wrap(std::string_view line, int width);

// s with every control character (C0, DEL, C1) and every byte that is not
// UTF-8 replaced by U+FFFD, so that text from elsewhere draws on one line
// and cannot send the terminal commands.
std::string Printable(std::string_view s);

// ---- styles ----

enum class Position { Left, Center, Right };

class Style {
 public:
  Style& Foreground(Color c) {
    fg_ = std::move(c);
    return *this;
  }
  Style& Bold(bool on = true) {
    bold_ = on;
    return *this;
  }
  Style& Reverse(bool on = true) {
    reverse_ = on;
    return *this;
  }
  // Blank columns and lines around the text (CSS order).
  Style& Padding(int top, int right, int bottom, int left) {
    padTop_ = top;
    padRight_ = right;
    padBottom_ = bottom;
    padLeft_ = left;
    return *this;
  }
  // The width of the block, padding included; lines are aligned within it.
  Style& Width(int w) {
    width_ = w;
    return *this;
  }
  Style& Align(Position p) {
    align_ = p;
    return *this;
  }

  // The text drawn in this style, line by line: each line aligned to the
  // block's width, coloured, then padded.
  std::string Render(std::string_view text, const ColorSupport& cs) const;

 private:
  Color fg_;
  bool bold_ = false;
  bool reverse_ = false;
  int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
  int width_ = 0;
  Position align_ = Position::Left;
};

// Blocks of text one below the other, each line padded to the widest line
// according to pos.
std::string JoinVertical(Position pos, const std::vector<std::string>& blocks);

}  // namespace zelctl::platform::term
