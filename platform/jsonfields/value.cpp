#include "platform/jsonfields/value.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/text/text.hpp"

namespace zelctl::platform::jsonfields {

namespace {

struct TooDeep {};

std::string withoutPrefix(std::string_view what) {
  // nlohmann's texts start with "[json.exception.parse_error.101] ".
  if (what.starts_with("[json.exception.")) {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

void appendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  std::array<char, 64> buf{};
  const double a = std::fabs(v);
  const bool scientific = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                 scientific ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf.data(), end);
  if (scientific) {
    // "1e-07" is written "1e-7", as Go does; positive exponents keep "e+".
    size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
  }
  out += text;
}

void write(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      appendFloat(out, v.get<double>());
      return;
    case Value::value_t::string:
      AppendString(out, v.get_ref<const std::string&>());
      return;
    case Value::value_t::binary:
      out += "null";
      return;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const Value& item : v) {
        if (!first) out += ',';
        first = false;
        write(out, item);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        AppendString(out, key);
        out += ':';
        write(out, item);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

errors::Result<Value> Parse(std::string_view text) {
  try {
    Value::parser_callback_t limit = [](int depth, Value::parse_event_t, Value&) {
      if (depth >= kMaxDepth) throw TooDeep{};  // the outermost value is at depth 0
      return true;
    };
    return Value::parse(text.begin(), text.end(), limit);
  } catch (const TooDeep&) {
    return errors::Unexpected(fmt::format("json: exceeded max depth of {}", kMaxDepth));
  } catch (const nlohmann::json::exception& e) {
    return errors::Unexpected("json: " + withoutPrefix(e.what()));
  }
}

std::string Write(const Value& v) {
  std::string out;
  write(out, v);
  return out;
}

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const text::DecodedRune r = text::DecodeRune(s.substr(i));
    if (r.rune == text::kRuneError && r.size == 1) {
      out += "\\ufffd";
      i += 1;
      continue;
    }
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out += '"';
}

}  // namespace zelctl::platform::jsonfields
