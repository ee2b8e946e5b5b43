#include "platform/jsonfields/value.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/json/json.hpp"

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
