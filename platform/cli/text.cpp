#include "platform/cli/text.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>

#include <fmt/format.h>

namespace zelctl::platform::cli::detail {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when invalid.
std::size_t decodeRune(std::string_view text, std::size_t i, char32_t& rune) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  if (len == 1) {
    rune = c;
    return 1;
  }
  rune = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(i + k) & 0x3F);
  }
  static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (rune < minimum[len] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

bool isPrint(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;  // C1 controls and the no-break space
  if (r == 0xAD || r == 0xFEFF || r == 0x2028 || r == 0x2029) return false;
  return true;
}

errors::Error numError(std::string_view func, const std::string& text, std::string_view reason) {
  return errors::New(fmt::format("strconv.{}: parsing {}: {}", func, Quote(text), reason));
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t r = 0;
    std::size_t len = decodeRune(text, i, r);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      out.append(text.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
          } else if (r < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
          }
      }
    }
    i += len;
  }
  return out + "\"";
}

errors::Result<bool> ParseBool(const std::string& text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    return false;
  }
  return errors::Unexpected(numError("ParseBool", text, "invalid syntax"));
}

errors::Result<long long> ParseInt(const std::string& text, long long min, long long max) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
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
  if (s.empty()) return errors::Unexpected(numError("ParseInt", text, "invalid syntax"));
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : s) {
    unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                     : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? static_cast<unsigned>((c | 0x20) - 'a' + 10)
                                                               : 99;
    if (digit >= base) return errors::Unexpected(numError("ParseInt", text, "invalid syntax"));
    if (value > (UINT64_MAX - digit) / base) overflow = true;
    if (!overflow) value = value * base + digit;
  }
  auto limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  if (overflow || value > limit) return errors::Unexpected(numError("ParseInt", text, "value out of range"));
  return negative ? static_cast<long long>(0 - value) : static_cast<long long>(value);
}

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
