#include "platform/yaml/emit.hpp"

#include <cctype>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "platform/text/text.hpp"
#include "platform/yaml/reader.hpp"

namespace zelctl::platform::yaml {
namespace {

// ---- how a text reads back ----

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSign(char c) { return c == '+' || c == '-'; }

bool allOf(std::string_view s, bool (*ok)(char)) {
  for (char c : s) {
    if (!ok(c)) return false;
  }
  return true;
}

// One or more ":[0-5]?[0-9]" groups from position i; returns the end.
std::size_t sexagesimalGroups(std::string_view s, std::size_t i) {
  std::size_t groups = 0;
  while (i < s.size() && s[i] == ':') {
    std::size_t j = i + 1;
    if (j + 1 < s.size() && s[j] >= '0' && s[j] <= '5' && isDigit(s[j + 1])) {
      j += 2;
    } else if (j < s.size() && isDigit(s[j])) {
      j += 1;
    } else {
      break;
    }
    i = j;
    ++groups;
  }
  return groups == 0 ? std::string_view::npos : i;
}

// Integers and floats as YAML 1.1 readers know them, beyond what our own
// reader resolves: "_" separators, sexagesimal "1:30", "1." and the like.
bool isYAML11Number(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && isSign(body[0])) body.remove_prefix(1);
  if (body.empty()) return false;
  auto digitOrUnderscore = [](char c) { return isDigit(c) || c == '_'; };
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'b' || body[1] == 'x')) {
    auto rest = body.substr(2);
    if (body[1] == 'b') return allOf(rest, [](char c) { return c == '0' || c == '1' || c == '_'; });
    return allOf(rest, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '_'; });
  }
  if (body[0] == '.') {
    // .5, .5e+3 (unsigned only), .inf
    if (body == ".inf" || body == ".Inf" || body == ".INF") return true;
    if (body.size() < 2 || !isDigit(body[1])) return false;
    std::size_t i = 2;
    while (i < body.size() && digitOrUnderscore(body[i])) ++i;
    if (i == body.size()) return true;
    if (body[i] != 'e' && body[i] != 'E') return false;
    ++i;
    if (i >= body.size() || !isSign(body[i])) return false;
    ++i;
    return i < body.size() && allOf(body.substr(i), [](char c) { return isDigit(c); });
  }
  if (!isDigit(body[0])) return false;
  std::size_t i = 1;
  while (i < body.size() && digitOrUnderscore(body[i])) ++i;
  if (i == body.size()) return true;  // decimal or leading-zero octal-looking
  if (body[i] == ':') {
    std::size_t end = sexagesimalGroups(body, i);
    if (end == std::string_view::npos) return false;
    if (end == body.size()) return true;
    i = end;
    if (body[i] != '.') return false;
    return allOf(body.substr(i + 1), [](char c) { return isDigit(c) || c == '_'; });
  }
  if (body[i] == '.') {
    ++i;
    while (i < body.size() && digitOrUnderscore(body[i])) ++i;
    if (i == body.size()) return true;
    if (body[i] != 'e' && body[i] != 'E') return false;
    ++i;
    if (i < body.size() && isSign(body[i])) ++i;
    return i < body.size() && allOf(body.substr(i), [](char c) { return isDigit(c); });
  }
  if (body[i] == 'e' || body[i] == 'E') {
    // 1e3: a float for YAML 1.2 readers.
    ++i;
    if (i < body.size() && isSign(body[i])) ++i;
    return i < body.size() && allOf(body.substr(i), [](char c) { return isDigit(c); });
  }
  return false;
}

// A date or time stamp as YAML 1.1 readers turn into one: 2001-12-14,
// 2001-12-14T21:59:43.10-05:00 ...
bool isTimestamp(std::string_view s) {
  if (s.size() < 8) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!isDigit(s[i])) return false;
  }
  if (s[4] != '-' || !isDigit(s[5])) return false;
  return allOf(s.substr(5), [](char c) {
    return isDigit(c) || c == '-' || c == ':' || c == '.' || c == 'T' || c == 't' || c == ' ' || c == '\t' ||
           c == 'Z' || c == '+';
  });
}

bool isKeyword(std::string_view s) {
  if (s.size() > 5) return false;  // the longest are five characters long
  static constexpr std::string_view kKeywords[] = {
      "null", "Null", "NULL", "~",     "true",  "True",  "TRUE",  "false", "False", "FALSE", "y",     "Y",
      "yes",  "Yes",  "YES",  "n",     "N",     "no",    "No",    "NO",    "on",    "On",    "ON",    "off",
      "Off",  "OFF",  ".inf", ".Inf",  ".INF",  "-.inf", "-.Inf", "-.INF", ".nan",  ".NaN",  ".NAN",  "+.inf",
      "+.Inf", "+.INF", "<<",  "=",
  };
  for (auto keyword : kKeywords) {
    if (s == keyword) return true;
  }
  return false;
}

// A rune that cannot stand as itself in a plain, single-quoted or literal
// scalar: controls (tab included), line separators, the byte-order mark and
// anything else that is not printable.
bool needsEscape(char32_t r) {
  if (r == ' ') return false;
  if (r == 0xFEFF) return true;
  return !text::IsPrint(r);
}

struct Scan {
  bool valid = true;       // valid UTF-8
  bool escapes = false;    // a rune other than \n and \t that needs an escape
  bool newline = false;
  bool tab = false;
};

Scan scan(std::string_view s) {
  Scan out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\n') out.newline = true;
      else if (c == '\t') out.tab = true;
      else if (c < 0x20 || c == 0x7F) out.escapes = true;  // needsEscape for ASCII
      ++i;
      continue;
    }
    text::DecodedRune r = text::DecodeRune(s.substr(i));
    if (r.rune == text::kRuneError && r.size <= 1) {
      out.valid = false;
      return out;
    }
    if (needsEscape(r.rune)) out.escapes = true;
    i += r.size;
  }
  return out;
}

bool startsWithIndicator(std::string_view s) {
  static constexpr std::string_view kIndicators = " !\"%&'*,>@[]`{}|#";
  char first = s.front();
  if (kIndicators.find(first) != std::string_view::npos) return true;
  // "- x", "? x", ": x" and the lone characters open structures.
  if (first == '-' || first == '?' || first == ':') return s.size() == 1 || s[1] == ' ';
  return false;
}

bool isDocumentMarker(std::string_view s) {
  if (!s.starts_with("---") && !s.starts_with("...")) return false;
  return s.size() == 3 || s[3] == ' ';
}

bool needsSingleQuotes(std::string_view s) {
  if (s.empty()) return true;
  if (isKeyword(s)) return true;
  // Beyond the keywords above, only a text that starts like a number can
  // read back as something other than a text.
  const char first = s.front();
  if ((isDigit(first) || isSign(first) || first == '.') && !ResolvePlain(s).IsString()) return true;
  if (isYAML11Number(s) || isTimestamp(s)) return true;
  if (startsWithIndicator(s) || isDocumentMarker(s)) return true;
  if (s.back() == ' ' || s.back() == ':') return true;
  if (s.find_first_of("#\\") != std::string_view::npos) return true;
  if (s.find(": ") != std::string_view::npos) return true;
  return false;
}

ScalarStyle styleOf(std::string_view s, const Scan& info) {
  if (!info.valid || info.escapes) return ScalarStyle::DoubleQuoted;
  if (info.newline) {
    // A text of nothing but line breaks has no line to carry them.
    if (s.find_first_not_of('\n') == std::string_view::npos) return ScalarStyle::DoubleQuoted;
    // A tab is content in a literal block, even where a line starts.
    return ScalarStyle::Literal;
  }
  // On a single line a leading or trailing tab would be taken for
  // separating white space.
  if (info.tab) return ScalarStyle::DoubleQuoted;
  return needsSingleQuotes(s) ? ScalarStyle::SingleQuoted : ScalarStyle::Plain;
}

// ---- writing scalars ----

std::string singleQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
  }
  out += "'";
  return out;
}

std::string doubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    text::DecodedRune r = text::DecodeRune(s.substr(i));
    std::string_view bytes = s.substr(i, r.size);
    i += r.size;
    switch (r.rune) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (!needsEscape(r.rune)) {
      out += bytes;
    } else if (r.rune <= 0xFF) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(r.rune));
    } else if (r.rune <= 0xFFFF) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(r.rune));
    } else {
      out += fmt::format("\\U{:08X}", static_cast<unsigned>(r.rune));
    }
  }
  out += "\"";
  return out;
}

std::string floatText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  return text::FormatFloat(d);
}

// Where a value stands in the document, for error messages: a chain of
// frames on the stack, written out only when an error needs it.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool isIndex = false;

  std::string String() const {
    if (parent == nullptr) return "$";
    return isIndex ? fmt::format("{}[{}]", parent->String(), index) : parent->String() + "." + std::string(key);
  }
};

class Emitter {
 public:
  errors::Result<std::string> Run(const Value& document, const EmitOptions& options) {
    for (const auto& line : options.HeadComment) Comment(line);
    const Path root;
    if (document.IsScalar() || document.size() == 0) {
      // A lone text is never written as a block: its lines would start at
      // the left margin where document markers live.
      if (document.IsString() && StyleOf(document.AsString()) == ScalarStyle::Literal) {
        out_ += doubleQuoted(document.AsString());
      } else {
        Inline(document, root);
      }
      out_ += "\n";
    } else {
      Block(document, 0, root, false);
    }
    if (error_) return errors::Unexpected(*error_);
    return std::move(out_);
  }

 private:
  void Fail(const Path& path) {
    if (!error_) error_ = errors::New(fmt::format("yaml: invalid UTF-8 in the text at {}", path.String()));
  }

  // A comment line; a line break inside it (an argument echoed from the
  // command line may hold one, also in the forms YAML 1.1 readers count:
  // U+0085, U+2028, U+2029) starts another comment line, so the text can
  // never leave the comment.
  void Comment(std::string_view line) {
    out_ += "#";
    for (std::size_t i = 0; i < line.size();) {
      std::size_t breakSize = 0;
      if (line[i] == '\n' || line[i] == '\r') breakSize = 1;
      else if (line.substr(i, 2) == "\xc2\x85") breakSize = 2;
      else if (line.substr(i, 3) == "\xe2\x80\xa8" || line.substr(i, 3) == "\xe2\x80\xa9") breakSize = 3;
      if (breakSize > 0) {
        out_ += "\n#";
        i += breakSize;
      } else {
        out_ += line[i++];
      }
    }
    out_ += "\n";
  }

  // A scalar or an empty collection, on the current line. Literal blocks are
  // handled by the caller.
  void Inline(const Value& v, const Path& path) {
    switch (v.kind()) {
      case Kind::Null: out_ += "null"; return;
      case Kind::Bool: out_ += v.AsBool() ? "true" : "false"; return;
      case Kind::Int: out_ += std::to_string(v.AsInt()); return;
      case Kind::Float: out_ += floatText(v.AsFloat()); return;
      case Kind::String: Text(v.AsString(), scan(v.AsString()), path, false); return;
      case Kind::Sequence: out_ += "[]"; return;
      case Kind::Record:
      case Kind::Map: out_ += "{}"; return;
    }
    out_ += "null";
  }

  // A text in the style its content needs; `info` is scan(s).
  void Text(std::string_view s, const Scan& info, const Path& path, bool key) {
    if (!info.valid) {
      Fail(path);
      out_ += "''";
      return;
    }
    ScalarStyle style = styleOf(s, info);
    if (key && style == ScalarStyle::Literal) style = ScalarStyle::DoubleQuoted;
    switch (style) {
      case ScalarStyle::Plain: out_ += s; return;
      case ScalarStyle::SingleQuoted: out_ += singleQuoted(s); return;
      default: out_ += doubleQuoted(s); return;
    }
  }

  // The header and lines of a literal block whose lines are indented to
  // `indent` columns.
  void Literal(std::string_view s, std::size_t indent) {
    std::size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    out_ += "|";
    // Content that starts with a blank or an empty line cannot show its
    // own indentation: state it. Readers built on libyaml also refuse a tab
    // on the first line unless the indentation is stated.
    if (s.front() == ' ' || s.front() == '\n' || s.front() == '\t') out_ += "2";
    out_ += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
    out_ += "\n";
    std::string_view body = s.substr(0, s.size() - trailing);
    std::size_t start = 0;
    while (true) {
      std::size_t end = body.find('\n', start);
      std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (!line.empty()) out_.append(indent, ' ').append(line);
      out_ += "\n";
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    for (std::size_t i = 1; i < trailing; ++i) out_ += "\n";
  }

  // A value after "key:" or "-": a space and the scalar, a literal block, or
  // a line break and the nested collection. `column` is that of the key or
  // dash.
  void After(const Value& v, std::size_t column, const Path& path, bool inSequence) {
    if (v.IsString()) {
      const Scan info = scan(v.AsString());
      out_ += " ";
      // A literal block is only chosen for valid UTF-8.
      if (styleOf(v.AsString(), info) == ScalarStyle::Literal) {
        Literal(v.AsString(), column + 2);
      } else {
        Text(v.AsString(), info, path, false);
        out_ += "\n";
      }
      return;
    }
    if (v.IsScalar() || v.size() == 0) {
      out_ += " ";
      Inline(v, path);
      out_ += "\n";
      return;
    }
    if (inSequence) {
      // "- key: v" and "- - item" continue on the dash's line.
      out_ += " ";
      Block(v, column + 2, path, true);
    } else if (v.IsSequence()) {
      out_ += "\n";
      Block(v, column, path, false);
    } else {
      out_ += "\n";
      Block(v, column + 2, path, false);
    }
  }

  // A non-empty collection whose entries start at `indent`; the first entry
  // continues the current line when `continued`.
  void Block(const Value& v, std::size_t indent, const Path& path, bool continued) {
    bool first = true;
    auto lead = [&] {
      if (!(first && continued)) out_.append(indent, ' ');
      first = false;
    };
    if (v.IsSequence()) {
      const Sequence& items = v.AsSequence();
      for (std::size_t i = 0; i < items.size(); ++i) {
        lead();
        out_ += "-";
        After(items[i], indent, Path{&path, {}, i, true}, true);
      }
      return;
    }
    auto entry = [&](const std::string& key, const Value& value) {
      lead();
      const Path child{&path, key};
      const Scan keyInfo = scan(key);
      // Readers take a key on its value's line only up to 1024 characters;
      // past 128 bytes a key stands after "?" and its value after ":" on the
      // next line (compact, as after "-"), as Go's YAML writer does.
      if (key.size() > kMaxInlineKey) {
        out_ += "? ";
        Text(key, keyInfo, child, true);
        out_ += "\n";
        out_.append(indent, ' ');
        out_ += ":";
        After(value, indent, child, true);
        return;
      }
      Text(key, keyInfo, child, true);
      out_ += ":";
      After(value, indent, child, false);
    };
    if (v.IsRecord()) {
      for (const auto& [key, value] : v.AsRecord()) entry(key, value);
    } else {
      for (const auto& [key, value] : v.AsMap()) entry(key, value);
    }
  }

  std::string out_;
  std::optional<errors::Error> error_;
};

}  // namespace

ScalarStyle StyleOf(std::string_view s) { return styleOf(s, scan(s)); }

errors::Result<std::string> Emit(const Value& document, const EmitOptions& options) {
  return Emitter().Run(document, options);
}

}  // namespace zelctl::platform::yaml
