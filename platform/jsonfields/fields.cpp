/*
 * Converts strings, booleans, integers, UUIDs, times and raw JSON values between C++ and JSON.
 * Decode works on a parsed tree and reports a failure with the path it has reached, while Read
 * takes the same value from a Reader and answers only true or false. Path is shared down a decode:
 * callers push a segment before going into a child and pop it afterwards, so an error built in
 * between names the right place.
 */
#include "platform/jsonfields/fields.hpp"

#include <charconv>

#include "platform/text/text.hpp"

namespace zelctl::platform::jsonfields {

namespace {

// Numbers carry their own text, so an error can say "number 1.5"; a string is named by kind alone
// and its content stays out of the message.
std::string kindOf(const Value& j) {
  switch (j.type()) {
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number " + Write(j);
    default: return "null";
  }
}

// The text of a string member, or false when the next value is neither a
// string nor null (null leaves out unchanged, as Decode does).
template <typename T, typename Convert>
bool readText(Reader& r, T& out, Convert convert) {
  if (r.AtNull()) return r.ReadNull();
  std::string_view text;
  return r.ReadString(text) && convert(text, out);
}

}  // namespace

const Value* member(const Value& j, std::string_view name) {
  // Scans the members one by one. The caller must have checked that j is an object, as
  // RecordFields::Decode does, because get_ref does not convert. The returned pointer points into
  // j.
  for (const auto& [key, item] : j.get_ref<const Value::object_t&>()) {
    if (key == name) return &item;
  }
  return nullptr;
}

void Path::PushKey(std::string_view key) {
  // The mark is the length before this segment. From "Team", pushing key "rules" stores 4 and
  // index 1 then stores 10, so popping "Team.rules[1]" cuts back to "Team.rules".
  marks_.push_back(text_.size());
  text_ += '.';
  text_ += key;
}

void Path::PushMapKey(std::string_view key) {
  marks_.push_back(text_.size());
  // Quoted, so a key holding spaces, dots or brackets still reads as one segment.
  text_ += '[' + text::Quote(key) + ']';
}

void Path::PushIndex(std::size_t index) {
  marks_.push_back(text_.size());
  text_ += '[' + std::to_string(index) + ']';
}

void Path::Pop() {
  // Needs an earlier push that has not been popped: back() on an empty vector is undefined.
  text_.resize(marks_.back());
  marks_.pop_back();
}

errors::Error TypeError(const Value& got, const Path& path, std::string_view want) {
  // At the root the path text is just the type name, and naming both would give "into Team of type
  // Team".
  if (path.AtRoot()) {
    return errors::New(fmt::format("json: cannot unmarshal {} into a value of type {}", kindOf(got), want));
  }
  return errors::New(fmt::format("json: cannot unmarshal {} into {} of type {}", kindOf(got), path.String(), want));
}

errors::Error ValueError(const Path& path, std::string_view what, const errors::Error& cause) {
  return errors::Errorf(cause, "json: invalid {} at {}: {}", what, path.String(), cause.Text());
}

errors::Result<> Codec<std::string>::Decode(const Value& j, std::string& out, Path& path) {
  if (j.is_null()) return {};
  if (!j.is_string()) return errors::Unexpected(TypeError(j, path, TypeName()));
  out = j.get<std::string>();
  return {};
}

bool Codec<std::string>::Read(Reader& r, std::string& out) {
  return readText(r, out, [](std::string_view text, std::string& s) {
    // Copies the characters, so the string does not depend on the view the reader handed out.
    s.assign(text);
    return true;
  });
}

bool Codec<bool>::Read(Reader& r, bool& out) {
  if (r.AtNull()) return r.ReadNull();
  return r.ReadBool(out);
}

bool Codec<Value>::Read(Reader& r, Value& out) {
  std::string_view span;
  // Skip yields the span of one whole value, which is then parsed by itself. With exceptions
  // turned off, a parse failure comes back as a discarded value.
  if (!r.Skip(span)) return false;
  out = Value::parse(span.begin(), span.end(), nullptr, false);
  return !out.is_discarded();
}

errors::Result<> Codec<bool>::Decode(const Value& j, bool& out, Path& path) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return errors::Unexpected(TypeError(j, path, TypeName()));
  out = j.get<bool>();
  return {};
}

errors::Result<> detail::decodeInteger(const Value& j, std::int64_t min, std::int64_t max, std::int64_t& out,
                                       Path& path, std::string_view typeName) {
  if (j.is_null()) return {};
  // Unsigned must be tested first, because is_number_integer also holds for unsigned numbers. Read
  // as int64, 18446744073709551615 would turn into -1 and pass the range check below.
  if (j.is_number_unsigned()) {
    if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
      return errors::Unexpected(TypeError(j, path, typeName));
    }
    out = static_cast<std::int64_t>(j.get<std::uint64_t>());
    return {};
  }
  // A number with a fraction or exponent is held as a float and is refused here, even when its
  // value is whole. The kind is checked before get, so the range tests only see integers.
  if (!j.is_number_integer() || j.get<std::int64_t>() < min || j.get<std::int64_t>() > max) {
    return errors::Unexpected(TypeError(j, path, typeName));
  }
  out = j.get<std::int64_t>();
  return {};
}

bool detail::readInteger(Reader& r, std::int64_t min, std::int64_t max, std::int64_t& out) {
  if (r.AtNull()) return r.ReadNull();
  std::int64_t v = 0;
  // Parsed into a local, so out keeps its value when the number is out of range.
  if (!r.ReadInteger(v) || v < min || v > max) return false;
  out = v;
  return true;
}

void detail::appendInteger(std::string& out, std::int64_t v) {
  // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

void Codec<crypto::UUID>::Append(std::string& out, const crypto::UUID& v) {
  // Nothing is escaped here, so AppendTo must give only characters that can stand in a JSON string
  // as they are.
  out += '"';
  v.AppendTo(out);
  out += '"';
}

bool Codec<crypto::UUID>::Read(Reader& r, crypto::UUID& out) {
  return readText(r, out, [](std::string_view text, crypto::UUID& id) {
    auto parsed = crypto::UUID::Parse(text);
    if (parsed) id = *parsed;
    // The parse error is dropped; Unmarshal then decodes through the tree, where Decode reports it
    // with its path.
    return parsed.has_value();
  });
}

void Codec<Time>::Append(std::string& out, const Time& v) {
  out += '"';
  v.AppendTo(out);
  out += '"';
}

bool Codec<Time>::Read(Reader& r, Time& out) {
  return readText(r, out, [](std::string_view text, Time& t) {
    auto parsed = Time::Parse(text);
    if (parsed) t = *parsed;
    return parsed.has_value();
  });
}

errors::Result<> Codec<crypto::UUID>::Decode(const Value& j, crypto::UUID& out, Path& path) {
  if (j.is_null()) return {};
  if (!j.is_string()) return errors::Unexpected(TypeError(j, path, TypeName()));
  // Reached only for strings, which get_ref requires. A malformed text is a ValueError, not a
  // TypeError, since the kind was right.
  auto id = crypto::UUID::Parse(j.get_ref<const std::string&>());
  if (!id) return errors::Unexpected(ValueError(path, "UUID", id.error()));
  out = *id;
  return {};
}

errors::Result<> Codec<Time>::Decode(const Value& j, Time& out, Path& path) {
  if (j.is_null()) return {};
  if (!j.is_string()) return errors::Unexpected(TypeError(j, path, TypeName()));
  auto t = Time::Parse(j.get_ref<const std::string&>());
  if (!t) return errors::Unexpected(ValueError(path, "time", t.error()));
  out = *t;
  return {};
}

}  // namespace zelctl::platform::jsonfields
