#include "platform/json/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/text.hpp"

namespace zelctl::platform::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The two-character escape of an ASCII byte, if it has one.
const char* shortEscape(unsigned char c, bool controls) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return controls ? "\\b" : nullptr;
    case '\f':
      return controls ? "\\f" : nullptr;
    default:
      return nullptr;
  }
}

// The bytes written as they are inside a string, with and without the
// HTML characters escaped: those could end an element or start an entity
// when the text is placed in a page.
constexpr std::array<bool, 256> plainBytes(bool html) {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) {
    plain[c] = c != '"' && c != '\\' && !(html && (c == '<' || c == '>' || c == '&'));
  }
  return plain;
}
constexpr std::array<bool, 256> kPlainBytes = plainBytes(false);
constexpr std::array<bool, 256> kPlainBytesHTML = plainBytes(true);

// A value that holds no other value.
template <typename J>
std::optional<errors::Error> appendScalar(std::string& out, const J& v, Escapes escapes) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      return std::nullopt;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return std::nullopt;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return std::nullopt;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return std::nullopt;
    case nlohmann::json::value_t::number_float: {
      const double d = v.template get<double>();
      if (!std::isfinite(d)) return errors::Error("json: unsupported value: " + text::FormatFloat(d));
      AppendFloat(out, d);
      return std::nullopt;
    }
    case nlohmann::json::value_t::string:
      AppendString(out, v.template get_ref<const std::string&>(), escapes);
      return std::nullopt;
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  return errors::Error("json: unsupported type: binary");
}

// Open arrays and objects are kept on a list rather than the call stack, so
// the deepest value a parser accepts (ten thousand levels) is written too.
template <typename J>
std::optional<errors::Error> appendValue(std::string& out, const J& root, Escapes escapes) {
  struct Open {
    typename J::const_iterator next, end;
    bool object;
    bool first = true;
  };
  std::vector<Open> open;
  const J* pending = &root;
  for (;;) {
    if (pending != nullptr) {
      if (pending->is_array() || pending->is_object()) {
        out += pending->is_object() ? '{' : '[';
        open.push_back({pending->cbegin(), pending->cend(), pending->is_object()});
      } else if (auto err = appendScalar(out, *pending, escapes)) {
        return err;
      }
      pending = nullptr;
    }
    if (open.empty()) return std::nullopt;
    Open& top = open.back();
    if (top.next == top.end) {
      out += top.object ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    if (top.object) {
      AppendString(out, top.next.key(), escapes);
      out += ':';
    }
    pending = &*top.next;
    ++top.next;
  }
}

template <typename J>
errors::Result<std::string> marshal(const J& value, Escapes escapes = {}) {
  std::string out;
  if (auto err = appendValue(out, value, escapes)) return errors::Unexpected(*err);
  return out;
}

template <typename J>
errors::Result<std::string> encode(const J& value) {
  auto out = marshal(value);
  if (out) *out += '\n';
  return out;
}

template <typename J>
errors::Result<std::string> marshalIndent(const J& value, std::string_view prefix, std::string_view indent) {
  auto compact = marshal(value);
  if (!compact) return compact;
  return Indent(*compact, prefix, indent);
}

// ---- re-indentation ----

// Go's nesting limit for the JSON it reads.
constexpr std::size_t kMaxDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A byte as Go's syntax errors name it: 'x', '\n', '"', '\''.
std::string quoteChar(char c) {
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string rune;
  text::AppendRune(rune, static_cast<unsigned char>(c));
  std::string q = text::Quote(rune);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// One pass over the text that checks it and writes it re-indented; each
// step leaves pos on the first byte it did not consume.
class Indenter {
 public:
  Indenter(std::string_view src, std::string_view prefix, std::string_view indent)
      : src_(src), prefix_(prefix), indent_(indent) {}

  errors::Result<std::string> Run() {
    skipSpace();
    if (auto err = value()) return errors::Unexpected(*err);
    for (; pos_ < src_.size(); ++pos_) {
      if (!isSpace(src_[pos_])) return errors::Unexpected(invalid("after top-level value"));
      out_ += src_[pos_];
    }
    return std::move(out_);
  }

 private:
  using Failure = std::optional<errors::Error>;

  bool atEnd() const { return pos_ >= src_.size(); }
  char peek() const { return src_[pos_]; }
  void skipSpace() {
    while (!atEnd() && isSpace(peek())) ++pos_;
  }
  void newline(std::size_t depth) {
    out_ += '\n';
    out_ += prefix_;
    for (std::size_t i = 0; i < depth; ++i) out_ += indent_;
  }
  errors::Error invalid(std::string_view context) const {
    if (atEnd()) return errors::Error("unexpected end of JSON input");
    return errors::Error("invalid character " + quoteChar(peek()) + " " + std::string(context));
  }
  // Copies the byte at pos and moves past it.
  void take() { out_ += src_[pos_++]; }

  // One value, nested ones included. The open objects and arrays are kept
  // on a list of their own rather than on the call stack, so that deep
  // nesting is refused with an error rather than by running out of stack.
  Failure value() {
    std::vector<char> open;  // the closing brackets of the open objects and arrays
    while (true) {
      if (atEnd()) return invalid("looking for beginning of value");
      const char c = peek();
      if (c == '{' || c == '[') {
        if (open.size() >= kMaxDepth) return invalid("exceeded max depth");
        const char close = c == '{' ? '}' : ']';
        take();
        skipSpace();
        if (atEnd() || peek() != close) {
          open.push_back(close);
          newline(open.size());
          if (close == '}') {
            if (auto err = key()) return err;
          }
          continue;
        }
        take();  // an empty one stays "{}" or "[]"
      } else if (auto err = scalar()) {
        return err;
      }

      // After a value: closing brackets, until a comma asks for the next.
      while (true) {
        if (open.empty()) return std::nullopt;
        skipSpace();
        const bool object = open.back() == '}';
        if (!atEnd() && peek() == ',') {
          take();
          skipSpace();
          newline(open.size());
          if (object) {
            if (auto err = key()) return err;
          }
          break;
        }
        if (atEnd() || peek() != open.back()) {
          return invalid(object ? "after object key:value pair" : "after array element");
        }
        open.pop_back();
        newline(open.size());
        take();
      }
    }
  }

  // An object's key and its colon, and the white space after it.
  Failure key() {
    if (atEnd() || peek() != '"') return invalid("looking for beginning of object key string");
    if (auto err = string()) return err;
    skipSpace();
    if (atEnd() || peek() != ':') return invalid("after object key");
    ++pos_;
    out_ += ": ";
    skipSpace();
    return std::nullopt;
  }

  Failure scalar() {
    const char c = peek();
    if (c == '"') return string();
    if (c == '-' || isDigit(c)) return number();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return invalid("looking for beginning of value");
  }

  Failure string() {
    take();  // the opening quote
    while (!atEnd()) {
      const char c = peek();
      if (c == '"') {
        take();
        return std::nullopt;
      }
      if (static_cast<unsigned char>(c) < 0x20) return invalid("in string literal");
      if (c != '\\') {
        take();
        continue;
      }
      take();
      if (atEnd()) break;
      const char e = peek();
      if (e == 'u') {
        take();
        for (int i = 0; i < 4; ++i) {
          if (atEnd() || !isHex(peek())) return invalid("in \\u hexadecimal character escape");
          take();
        }
        continue;
      }
      if (std::string_view(R"("\/bfnrt)").find(e) == std::string_view::npos) {
        return invalid("in string escape code");
      }
      take();
    }
    return invalid("in string literal");
  }

  Failure digits(std::string_view context) {
    if (atEnd() || !isDigit(peek())) return invalid(context);
    while (!atEnd() && isDigit(peek())) take();
    return std::nullopt;
  }

  Failure number() {
    if (peek() == '-') take();
    if (!atEnd() && peek() == '0') {
      take();
    } else if (auto err = digits("in numeric literal")) {
      return err;
    }
    if (!atEnd() && peek() == '.') {
      take();
      if (auto err = digits("after decimal point in numeric literal")) return err;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      take();
      if (!atEnd() && (peek() == '+' || peek() == '-')) take();
      if (auto err = digits("in exponent of numeric literal")) return err;
    }
    return std::nullopt;
  }

  Failure literal(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (atEnd() || peek() != word[i]) {
        return invalid("in literal " + std::string(word) + " (expecting " + quoteChar(word[i]) + ")");
      }
      take();
    }
    return std::nullopt;
  }

  std::string_view src_;
  std::string_view prefix_;
  std::string_view indent_;
  std::size_t pos_ = 0;
  std::string out_;
};

}  // namespace

std::string ForTerminal(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  // The characters escaped are led by C2 (U+0080-U+009F) or E2 (the
  // bidirectional ones); the other bytes are copied in runs.
  for (std::size_t at = 0;;) {
    const std::size_t lead = encoded.find_first_of("\xc2\xe2", at);
    if (lead == std::string_view::npos) {
      out.append(encoded.substr(at));
      return out;
    }
    out.append(encoded.substr(at, lead - at));
    const text::DecodedRune d = text::DecodeRune(encoded.substr(lead));
    if ((d.rune >= 0x80 && d.rune <= 0x9F) || text::Reorders(d.rune)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(d.rune >> shift) & 0xF];
    } else {
      out.append(encoded.substr(lead, d.size));
    }
    at = lead + d.size;
  }
}

void AppendString(std::string& out, std::string_view s, Escapes escapes) {
  out += '"';
  while (!s.empty()) {
    // Most texts are mostly printable ASCII: such a run is copied at once.
    const std::array<bool, 256>& plain = escapes.html ? kPlainBytesHTML : kPlainBytes;
    std::size_t run = 0;
    while (run < s.size() && plain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > 0) {
      out.append(s.substr(0, run));
      s.remove_prefix(run);
      continue;
    }
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      s.remove_prefix(1);
      if (const char* escaped = shortEscape(c, escapes.shortControls)) {
        out += escaped;
      } else {
        // The other controls, and the HTML characters (the plain runs above
        // took every byte that stands for itself).
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      continue;
    }
    const text::DecodedRune d = text::DecodeRune(s);
    if (d.rune == text::kRuneError && d.size == 1) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Line terminators to JavaScript, though not to JSON.
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  out += '"';
}

// Fixed notation unless the exponent form is the one Go picks: below 1e-6
// or from 1e21 on, with a one-digit exponent written without its zero.
void AppendFloat(std::string& out, double v) {
  char buf[400];
  const double abs = std::fabs(v);
  const bool exp = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    std::size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
}

errors::Result<std::string> Marshal(const nlohmann::json& value, Escapes escapes) {
  return marshal(value, escapes);
}
errors::Result<std::string> Marshal(const nlohmann::ordered_json& value, Escapes escapes) {
  return marshal(value, escapes);
}
errors::Result<std::string> Encode(const nlohmann::json& value) { return encode(value); }
errors::Result<std::string> Encode(const nlohmann::ordered_json& value) { return encode(value); }

errors::Result<std::string> MarshalIndent(const nlohmann::json& value, std::string_view prefix,
                                          std::string_view indent) {
  return marshalIndent(value, prefix, indent);
}
errors::Result<std::string> MarshalIndent(const nlohmann::ordered_json& value, std::string_view prefix,
                                          std::string_view indent) {
  return marshalIndent(value, prefix, indent);
}

errors::Result<std::string> Indent(std::string_view src, std::string_view prefix, std::string_view indent) {
  return Indenter(src, prefix, indent).Run();
}

}  // namespace zelctl::platform::json
