#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/yaml/value.hpp"

namespace zelctl::platform::yaml {

// Conversions between the value tree and typed records.
//
// Decoding works like a JSON decoder filling a struct: members a record does
// not know are ignored, a null (or missing) member leaves the target as it
// was, and a value of the wrong kind fails with a message naming its path:
//   "cannot decode string into int64 at releases[0].timeout"
// Under Typing::YAML numbers and booleans decode into text fields as the text
// they were written with (a chart version 1.10 stays "1.10"); under
// Typing::JSON, for documents read as JSON would read them, a text field takes
// only a string.
//
// A record type takes part by offering, in its own namespace,
//   errors::Result<void> Decode(const yaml::Decoder& d, MyRecord& out);
//   yaml::Value Encode(const MyRecord& in);
// both usually driven by one list of its fields (fields.hpp).

class FieldDecoder;

// Which scalars a text field accepts.
enum class Typing {
  YAML,  // any scalar, as written
  JSON,  // strings only
};

// A value being decoded and its path from the root ("" for the root itself).
class Decoder {
 public:
  explicit Decoder(const Value& value, std::string path = {}, Typing typing = Typing::YAML)
      : value_(&value), path_(std::move(path)), typing_(typing) {}

  const Value& value() const { return *value_; }
  const std::string& path() const { return path_; }
  Typing typing() const { return typing_; }

  // The member `name` of a mapping (null when missing or not a mapping).
  Decoder Member(std::string_view name) const;
  // The entry `index` of a sequence (null when out of range).
  Decoder Entry(std::size_t index) const;

  // Starts decoding the members of a record: the value must be a mapping or
  // null (a null decodes no member at all).
  FieldDecoder Fields() const;

  // "cannot decode <kind> into <target>[ at <path>]".
  errors::Error Mismatch(std::string_view target) const;

 private:
  const Value* value_;
  std::string path_;
  Typing typing_;
};

// Decodes members one after the other; after the first failure the rest
// are skipped and Done() returns it.
class FieldDecoder {
 public:
  explicit FieldDecoder(const Decoder& decoder);

  template <typename T>
  FieldDecoder& Field(std::string_view name, T& out);

  // A member the caller decodes by itself; only DoneStrict looks at it.
  FieldDecoder& Allow(std::string_view name);

  // Whether the member is present (and not null).
  bool Has(std::string_view name) const;
  errors::Result<void> Done() const;
  // As Done, but first refuses any member that was neither decoded nor
  // allowed: "unsupported key \"hooks\" in releases[0]" (or "in the document"
  // at the root), so that a document never silently means less than it says.
  errors::Result<void> DoneStrict() const;

 private:
  Decoder decoder_;
  std::optional<errors::Error> error_;
  bool skip_ = false;
  std::vector<std::string> known_;
};

// ---- decoding of the basic types ----
errors::Result<void> Decode(const Decoder& d, Value& out);
errors::Result<void> Decode(const Decoder& d, bool& out);
errors::Result<void> Decode(const Decoder& d, std::int64_t& out);
errors::Result<void> Decode(const Decoder& d, std::int32_t& out);
errors::Result<void> Decode(const Decoder& d, double& out);
errors::Result<void> Decode(const Decoder& d, std::string& out);
template <typename T>
errors::Result<void> Decode(const Decoder& d, std::optional<T>& out);
template <typename T>
errors::Result<void> Decode(const Decoder& d, std::vector<T>& out);
template <typename T, typename Less>
errors::Result<void> Decode(const Decoder& d, std::map<std::string, T, Less>& out);

// Decodes a whole document into out.
template <typename T>
errors::Result<void> DecodeValue(const Value& document, T& out, Typing typing = Typing::YAML) {
  return Decode(Decoder(document, {}, typing), out);
}

// ---- encoding helpers ----
// Each item through its Encode (found by argument-dependent lookup), or as a
// Value when it is one of the basic types.
template <typename T>
Value EncodeSequence(const std::vector<T>& items);
// A free-form map of the entries.
template <typename T, typename Less>
Value EncodeMap(const std::map<std::string, T, Less>& entries);

// ---- template definitions ----

template <typename T>
FieldDecoder& FieldDecoder::Field(std::string_view name, T& out) {
  known_.emplace_back(name);
  if (skip_ || error_) return *this;
  Decoder member = decoder_.Member(name);
  if (member.value().IsNull()) return *this;
  if (auto result = Decode(member, out); !result) error_ = result.error();
  return *this;
}

template <typename T>
errors::Result<void> Decode(const Decoder& d, std::optional<T>& out) {
  if (d.value().IsNull()) {
    out.reset();
    return {};
  }
  if (!out) out.emplace();
  return Decode(d, *out);
}

template <typename T>
errors::Result<void> Decode(const Decoder& d, std::vector<T>& out) {
  if (d.value().IsNull()) {
    out.clear();
    return {};
  }
  if (!d.value().IsSequence()) return errors::Unexpected(d.Mismatch("list"));
  std::vector<T> items(d.value().size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto result = Decode(d.Entry(i), items[i]); !result) return result;
  }
  out = std::move(items);
  return {};
}

template <typename T, typename Less>
errors::Result<void> Decode(const Decoder& d, std::map<std::string, T, Less>& out) {
  if (d.value().IsNull()) {
    out.clear();
    return {};
  }
  if (!d.value().IsMapping()) return errors::Unexpected(d.Mismatch("object"));
  std::map<std::string, T, Less> entries;
  auto decodeEntry = [&](const std::string& key) -> errors::Result<void> {
    return Decode(d.Member(key), entries[key]);
  };
  if (d.value().IsMap()) {
    for (const auto& [key, value] : d.value().AsMap()) {
      if (auto result = decodeEntry(key); !result) return result;
    }
  } else {
    for (const auto& [key, value] : d.value().AsRecord()) {
      if (auto result = decodeEntry(key); !result) return result;
    }
  }
  out = std::move(entries);
  return {};
}

namespace detail {
inline Value encodeItem(const Value& v) { return v; }
inline Value encodeItem(const std::string& s) { return Value(s); }
inline Value encodeItem(bool b) { return Value(b); }
inline Value encodeItem(std::int64_t i) { return Value(i); }
inline Value encodeItem(std::int32_t i) { return Value(i); }
inline Value encodeItem(double d) { return Value(d); }
template <typename T>
  requires requires(const T& t) { Encode(t); }
Value encodeItem(const T& item) {
  return Encode(item);
}
}  // namespace detail

template <typename T>
Value EncodeSequence(const std::vector<T>& items) {
  Sequence out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(detail::encodeItem(item));
  return Value(std::move(out));
}

template <typename T, typename Less>
Value EncodeMap(const std::map<std::string, T, Less>& entries) {
  Map out;
  for (const auto& [key, item] : entries) out.Set(key, detail::encodeItem(item));
  return Value(std::move(out));
}

}  // namespace zelctl::platform::yaml
