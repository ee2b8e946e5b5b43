#include "platform/text/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/text/unicode_tables.hpp"

namespace zelctl::platform::text {

// ---- UTF-8 and Unicode classes ----

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The one definition of a UTF-8 sequence, which decoding and cutting share:
// the number of bytes a lead byte begins (0 for a byte that begins none)
// and the range its second byte must fall in, which rules out overlong
// forms, surrogates and runes above U+10FFFF; every byte after the second
// is a continuation byte.
struct Sequence {
  std::size_t size;
  unsigned char lo, hi;
};

Sequence sequenceOf(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// How many bytes at the start of s (not empty) are a sequence or the start
// of one, as far as s goes: up to the first byte that does not fit.
std::size_t fittingBytes(std::string_view s, const Sequence& seq) {
  if (seq.size == 0) return 0;
  std::size_t fit = 1;
  for (; fit < seq.size && fit < s.size(); ++fit) {
    const auto b = static_cast<unsigned char>(s[fit]);
    const bool fits = fit == 1 ? b >= seq.lo && b <= seq.hi : isContinuation(b);
    if (!fits) break;
  }
  return fit;
}

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  const Sequence seq = sequenceOf(b0);
  if (seq.size == 1) return {b0, 1};
  if (seq.size == 0 || fittingBytes(s, seq) != seq.size) return {kRuneError, 1};
  char32_t r = b0 & (0x7F >> seq.size);
  for (std::size_t i = 1; i < seq.size; ++i) r = (r << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {r, seq.size};
}

std::size_t RuneBoundary(std::string_view s, std::size_t n) {
  n = std::min(n, s.size());
  if (n < s.size() && !isContinuation(static_cast<unsigned char>(s[n]))) return n;
  // A sequence is four bytes at most: its lead is at most three bytes back.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const std::string_view from = s.substr(n - back);
    const auto b = static_cast<unsigned char>(from[0]);
    if (isContinuation(b)) continue;
    // Split: a whole sequence that goes on at n, or one that fits as far as
    // the text goes and is cut short by its end.
    const Sequence seq = sequenceOf(b);
    const bool split = seq.size > back && fittingBytes(from, seq) == std::min(seq.size, from.size());
    return split ? n - back : n;
  }
  return n;
}

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune r = DecodeRune(s);
    if (r.rune == kRuneError && r.size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  return out;
}

std::string_view ToValidUTF8(std::string_view s, std::string& repaired) {
  if (ValidUTF8(s)) return s;
  repaired = ToValidUTF8(s);
  return repaired;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const unicode::RuneRange* begin = unicode::kPrintRanges;
  const unicode::RuneRange* end = begin + unicode::kPrintRangeCount;
  const unicode::RuneRange* it = std::upper_bound(
      begin, end, r, [](char32_t v, const unicode::RuneRange& range) { return v < range.lo; });
  return it != begin && r <= (it - 1)->hi;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool Reorders(char32_t r) { return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069); }

// ---- quoting ----

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

// The one-letter escapes of control characters, or nullptr.
const char* shortEscape(char32_t r) {
  constexpr struct {
    char32_t rune;
    const char* text;
  } kEscapes[] = {{'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"},
                  {'\r', "\\r"}, {'\t', "\\t"}, {'\v', "\\v"}};
  for (const auto& e : kEscapes) {
    if (e.rune == r) return e.text;
  }
  return nullptr;
}

void appendEscapedRune(std::string& out, char32_t r) {
  if (r == '"' || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  if (const char* esc = shortEscape(r)) {
    out += esc;
    return;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else {
      appendEscapedRune(out, d.rune);
    }
    s.remove_prefix(d.size);
  }
  out += '"';
  return out;
}

std::string Printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else if (d.rune == '"' || d.rune == '\\') {
      out += static_cast<char>(d.rune);
    } else {
      appendEscapedRune(out, d.rune);
    }
    s.remove_prefix(d.size);
  }
  return out;
}

std::string Displayable(std::string_view s, std::string_view keep) {
  auto plain = [keep](unsigned char b) { return (b >= 0x20 && b < 0x7F) || keep.find(char(b)) != keep.npos; };
  // Most texts are plain ASCII: one scan, one copy.
  if (std::all_of(s.begin(), s.end(), [&](char c) { return plain(static_cast<unsigned char>(c)); })) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    const char32_t r = d.rune;
    const bool control = r < 0x20 || (r >= 0x7F && r < 0xA0);
    if (Reorders(r) || (control && !plain(static_cast<unsigned char>(r)))) {
      AppendRune(out, kRuneError);
    } else {
      // An invalid byte decodes as U+FFFD too, and is written as one.
      AppendRune(out, r);
    }
    s.remove_prefix(d.size);
  }
  return out;
}

// ---- numbers and durations ----

namespace {

// Writes the fraction v / 10^prec, trailing zeros omitted, in front of the
// text built so far (which is built right to left); returns v / 10^prec.
std::uint64_t prependFraction(std::string& rev, std::uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) rev += static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) rev += '.';
  return v;
}

void prependInt(std::string& rev, std::uint64_t v) {
  if (v == 0) {
    rev += '0';
    return;
  }
  for (; v > 0; v /= 10) rev += static_cast<char>('0' + v % 10);
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  const bool neg = n < 0;
  // Two's complement negation also handles the most negative value.
  std::uint64_t u = neg ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
  constexpr std::uint64_t kSecond = 1'000'000'000, kMilli = 1'000'000, kMicro = 1'000;

  std::string rev;  // the text reversed
  if (u < kSecond) {
    // Below a second: the largest unit that keeps an integer part.
    if (u == 0) return "0s";
    int prec = 0;
    if (u < kMicro) {
      rev += "sn";
    } else if (u < kMilli) {
      prec = 3;
      rev += "s\xB5\xC2";  // "µs" reversed byte by byte
    } else {
      prec = 6;
      rev += "sm";
    }
    u = prependFraction(rev, u, prec);
    prependInt(rev, u);
  } else {
    rev += 's';
    u = prependFraction(rev, u, 9);
    prependInt(rev, u % 60);
    u /= 60;
    if (u > 0) {
      rev += 'm';
      prependInt(rev, u % 60);
      u /= 60;
      if (u > 0) {
        rev += 'h';
        prependInt(rev, u);
      }
    }
  }
  if (neg) rev += '-';
  return std::string(rev.rbegin(), rev.rend());
}

std::string FormatSize(std::size_t bytes) {
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (1 << 10) && bytes % (1 << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";

  // The shortest round-trip digits and the decimal exponent.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp);
  const int nd = static_cast<int>(digits.size());
  const int dp = exp + 1;  // position of the decimal point within digits

  std::string out = neg ? "-" : "";
  // The exponent form below 1e-4 and from 1e+06 on, as %v prints it.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int ae = exp < 0 ? -exp : exp;
    if (ae < 10) out += '0';
    out += std::to_string(ae);
    return out;
  }
  if (dp > 0) {
    for (int i = 0; i < dp; ++i) out += i < nd ? digits[i] : '0';
  } else {
    out += '0';
  }
  const int frac = std::max(nd - dp, 0);
  if (frac > 0) {
    out += '.';
    for (int i = 0; i < frac; ++i) {
      int idx = dp + i;
      out += (idx >= 0 && idx < nd) ? digits[idx] : '0';
    }
  }
  return out;
}

// ---- operating-system errors ----

std::string ErrnoText(int errnum) {
  switch (errnum) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
      return "permission denied";
    case EISDIR:
      return "is a directory";
    case ENOTDIR:
      return "not a directory";
    case EEXIST:
      return "file exists";
    case ELOOP:
      return "too many levels of symbolic links";
    case EPERM:
      return "operation not permitted";
    case EROFS:
      return "read-only file system";
    case ENOSPC:
      return "no space left on device";
    case EBUSY:
      return "device or resource busy";
    case EINVAL:
      return "invalid argument";
    case ENAMETOOLONG:
      return "file name too long";
    case EMFILE:
      return "too many open files";
    case ETXTBSY:
      return "text file busy";
    case ENOTEMPTY:
      return "directory not empty";
    case EXDEV:
      return "invalid cross-device link";
    case EIO:
      return "input/output error";
    case EBADF:
      return "bad file descriptor";
    case EPIPE:
      return "broken pipe";
    case EINTR:
      return "interrupted system call";
    case EAGAIN:
      return "resource temporarily unavailable";
    case ENOMEM:
      return "cannot allocate memory";
    case ENOEXEC:
      return "exec format error";
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "connection timed out";
    default:
      break;
  }
  // The C library's description (never translated), first letter lowered.
  const char* desc = errnum > 0 ? strerrordesc_np(errnum) : nullptr;
  if (desc == nullptr) return fmt::format("errno {}", errnum);
  std::string out(desc);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z')
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

errors::Error Errno(int errnum) {
  return errors::Error::WithDetail(ErrnoText(errnum), ErrnoDetail{errnum});
}

errors::Error PathError(std::string_view op, std::string_view path, int errnum) {
  errors::Error cause = Errno(errnum);
  return errors::Error::WithDetail(fmt::format("{} {}: {}", op, path, cause.Text()),
                                   PathErrorDetail{std::string(op), std::string(path), errnum},
                                   {cause});
}

std::optional<int> ErrnoOf(const errors::Error& err) {
  if (const auto* d = err.As<ErrnoDetail>()) return d->errnum;
  if (const auto* d = err.As<PathErrorDetail>()) return d->errnum;
  return std::nullopt;
}

// ---- times ----

namespace {

std::string formatRFC3339(std::chrono::system_clock::time_point t, Zone zone, bool nanos) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  const auto secs = floor<seconds>(ns);
  const std::int64_t frac = (ns - duration_cast<nanoseconds>(secs)).count();

  long offset = 0;  // seconds east of UTC
  if (zone == Zone::Local) {
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    if (localtime_r(&tt, &tm) != nullptr) offset = tm.tm_gmtoff;
  }
  const auto local = sys_seconds(secs) + seconds(offset);
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss hms(local - day);

  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  if (nanos && frac != 0) {
    std::string f = fmt::format("{:09d}", frac);
    f.erase(f.find_last_not_of('0') + 1);
    out += '.';
    out += f;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    out += fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

}  // namespace

std::string FormatRFC3339(std::chrono::system_clock::time_point t, Zone zone) {
  return formatRFC3339(t, zone, false);
}

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t, Zone zone) {
  return formatRFC3339(t, zone, true);
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    if (r.rune == kRuneError || !IsSpace(r.rune)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    // The last rune starts where a cut before the last byte may go.
    const std::size_t start = RuneBoundary(s, s.size() - 1);
    DecodedRune r = DecodeRune(s.substr(start));
    if (r.rune == kRuneError || r.size != s.size() - start || !IsSpace(r.rune)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

namespace {

char32_t toLowerRune(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r;
  const unicode::CaseRange* begin = unicode::kLowerRanges;
  const unicode::CaseRange* end = begin + unicode::kLowerRangeCount;
  const unicode::CaseRange* it = std::upper_bound(
      begin, end, r, [](char32_t v, const unicode::CaseRange& range) { return v < range.lo; });
  if (it == begin) return r;
  const unicode::CaseRange& range = *(it - 1);
  if (r > range.hi || (r - range.lo) % static_cast<char32_t>(range.stride) != 0) return r;
  return static_cast<char32_t>(static_cast<std::int64_t>(r) + range.delta);
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune r = DecodeRune(s);
    AppendRune(out, toLowerRune(r.rune));
    s.remove_prefix(r.size);
  }
  return out;
}

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace zelctl::platform::text
