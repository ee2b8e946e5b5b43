/*
 * Converts flag text to bools, integers and string lists, and writes lists back as CSV. The
 * parsers return either a value or an error with Go's strconv or CSV wording, which callers can
 * wrap with the flag's name. ReadCSV and WriteCSV share the same quoting rules, so fields with
 * commas, quotes or line breaks survive a round trip. The functions keep no state between calls.
 */
#include "platform/cli/text.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>

#include <fmt/format.h>

namespace zelctl::platform::cli::detail {
namespace {

// Quotes the whole original text, so callers pass the untouched input, not the part left after
// stripping a sign or prefix.
errors::Error numError(std::string_view func, const std::string& text, std::string_view reason) {
  return errors::New(fmt::format("strconv.{}: parsing {}: {}", func, Quote(text), reason));
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

errors::Result<bool> ParseBool(const std::string& text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    return false;
  }
  return errors::Unexpected(numError("ParseBool", text, "invalid syntax"));
}

// Takes an optional sign, then a base prefix: "0x10" is 16, "010" is 8 and "-5" is -5. min must be
// negative or zero for the limit below to hold.
errors::Result<long long> ParseInt(const std::string& text, long long min, long long max) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  // The length check keeps a plain "0" decimal; otherwise its only digit would be stripped as an
  // octal prefix.
  if (s.size() > 1 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // Catches empty text, a lone sign and a bare prefix such as "0x".
  if (s.empty()) return errors::Unexpected(numError("ParseInt", text, "invalid syntax"));
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : s) {
    // Letters map to 10 through 35 and anything else to 99, so one comparison with the base
    // rejects both foreign characters and digits too large for it, such as the 8 in "08".
    unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                     : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? static_cast<unsigned>((c | 0x20) - 'a' + 10)
                                                               : 99;
    if (digit >= base) return errors::Unexpected(numError("ParseInt", text, "invalid syntax"));
    // Tests before multiplying, as the product could wrap. Scanning continues after an overflow so
    // that a bad character further on is still reported as a syntax error.
    if (value > (UINT64_MAX - digit) / base) overflow = true;
    if (!overflow) value = value * base + digit;
  }
  // Adding 1 before negating avoids overflow when min is the lowest long long; for a min of -128
  // this gives 127 + 1 = 128.
  auto limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  if (overflow || value > limit) return errors::Unexpected(numError("ParseInt", text, "value out of range"));
  // Negates in unsigned arithmetic, since the magnitude of the lowest long long has no positive
  // signed counterpart.
  return negative ? static_cast<long long>(0 - value) : static_cast<long long>(value);
}

// Reads one record and stops at its line end. Empty text gives no fields, not one empty field.
errors::Result<std::vector<std::string>> ReadCSV(std::string_view text) {
  std::vector<std::string> fields;
  if (text.empty()) return fields;
  std::size_t i = 0;
  int line = 1;
  // Empty lines before the record are skipped, as a CSV reader does.
  while (i < text.size() && (text[i] == '\n' || text.substr(i, 2) == "\r\n")) {
    i += text[i] == '\n' ? 1 : 2;
    ++line;
  }
  const int startLine = line;
  std::size_t lineStart = i;
  // Uses the current line and its start, so the column is counted from 1 within that line: the
  // quote in a"b is at column 2. The record's first line is added only when a quoted field has
  // spanned lines.
  auto fail = [&](std::size_t at, std::string_view what) {
    int col = static_cast<int>(at - lineStart) + 1;
    std::string where = startLine == line ? "" : fmt::format("record on line {}; ", startLine);
    return errors::Unexpected(fmt::format("{}parse error on line {}, column {}: {}", where, line, col, what));
  };
  auto atRecordEnd = [&](std::size_t k) {
    return k >= text.size() || text[k] == '\n' || text.substr(k, 2) == "\r\n";
  };
  while (true) {
    std::string field;
    // Running past the end here means the text ended in a comma, which yields a final empty field.
    if (i >= text.size() || text[i] != '"') {
      std::size_t end = i;
      while (end < text.size() && text[end] != ',' && !atRecordEnd(end)) {
        if (text[end] == '"') return fail(end, "bare \" in non-quoted-field");
        ++end;
      }
      fields.emplace_back(text.substr(i, end - i));
      if (end < text.size() && text[end] == ',') {
        i = end + 1;
        continue;
      }
      return fields;
    }
    ++i;  // opening quote
    while (true) {
      if (i >= text.size()) return fail(i, "extraneous or missing \" in quoted-field");
      char c = text[i];
      if (c != '"') {
        // Drops the carriage return; the next pass stores the newline, so a CRLF inside quotes
        // becomes a single newline.
        if (c == '\r' && text.substr(i, 2) == "\r\n") {
          ++i;
          continue;
        }
        field += c;
        ++i;
        if (c == '\n') {
          ++line;
          lineStart = i;
        }
        continue;
      }
      ++i;  // a quote: doubled, end of field, end of record, or an error
      if (i < text.size() && text[i] == '"') {
        field += '"';
        ++i;
      } else if (i < text.size() && text[i] == ',') {
        fields.push_back(std::move(field));
        ++i;
        break;
      } else if (atRecordEnd(i)) {
        fields.push_back(std::move(field));
        return fields;
      } else {
        // Steps back to the quote itself, as i has already moved past it.
        return fail(i - 1, "extraneous or missing \" in quoted-field");
      }
    }
  }
}

std::string WriteCSV(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t n = 0; n < fields.size(); ++n) {
    if (n > 0) out += ',';
    const std::string& f = fields[n];
    // A leading space forces quotes but an inner one does not: " lead" is quoted, "b c" is not.
    bool quote = !f.empty() && (f == "\\." || isSpace(f[0]) || f.find_first_of(",\"\r\n") != std::string::npos);
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace zelctl::platform::cli::detail
