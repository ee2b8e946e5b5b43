#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"

// Texts in the forms Go programs print them: quoted strings, durations,
// floating-point numbers, operating-system errors and RFC 3339 times. Users
// and scripts compare these texts, so they follow Go's rules to the byte.
namespace zelctl::platform::text {

// ---- UTF-8 and Unicode classes ----

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;     // kRuneError for an invalid or truncated sequence
  std::size_t size;  // bytes consumed: 1 for an invalid byte, 0 for empty input
};

// Decodes the first rune of s. Overlong forms, surrogates and values above
// U+10FFFF are invalid and consume one byte. RuneBoundary follows the same
// definition of a sequence.
DecodedRune DecodeRune(std::string_view s);

bool ValidUTF8(std::string_view s);

// s with each byte that is not well-formed UTF-8 replaced by U+FFFD, byte by
// byte, as Go's decoder reads JSON texts: for answers from elsewhere, before
// a parser that refuses such bytes outright sees them.
std::string ToValidUTF8(std::string_view s);
// s itself when it is valid UTF-8 (the usual case, with no copy), else its
// repair, kept in repaired.
std::string_view ToValidUTF8(std::string_view s, std::string& repaired);

// Appends the UTF-8 encoding of r (kRuneError for an invalid rune).
void AppendRune(std::string& out, char32_t r);

// Where s may be cut at or before byte n without splitting a character: n
// itself (the end of s when n is past it), or the start of the sequence
// that a cut at n would split: a character DecodeRune reads that goes on at
// n, or the start of one that the end of s cuts short. Bytes DecodeRune
// reads as invalid (a stray continuation byte, a byte that begins no
// sequence, a sequence ended early by another byte) are split by nothing.
std::size_t RuneBoundary(std::string_view s, std::size_t n);

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII
// space (Unicode 15.0).
bool IsPrint(char32_t r);

// White space: \t \n \v \f \r, space, U+0085, U+00A0 and the separators.
bool IsSpace(char32_t r);

// The bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069): they reorder what follows them on the line, so that a
// name could show as another.
bool Reorders(char32_t r);

// ---- the everyday string operations ----

// s without the white space (IsSpace) at either end.
std::string_view TrimSpace(std::string_view s);

// s in lower case, rune by rune by Unicode's simple case mapping ("ÉX"
// gives "éx", "İ" gives "i"); a byte that is not UTF-8 becomes U+FFFD.
std::string ToLower(std::string_view s);

// The items with separator between each two.
std::string Join(const std::vector<std::string>& items, std::string_view separator);

// ---- quoting ----

// A double-quoted literal: \a \b \f \n \r \t \v, \\ and \" escaped,
// printable runes kept, other control bytes as \xhh, other non-printable
// runes as \uhhhh or \Uhhhhhhhh, and bytes of invalid UTF-8 as \xhh.
std::string Quote(std::string_view s);

// s with every character that Quote escapes written as Quote writes it,
// except '"' and '\\': control characters, other non-printable runes and
// bytes of invalid UTF-8. For user text inside a message or a comment, where
// a raw escape sequence or line break would do harm.
std::string Printable(std::string_view s);

// s with every control character (C0, DEL, C1) other than those in keep,
// every bidirectional override, embedding and isolate (U+202A-U+202E,
// U+2066-U+2069), and every byte that is not UTF-8, replaced by U+FFFD: text
// from elsewhere, shown on a terminal, cannot send it commands (retitle it,
// clear it, write its clipboard) nor show itself in another order.
std::string Displayable(std::string_view s, std::string_view keep = {});

// ---- numbers and durations ----

// A duration as "72h3m0.5s", "1m30s", "1.5s", "100ms", "1µs", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// The shortest text that reads back as v, in %v form: "0.1", "100",
// "1e+06", "1.5e-07", "NaN", "+Inf", "-Inf".
std::string FormatFloat(double v);

// A size as limits are named in messages: "16 MiB", "512 KiB", "100 bytes"
// (the largest unit that divides it).
std::string FormatSize(std::size_t bytes);

// ---- operating-system errors ----

// The lower-case text of an errno value: "no such file or directory",
// "permission denied", ...; "errno N" for a number the system does not know.
std::string ErrnoText(int errnum);

// Carried by the errors below so callers can tell the cause apart.
struct ErrnoDetail {
  int errnum;
};
struct PathErrorDetail {
  std::string op;
  std::string path;
  int errnum;
};

// An error whose text is ErrnoText(errnum).
errors::Error Errno(int errnum);

// "op path: <errno text>", e.g. "open /x: no such file or directory"; it
// wraps Errno(errnum).
errors::Error PathError(std::string_view op, std::string_view path, int errnum);

// The errno an error carries anywhere in its chain, if any.
std::optional<int> ErrnoOf(const errors::Error& err);

// ---- times ----

enum class Zone { UTC, Local };

// "2006-01-02T15:04:05Z" in UTC; in local time the offset ("+01:00"), or
// "Z" where the offset is zero.
std::string FormatRFC3339(std::chrono::system_clock::time_point t, Zone zone = Zone::UTC);

// As FormatRFC3339 with the fraction of the second, trailing zeros trimmed
// (no fraction at all on a whole second): "2006-01-02T15:04:05.5Z".
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t, Zone zone = Zone::UTC);

}  // namespace zelctl::platform::text
