/*
 * Walks a JSON text with one pointer, at_, that only moves forward; a step that succeeds leaves it
 * just past what it read. Open containers are not stored: depth_ counts them and opened_ tells
 * whether a comma is due, while the caller follows each Begin call with Next calls until more is
 * false. Skip drives those same steps itself for a value the caller has no use for, so skipped
 * text is held to the same grammar. Strings come out as views and are copied only when their
 * decoded bytes differ from the text.
 */
#include "platform/jsonfields/reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/jsonfields/value.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::jsonfields {

namespace {

// Bytes that stand for themselves inside a string: printable ASCII and
// DEL, but not the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Takes exactly four digits, the most significant first: "00e9" gives 0xE9. On false, at may
// already stand past some of them and out may hold a partial value.
bool readHex4(const char*& at, const char* end, std::uint32_t& out) {
  if (end - at < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = *at++;
    std::uint32_t digit = 0;
    if (isDigit(c)) {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    out = out << 4 | digit;
  }
  return true;
}

// Whether the value tree takes the number as it is: it refuses one that
// overflows a double. A number of up to 18 digits cannot; the rest are
// left to the tree unless they read back as a finite double.
bool numberFits(const char* start, const char* end, bool integral) {
  // The length counts a minus sign too, so a minus with 18 digits goes through the conversion
  // below and passes there.
  if (integral && end - start <= 18) return true;
  double value = 0;
  const auto result = std::from_chars(start, end, value);
  // For a number such as 1e400 from_chars reports result_out_of_range, which makes Skip decline
  // the text.
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

}  // namespace

void Reader::skipSpace() {
  while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
}

bool Reader::AtNull() {
  // One letter settles it, since no other JSON value starts with n; ReadNull checks the whole
  // word.
  skipSpace();
  return at_ != end_ && *at_ == 'n';
}

bool Reader::readLiteral(std::string_view word) {
  // The size is compared first so that the view cannot reach past end_. What follows the word is
  // not looked at: in "truex" the x is left for the next step, which refuses it.
  if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
  at_ += word.size();
  return true;
}

bool Reader::ReadNull() {
  skipSpace();
  return readLiteral("null");
}

bool Reader::ReadBool(bool& out) {
  skipSpace();
  if (at_ == end_) return false;
  // The first letter picks the word to expect, so out is set even when the word then turns out to
  // be misspelt.
  out = *at_ == 't';
  return readLiteral(out ? "true" : "false");
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool Reader::readNumber(bool& integral) {
  const auto digits = [&] {
    const char* start = at_;
    while (at_ != end_ && isDigit(*at_)) ++at_;
    return at_ != start;
  };
  integral = true;
  if (at_ != end_ && *at_ == '-') ++at_;
  if (at_ == end_ || !isDigit(*at_)) return false;
  // A leading 0 ends the integer part. In "01" the 1 stays unread, and the step after this one
  // refuses it.
  if (*at_ == '0') {
    ++at_;
  } else {
    // The check above has seen a digit here, so the result needs no test.
    digits();
  }
  if (at_ != end_ && *at_ == '.') {
    ++at_;
    integral = false;
    if (!digits()) return false;
  }
  if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
    ++at_;
    integral = false;
    if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
    if (!digits()) return false;
  }
  return true;
}

bool Reader::ReadInteger(std::int64_t& out) {
  skipSpace();
  const char* start = at_;
  bool integral = false;
  if (!readNumber(integral) || !integral) return false;
  const bool negative = *start == '-';
  // The negative side reaches one further: the limit is 9223372036854775807, or
  // 9223372036854775808 after a minus.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (const char* p = start + (negative ? 1 : 0); p != at_; ++p) {
    const auto digit = static_cast<std::uint64_t>(*p - '0');
    // Tests magnitude * 10 + digit > limit without overflowing. For 9223372036854775808 the last
    // digit is 8, (limit - 8) / 10 is 922337203685477579, and the magnitude so far,
    // 922337203685477580, is above it.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negated while still unsigned, because 2^63 has no positive int64: 0 - 2^63 wraps to 2^63,
  // which converts to the smallest int64.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool Reader::readString(std::string_view& out, std::string& scratch) {
  if (at_ == end_ || *at_ != '"') return false;
  const char* run = ++at_;  // the bytes not yet copied to scratch
  bool copying = false;
  for (;;) {
    while (at_ != end_ && kPlain[static_cast<unsigned char>(*at_)]) ++at_;
    if (at_ == end_) return false;
    const auto c = static_cast<unsigned char>(*at_);
    if (c == '"') {
      if (copying) {
        scratch.append(run, at_);
        // This view lasts only until scratch is written again. Keys have a buffer of their own, so
        // reading a member's value leaves its key intact.
        out = scratch;
      } else {
        out = std::string_view(run, static_cast<std::size_t>(at_ - run));
      }
      ++at_;
      return true;
    }
    if (c >= 0x80) {
      const text::DecodedRune r = text::DecodeRune(std::string_view(at_, static_cast<std::size_t>(end_ - at_)));
      // A U+FFFD spelled out in the text decodes to the same rune as a bad byte, but spans three
      // bytes; the size tells them apart.
      if (r.rune != text::kRuneError || r.size > 1) {
        at_ += r.size;
        continue;
      }
      // A byte that is not well-formed UTF-8 (RFC 3629) reads as U+FFFD, as
      // Go's decoder has it: one bad byte spoils one character, not the answer.
      if (!copying) scratch.clear();
      copying = true;
      scratch.append(run, at_);
      text::AppendRune(scratch, text::kRuneError);
      run = ++at_;
      continue;
    }
    if (c != '\\') return false;  // a control character
    if (!copying) scratch.clear();
    copying = true;
    scratch.append(run, at_);
    if (++at_ == end_) return false;
    switch (*at_++) {
      case '"': scratch += '"'; break;
      case '\\': scratch += '\\'; break;
      case '/': scratch += '/'; break;
      case 'b': scratch += '\b'; break;
      case 'f': scratch += '\f'; break;
      case 'n': scratch += '\n'; break;
      case 'r': scratch += '\r'; break;
      case 't': scratch += '\t'; break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!readHex4(at_, end_, cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate on its own
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
          at_ += 2;
          if (!readHex4(at_, end_, low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::AppendRune(scratch, static_cast<char32_t>(cp));
        break;
      }
      default:
        return false;
    }
    // The next run starts behind the escape, so its raw spelling is not copied.
    run = at_;
  }
}

bool Reader::ReadString(std::string_view& out) {
  skipSpace();
  return readString(out, scratch_);
}

bool Reader::open(char bracket) {
  skipSpace();
  // Refusing at kMaxDepth before counting lets exactly kMaxDepth containers be open at once.
  if (at_ == end_ || *at_ != bracket || depth_ == kMaxDepth) return false;
  ++at_;
  ++depth_;
  opened_ = true;
  return true;
}

bool Reader::BeginArray() { return open('['); }
bool Reader::BeginObject() { return open('{'); }

// Before the next item of an open container: the comma after the item
// before it, or the closing bracket, which sets more to false.
bool Reader::next(char closer, bool& more) {
  skipSpace();
  if (at_ == end_) return false;
  // Cleared on every call, so once an inner container has closed, even an empty one, the outer one
  // expects a comma again.
  const bool first = opened_;
  opened_ = false;
  if (*at_ == closer) {
    ++at_;
    --depth_;
    more = false;
    return true;
  }
  if (!first) {
    if (*at_ != ',') return false;
    ++at_;
  }
  // The closer is not tried again after a comma: in "[1,]" more is true, and reading the element
  // then fails on the bracket.
  more = true;
  return true;
}

bool Reader::NextElement(bool& more) { return next(']', more); }

bool Reader::NextMember(std::string_view& key, bool& more) {
  if (!next('}', more)) return false;
  if (!more) return true;
  skipSpace();
  if (!readString(key, keyScratch_)) return false;
  skipSpace();
  if (at_ == end_ || *at_ != ':') return false;
  ++at_;
  return true;
}

bool Reader::Skip() {
  // Nesting is kept in skipping_ and not in recursive calls, so deep input costs heap, not stack.
  // Only entries above base belong to this call.
  const std::size_t base = skipping_.size();
  for (;;) {
    skipSpace();
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
      case '[': {
        const char bracket = *at_;
        if (!open(bracket)) return false;
        skipping_.push_back(bracket);
        break;
      }
      case '"': {
        std::string_view ignored;
        if (!readString(ignored, scratch_)) return false;
        break;
      }
      case 't':
        if (!readLiteral("true")) return false;
        break;
      case 'f':
        if (!readLiteral("false")) return false;
        break;
      case 'n':
        if (!readLiteral("null")) return false;
        break;
      default: {
        const char* start = at_;
        bool integral = false;
        // The caller never sees this number, but the tree would refuse the whole text for one that
        // overflows, so its range has to be checked here too.
        if (!readNumber(integral) || !numberFits(start, at_, integral)) return false;
      }
    }
    // Close the containers that end here, up to the next value to pass over.
    for (;;) {
      // For {"k":[1]} the brace is pushed and k read, then the bracket is pushed. After the 1,
      // NextElement closes the array, NextMember closes the object, and the stack is back at base.
      if (skipping_.size() == base) return true;
      bool more = false;
      std::string_view key;
      if (!(skipping_.back() == '[' ? NextElement(more) : NextMember(key, more))) return false;
      if (more) break;
      skipping_.pop_back();
    }
  }
}

bool Reader::Skip(std::string_view& span) {
  // Skipped here first so that span starts at the value itself.
  skipSpace();
  const char* start = at_;
  if (!Skip()) return false;
  span = std::string_view(start, static_cast<std::size_t>(at_ - start));
  return true;
}

bool Reader::End() {
  skipSpace();
  return at_ == end_;
}

}  // namespace zelctl::platform::jsonfields
