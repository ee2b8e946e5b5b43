/*
 * Turns text and colours into terminal output: it picks a colour profile from the environment,
 * reduces colours to what that profile can show, and wraps, cuts, pads and joins lines by their
 * width in columns. Width, Truncate and Wrap step through a string in the same way, an escape
 * sequence first and otherwise one decoded rune, so they agree on what takes a column.
 * Style::Render and JoinVertical build on Width and SplitLines. The detected colour support and
 * the width table are built on first use and kept.
 */
#include "platform/term/style.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/term/width_tables.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::term {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

struct Rgb8 {
  int r, g, b;
};

// The colours xterm shows for the 256 palette indices.
Rgb8 paletteRgb(int i) {
  static constexpr Rgb8 kAnsi[16] = {
      {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},  {0, 0, 128},   {128, 0, 128},
      {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
      {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  if (i < 16) return kAnsi[i];
  if (i < 232) {
    // Indices 16 to 231 are a 6x6x6 cube, blue changing fastest: 110 gives c = 94, so levels 2, 3
    // and 4, which is {135, 175, 215}.
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    const int c = i - 16;
    return {kLevels[c / 36], kLevels[(c / 6) % 6], kLevels[c % 6]};
  }
  // A ramp of 24 greys, from 8 at index 232 to 238 at index 255.
  const int grey = 8 + 10 * (i - 232);
  return {grey, grey, grey};
}

// The square is enough to compare by, and its largest value, 3 * 255 * 255 = 195075, fits an int.
int distance(Rgb8 a, Rgb8 b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// Looks at from up to, but not including, to; the strict comparison keeps the lowest index on a
// tie.
int nearestIn(Rgb8 c, int from, int to) {
  int best = from, bestDist = distance(c, paletteRgb(from));
  for (int i = from + 1; i < to; ++i) {
    const int d = distance(c, paletteRgb(i));
    if (d < bestDist) {
      best = i;
      bestDist = d;
    }
  }
  return best;
}

// The parameter that sets the foreground: 30 to 37, then 90 to 97 for the bright half, so 9 gives
// "91".
std::string ansi16Sequence(int i) { return std::to_string(i < 8 ? 30 + i : 90 + i - 8); }

// The ranges must be sorted and must not overlap. The search finds the first range that starts
// after r, so just the one before it can hold r.
bool inRanges(char32_t r, const widthtables::RuneRange* ranges, std::size_t n) {
  const widthtables::RuneRange* end = ranges + n;
  const auto* it = std::upper_bound(ranges, end, r, [](char32_t v, const widthtables::RuneRange& rr) {
    return v < rr.lo;
  });
  return it != ranges && r <= (it - 1)->hi;
}

// The widths of the Basic Multilingual Plane, where nearly all text lies,
// laid out once from the range tables: views measure every line they draw.
class BmpWidths {
 public:
  BmpWidths() {
    // Zero widths are set after the wide ones and win where the tables overlap, the same
    // precedence runeWidth gives to runes above 0xFFFF.
    widths_.fill(1);
    set(widthtables::kWide, widthtables::kWideCount, 2);
    set(widthtables::kZeroWidth, widthtables::kZeroWidthCount, 0);
  }
  // r must be at most 0xFFFF, which runeWidth checks first.
  int operator[](char32_t r) const { return widths_[r]; }

 private:
  void set(const widthtables::RuneRange* ranges, std::size_t n, std::uint8_t width) {
    // Relies on sorted ranges: the first that starts above 0xFFFF ends the loop, and one that
    // crosses the limit is clipped to stay inside widths_.
    for (std::size_t i = 0; i < n && ranges[i].lo <= 0xFFFF; ++i) {
      for (char32_t r = ranges[i].lo; r <= std::min<char32_t>(ranges[i].hi, 0xFFFF); ++r) widths_[r] = width;
    }
  }
  std::array<std::uint8_t, 0x10000> widths_;
};

int runeWidth(char32_t r) {
  // Control characters take no column; a tab counts as 0 too.
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return 0;
  // Answered without the table, so text below 0x300 never causes it to be built.
  if (r < 0x300) return 1;
  if (r <= 0xFFFF) {
    static const BmpWidths bmp;
    return bmp[r];
  }
  if (inRanges(r, widthtables::kZeroWidth, widthtables::kZeroWidthCount)) return 0;
  if (inRanges(r, widthtables::kWide, widthtables::kWideCount)) return 2;
  return 1;
}

// The length of the escape sequence at the start of s (CSI, OSC or a
// two-byte escape), or 0 when s does not start with one.
std::size_t escapeLength(std::string_view s) {
  // A lone ESC at the end is not a sequence; callers then decode it as a control character of
  // width 0.
  if (s.size() < 2 || s[0] != '\x1b') return 0;
  if (s[1] == '[') {
    std::size_t i = 2;
    while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
    // The final byte belongs to the sequence: "\x1b[31m" stops at i = 4 and gives 5. An unfinished
    // one takes all of s, hence the min.
    return std::min(i + 1, s.size());
  }
  if (s[1] == ']') {
    // BEL or ESC backslash ends it and is counted in; without either, the rest of s belongs to the
    // sequence.
    for (std::size_t i = 2; i < s.size(); ++i) {
      if (s[i] == '\a') return i + 1;
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    }
    return s.size();
  }
  return 2;
}

// Pads but never cuts: a line wider than width has gap 0. When centring, the odd column goes to
// the right, so a gap of 5 becomes 2 and 3.
std::string aligned(std::string_view line, int width, Position pos) {
  const int gap = std::max(0, width - Width(line));
  int left = 0;
  if (pos == Position::Right) left = gap;
  if (pos == Position::Center) left = gap / 2;
  return std::string(static_cast<std::size_t>(left), ' ') + std::string(line) +
         std::string(static_cast<std::size_t>(gap - left), ' ');
}

}  // namespace

// The reasons against colour come first, so a COLORTERM of "truecolor" does not help when the
// output is no terminal, noColor is non-empty or TERM is missing. A noColor that is set but empty
// has no effect.
Profile DetectProfile(const ProfileEnv& e) {
  if (!e.terminal) return Profile::Ascii;
  if (e.noColor && !e.noColor->empty()) return Profile::Ascii;
  const std::string term = e.term.value_or("");
  if (term.empty() || term == "dumb") return Profile::Ascii;
  const std::string colorTerm = text::ToLower(e.colorTerm.value_or(""));
  if (colorTerm == "truecolor" || colorTerm == "24bit" || term.ends_with("-direct")) return Profile::TrueColor;
  if (term.find("256color") != std::string::npos) return Profile::ANSI256;
  return Profile::ANSI;
}

ColorSupport DetectedColorSupport() {
  // Evaluated on the first call; later changes to the environment are not seen.
  static const ColorSupport detected = [] {
    ColorSupport cs;
    cs.profile = DetectProfile({isatty(STDOUT_FILENO) == 1, env("NO_COLOR"), env("TERM"), env("COLORTERM")});
    // COLORFGBG is "fg;bg" (sometimes "fg;default;bg"): the last field is
    // the background's palette index; 7 and 9-15 are light.
    if (std::optional<std::string> fgbg = env("COLORFGBG")) {
      const std::size_t semi = fgbg->rfind(';');
      const std::string bg = semi == std::string::npos ? "" : fgbg->substr(semi + 1);
      // Two digits at most keep stoi in range; other text, such as "default", leaves
      // darkBackground as it was.
      if (!bg.empty() && bg.find_first_not_of("0123456789") == std::string::npos && bg.size() <= 2) {
        const int i = std::stoi(bg);
        // "15;default;0" gives 0, dark, and "0;15" gives 15, light; 8 counts as dark.
        cs.darkBackground = !(i == 7 || (i >= 9 && i <= 15));
      }
    }
    return cs;
  }();
  return detected;
}

// ---- colours ----

Color::Color(std::string_view code) : value_(parse(code)) {}

// Sequence chooses by the flag, not by what dark_ holds: a dark code that does not parse gives no
// colour on a dark background, without falling back to the light one.
Color Color::Adaptive(std::string_view light, std::string_view dark) {
  Color c;
  c.value_ = parse(light);
  c.dark_ = parse(dark);
  c.adaptive_ = true;
  return c;
}

Color::Value Color::parse(std::string_view code) {
  // "#888" is short for "#888888".
  if (code.size() == 4 && code[0] == '#') {
    const std::string full = {'#', code[1], code[1], code[2], code[2], code[3], code[3]};
    return parse(full);
  }
  if (code.size() == 7 && code[0] == '#') {
    unsigned v[6];
    for (std::size_t i = 0; i < 6; ++i) {
      const char c = code[i + 1];
      if (c >= '0' && c <= '9') {
        v[i] = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v[i] = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v[i] = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::monostate{};
      }
    }
    // Two digits make one channel: "1a" is 1 * 16 + 10 = 26.
    return Rgb{static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
               static_cast<std::uint8_t>(v[4] * 16 + v[5])};
  }
  // What remains must be a palette index of one to three digits. That keeps stoi from throwing,
  // and 256 to 999 are refused after it.
  if (code.empty() || code.size() > 3 || code.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::monostate{};
  }
  const int i = std::stoi(std::string(code));
  if (i > 255) return std::monostate{};
  return i;
}

// An adaptive colour with one usable side still counts as a colour.
bool Color::None() const {
  return std::holds_alternative<std::monostate>(value_) && std::holds_alternative<std::monostate>(dark_);
}

// Returns bare parameters, without the leading ESC [ and the final m, so that Render can join them
// with others. An empty result means no colour.
std::string Color::sequenceOf(const Value& v, Profile p) {
  if (p == Profile::Ascii) return "";
  if (const int* i = std::get_if<int>(&v)) {
    // The first 16 use the short form in each profile that has colour.
    if (*i < 16) return ansi16Sequence(*i);
    if (p == Profile::ANSI) return ansi16Sequence(PaletteToAnsi16(*i));
    return "38;5;" + std::to_string(*i);
  }
  if (const Rgb* c = std::get_if<Rgb>(&v)) {
    if (p == Profile::TrueColor) {
      return "38;2;" + std::to_string(c->r) + ";" + std::to_string(c->g) + ";" + std::to_string(c->b);
    }
    if (p == Profile::ANSI256) return "38;5;" + std::to_string(NearestPalette256(c->r, c->g, c->b));
    return ansi16Sequence(NearestAnsi16(c->r, c->g, c->b));
  }
  return "";
}

std::string Color::Sequence(const ColorSupport& cs) const {
  return sequenceOf(adaptive_ && cs.darkBackground ? dark_ : value_, cs.profile);
}

// Leaves out 0 to 15, whose real shades depend on the terminal's settings.
int NearestPalette256(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return nearestIn({r, g, b}, 16, 256); }

int NearestAnsi16(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return nearestIn({r, g, b}, 0, 16); }

int PaletteToAnsi16(int index) {
  if (index < 16) return index;
  // Index 196 is {255, 0, 0}, an exact match for 9.
  return nearestIn(paletteRgb(index), 0, 16);
}

// ---- text measures ----

int Width(std::string_view s) {
  int w = 0;
  while (!s.empty()) {
    // Printable ASCII, most of any text, takes one column a byte.
    if (const unsigned char b = static_cast<unsigned char>(s[0]); b >= 0x20 && b < 0x7F) {
      ++w;
      s.remove_prefix(1);
      continue;
    }
    // Escapes go first, or their visible bytes would count: "\x1b[1mab" is 2 columns, not 5.
    if (const std::size_t esc = escapeLength(s); esc > 0) {
      s.remove_prefix(esc);
      continue;
    }
    const text::DecodedRune d = text::DecodeRune(s);
    // A one-byte decoding error takes one column. A U+FFFD really present in the text is three
    // bytes long and is measured by runeWidth. Truncate and pieces repeat this test to stay in
    // step.
    w += d.rune == text::kRuneError && d.size == 1 ? 1 : runeWidth(d.rune);
    s.remove_prefix(d.size);
  }
  return w;
}

std::string Truncate(std::string_view s, int width) {
  std::string out;
  int w = 0;
  // Once a rune does not fit, nothing after it is drawn: a narrow rune must
  // not slip into the room a wide one left.
  bool cut = false;
  while (!s.empty()) {
    if (const std::size_t esc = escapeLength(s); esc > 0) {
      // Copied even after the cut, so a reset further on still ends the styles opened before it.
      out.append(s.substr(0, esc));
      s.remove_prefix(esc);
      continue;
    }
    const text::DecodedRune d = text::DecodeRune(s);
    const int rw = d.rune == text::kRuneError && d.size == 1 ? 1 : runeWidth(d.rune);
    // A zero-width rune still fits a full row, so a combining accent stays with its letter; after
    // the cut it is dropped along with the rest.
    if (!cut && w + rw <= width) {
      out.append(s.substr(0, d.size));
      w += rw;
    } else {
      cut = true;
    }
    s.remove_prefix(d.size);
  }
  return out;
}

namespace {

// One piece of a line to wrap: an escape sequence (no width) or a rune.
struct Piece {
  // Points into the line given to pieces, which must outlive it.
  std::string_view bytes;
  int width = 0;
  bool escape = false;
  // True for a plain space alone; a tab or a no-break space is no place to break.
  bool blank = false;
};

std::vector<Piece> pieces(std::string_view s) {
  std::vector<Piece> out;
  out.reserve(s.size());
  while (!s.empty()) {
    if (const std::size_t esc = escapeLength(s); esc > 0) {
      out.push_back({s.substr(0, esc), 0, true, false});
      s.remove_prefix(esc);
      continue;
    }
    const text::DecodedRune d = text::DecodeRune(s);
    const int w = d.rune == text::kRuneError && d.size == 1 ? 1 : runeWidth(d.rune);
    out.push_back({s.substr(0, d.size), w, false, d.rune == ' '});
    s.remove_prefix(d.size);
  }
  return out;
}

// Whether an escape sequence sets graphic attributes, and whether it resets
// them all.
bool isSgr(std::string_view esc) { return esc.size() >= 3 && esc[1] == '[' && esc.back() == 'm'; }
// A combined form such as "\x1b[0;31m" is not a reset here. It joins the open styles, and
// replaying it after them leads to the same attributes.
bool isReset(std::string_view esc) { return esc == "\x1b[m" || esc == "\x1b[0m"; }

}  // namespace

// Gives one line more than there are breaks: "a\n" is "a" and "", and an empty s is one empty
// line, so the result is never empty. The views point into s.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t nl = s.find('\n');
    lines.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return lines;
}

// Builds one row a turn: the open styles again, then the pieces that fit, cut back to a blank
// where possible. A line that fits, or a width of zero or less, comes back unchanged as a single
// row, trailing blanks included.
std::vector<std::string> Wrap(std::string_view line, int width) {
  if (width <= 0 || Width(line) <= width) return {std::string(line)};
  const std::vector<Piece> ps = pieces(line);
  const std::size_t n = ps.size();
  std::vector<std::string> rows;
  std::vector<std::string_view> open;  // the styles set and not reset so far
  auto track = [&open](std::string_view esc) {
    if (!isSgr(esc)) return;
    if (isReset(esc)) {
      open.clear();
    } else {
      open.push_back(esc);
    }
  };
  std::size_t i = 0;
  while (i < n) {
    std::string row;
    // The previous row was closed with a reset, so its styles are set again and each row can be
    // drawn by itself.
    for (std::string_view sgr : open) row += sgr;
    // A row after a break starts at the next word; when only blanks and
    // escapes are left, the escapes end the previous row.
    if (!rows.empty()) {
      std::string skipped;
      for (; i < n && (ps[i].blank || ps[i].escape); ++i) {
        if (!ps[i].escape) continue;
        skipped += ps[i].bytes;
        track(ps[i].bytes);
      }
      if (i == n) {
        rows.back() += skipped;
        break;
      }
      row += skipped;
    }
    // The pieces before end fit; a break at a blank after a word is preferred.
    int w = 0;
    std::size_t end = i;
    // n stands for no blank found.
    std::size_t lastBlank = n;
    // Without this, the indent of the first row would count as a break and leave an empty row
    // before a long word.
    bool word = false;
    for (; end < n; ++end) {
      const Piece& p = ps[end];
      // Noted before the fit test, so a blank just past the edge counts: "a bcd efg" at width 5
      // keeps "a bcd" and does not fall back to "a".
      if (p.blank && word) lastBlank = end;
      if (w + p.width > width) break;
      w += p.width;
      if (!p.blank && !p.escape) word = true;
    }
    // "one two three" at width 10 stops at the "r" and goes back to the second blank, giving "one
    // two" and "three". When the rest fits, end is n and nothing is cut back.
    if (end < n && lastBlank < n) end = lastBlank;
    // A rune wider than the whole row still takes one.
    if (end == i) ++end;
    // Blanks at the end of a row are dropped; its escapes are kept.
    std::size_t cut = end;
    while (cut > i && (ps[cut - 1].blank || ps[cut - 1].escape)) --cut;
    for (std::size_t k = i; k < end; ++k) {
      if (k >= cut && !ps[k].escape) continue;
      row += ps[k].bytes;
      if (ps[k].escape) track(ps[k].bytes);
    }
    // end is at least i + 1 here, so each turn makes progress and the loop ends.
    i = end;
    if (i < n && !open.empty()) row += "\x1b[0m";
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string Printable(std::string_view s) { return text::Displayable(s); }

// ---- styles ----

std::string Style::Render(std::string_view textIn, const ColorSupport& cs) const {
  std::vector<std::string_view> lines = SplitLines(textIn);
  int inner = 0;
  for (std::string_view l : lines) inner = std::max(inner, term::Width(l));
  // A set width can only widen the block: 20 with a padding of 2 on each side gives at least 16.
  // Longer lines are neither wrapped nor cut.
  if (width_ > 0) inner = std::max(inner, width_ - padLeft_ - padRight_);

  std::string sgr;
  if (cs.profile != Profile::Ascii) {
    auto add = [&sgr](const std::string& p) {
      // Skipped because terminals read an empty parameter as 0, which would reset the attributes
      // before it.
      if (p.empty()) return;
      if (!sgr.empty()) sgr += ';';
      sgr += p;
    };
    if (bold_) add("1");
    if (reverse_) add("7");
    add(fg_.Sequence(cs));
  }
  const std::string left(static_cast<std::size_t>(std::max(0, padLeft_)), ' ');
  const std::string right(static_cast<std::size_t>(std::max(0, padRight_)), ' ');
  const std::string blank(static_cast<std::size_t>(std::max(0, padLeft_ + inner + padRight_)), ' ');
  std::string out;
  for (int i = 0; i < padTop_; ++i) out += blank + "\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = aligned(lines[i], inner, align_);
    out += left;
    // The alignment spaces lie inside the styled part and the padding outside it, so reverse video
    // covers inner columns. An empty line gets no sequences.
    if (!sgr.empty() && !line.empty()) {
      out += "\x1b[" + sgr + "m" + line + "\x1b[0m";
    } else {
      out += line;
    }
    out += right;
    if (i + 1 < lines.size()) out += '\n';
  }
  // The break comes first here, unlike in the top padding, so the block does not end in one;
  // JoinVertical would count that as another line.
  for (int i = 0; i < padBottom_; ++i) out += "\n" + blank;
  return out;
}

// The widest line of all blocks sets the width, and the others are padded to it. An empty block
// still adds one blank line; no blocks give an empty string.
std::string JoinVertical(Position pos, const std::vector<std::string>& blocks) {
  std::vector<std::string_view> lines;
  std::size_t bytes = 0;
  for (const std::string& b : blocks) {
    for (std::string_view l : SplitLines(b)) lines.push_back(l);
    // The 1 is for the break after the block; padding is not counted, so out may still grow.
    bytes += b.size() + 1;
  }
  // Each line is measured once: views can be thousands of lines tall.
  std::vector<int> widths(lines.size());
  int width = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    widths[i] = Width(lines[i]);
    width = std::max(width, widths[i]);
  }
  std::string out;
  out.reserve(bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    const int gap = width - widths[i];
    const int left = pos == Position::Right ? gap : pos == Position::Center ? gap / 2 : 0;
    out.append(static_cast<std::size_t>(left), ' ');
    out += lines[i];
    out.append(static_cast<std::size_t>(gap - left), ' ');
  }
  return out;
}

}  // namespace zelctl::platform::term
