#include "platform/jsonfields/value.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::jsonfields {

namespace {

// Whether the arrays and objects of text, outside its strings, nest deeper
// than limit.
bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string withoutPrefix(std::string_view what) {
  // nlohmann's texts start with "[json.exception.parse_error.101] ".
  if (what.starts_with("[json.exception.")) {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Non-finite numbers and binary values become null.
void replaceUnwritable(Value& v) {
  if (v.is_number_float() && !std::isfinite(v.get<double>())) {
    v = nullptr;
  } else if (v.is_binary()) {
    v = nullptr;
  } else if (v.is_structured()) {
    for (auto& item : v) replaceUnwritable(item);
  }
}

}  // namespace

errors::Result<Value> Parse(std::string_view text) {
  // The depth is checked by a scan of its own: the parser's callback form,
  // the other way to stop it early, makes the parse several times slower.
  if (nestsDeeperThan(text, kMaxDepth)) {
    return errors::Unexpected(fmt::format("json: exceeded max depth of {}", kMaxDepth));
  }
  // A text of invalid UTF-8 is read as the decoders of the ecosystem read
  // it; outside strings a U+FFFD is still no JSON, so nothing else passes.
  const std::string_view original = text;
  std::string repaired;
  text = text::ToValidUTF8(text, repaired);
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // The first fault in the words Go's decoder uses ("invalid character
    // '<' looking for beginning of value"), not the parser's internals.
    auto checked = json::Indent(original, "", "");
    if (!checked) return errors::Unexpected("json: " + checked.error().Text());
    return errors::Unexpected("json: " + withoutPrefix(e.what()));
  } catch (const nlohmann::json::exception& e) {
    return errors::Unexpected("json: " + withoutPrefix(e.what()));
  }
}

std::string Write(const Value& v) {
  // Marshal fails only on a number JSON cannot hold (NaN, an infinity) or a
  // binary value; neither comes out of Parse or a record, and such a number
  // reads as null here, as it always has.
  errors::Result<std::string> text = json::Marshal(v);
  if (text) return *text;
  Value copy = v;
  replaceUnwritable(copy);
  return json::Marshal(copy).value_or("null");
}

}  // namespace zelctl::platform::jsonfields
