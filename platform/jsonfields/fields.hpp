#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/crypto/uuid.hpp"
#include "platform/errors/errors.hpp"
#include "platform/jsonfields/time.hpp"
#include "platform/jsonfields/value.hpp"

// Records read from and written as JSON through one description of their
// fields:
//
//   struct Team { std::optional<crypto::UUID> Id; std::optional<std::string> Name; };
//   ZEL_JSON_RECORD(Team);                        // in the header
//   ZEL_JSON_RECORD_FIELDS(Team,                  // in the .cpp
//       jsonfields::Optional("id", &Team::Id),    // left out when absent
//       jsonfields::Optional("name", &Team::Name));
//
//   std::string body = jsonfields::Marshal(team);
//   errors::Result<Team> t = jsonfields::Unmarshal<Team>(body);
//
// Members are written in the order listed. Reading is strict about types:
// a value of the wrong kind, an identifier that is not a UUID or a time that
// is not RFC 3339 fails with a text naming where it stands
//   json: cannot unmarshal number into Team.name of type string
// Members the list does not name are ignored; null reads as absent.
namespace zelctl::platform::jsonfields {

// Where a value stands in the document: "TeamsResponse.teams[1].name".
class Path {
 public:
  explicit Path(std::string root) : text_(std::move(root)) {}

  void PushKey(std::string_view key);
  void PushMapKey(std::string_view key);  // ["key"]
  void PushIndex(std::size_t index);
  void Pop();

  bool AtRoot() const { return marks_.empty(); }
  const std::string& String() const { return text_; }

 private:
  std::string text_;
  std::vector<std::size_t> marks_;
};

// The error for a value of the wrong kind at path:
//   json: cannot unmarshal array into a value of type TeamsResponse
//   json: cannot unmarshal number 1.5 into Record.count of type int64
errors::Error TypeError(const Value& got, const Path& path, std::string_view want);
// The error for a text that is not what its place requires:
//   json: invalid UUID at Team.id: invalid UUID length: 5
errors::Error ValueError(const Path& path, std::string_view what, const errors::Error& cause);

// How one C++ type is read and written. Records take theirs from the
// functions that ZEL_JSON_RECORD declares beside them.
template <typename T>
struct Codec {
  static Value Encode(const T& v) { return EncodeJSON(v); }
  static errors::Result<> Decode(const Value& j, T& out, Path& path) { return DecodeJSON(j, out, path); }
  static std::string TypeName() { return std::string(JSONTypeName(static_cast<const T*>(nullptr))); }
};

template <>
struct Codec<std::string> {
  static Value Encode(const std::string& v) { return v; }
  static errors::Result<> Decode(const Value& j, std::string& out, Path& path);
  static std::string TypeName() { return "string"; }
};

template <>
struct Codec<bool> {
  static Value Encode(bool v) { return v; }
  static errors::Result<> Decode(const Value& j, bool& out, Path& path);
  static std::string TypeName() { return "bool"; }
};

namespace detail {
errors::Result<> decodeInteger(const Value& j, std::int64_t min, std::int64_t max, std::int64_t& out,
                               Path& path, std::string_view typeName);
}  // namespace detail

template <std::signed_integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  static Value Encode(T v) { return static_cast<std::int64_t>(v); }
  static errors::Result<> Decode(const Value& j, T& out, Path& path) {
    std::int64_t v = out;
    auto r = detail::decodeInteger(j, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v, path,
                                   TypeName());
    if (r) out = static_cast<T>(v);
    return r;
  }
  static std::string TypeName() { return "int" + std::to_string(sizeof(T) * 8); }
};

// Any JSON value, kept as it is.
template <>
struct Codec<Value> {
  static Value Encode(const Value& v) { return v; }
  static errors::Result<> Decode(const Value& j, Value& out, Path&) {
    out = j;
    return {};
  }
  static std::string TypeName() { return "any"; }
};

// An identifier: the canonical text when written; any form that
// crypto::UUID::Parse accepts when read.
template <>
struct Codec<crypto::UUID> {
  static Value Encode(const crypto::UUID& v) { return v.String(); }
  static errors::Result<> Decode(const Value& j, crypto::UUID& out, Path& path);
  static std::string TypeName() { return "UUID"; }
};

template <>
struct Codec<Time> {
  static Value Encode(const Time& v) { return v.String(); }
  static errors::Result<> Decode(const Value& j, Time& out, Path& path);
  static std::string TypeName() { return "time"; }
};

// Absent is null when written; null reads as absent.
template <typename T>
struct Codec<std::optional<T>> {
  static Value Encode(const std::optional<T>& v) { return v ? Codec<T>::Encode(*v) : Value(nullptr); }
  static errors::Result<> Decode(const Value& j, std::optional<T>& out, Path& path) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    out.emplace();
    return Codec<T>::Decode(j, *out, path);
  }
  static std::string TypeName() { return Codec<T>::TypeName(); }
};

template <typename T>
struct Codec<std::vector<T>> {
  static Value Encode(const std::vector<T>& items) {
    Value out = Value::array();
    for (const T& item : items) out.push_back(Codec<T>::Encode(item));
    return out;
  }
  static errors::Result<> Decode(const Value& j, std::vector<T>& out, Path& path) {
    out.clear();
    if (j.is_null()) return {};
    if (!j.is_array()) return errors::Unexpected(TypeError(j, path, TypeName()));
    out.resize(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      path.PushIndex(i);
      auto r = Codec<T>::Decode(j[i], out[i], path);
      path.Pop();
      if (!r) return r;
    }
    return {};
  }
  static std::string TypeName() { return "[]" + Codec<T>::TypeName(); }
};

// Written with the keys in sorted (byte) order.
template <typename T>
struct Codec<std::map<std::string, T>> {
  static Value Encode(const std::map<std::string, T>& entries) {
    Value out = Value::object();
    for (const auto& [key, item] : entries) out[key] = Codec<T>::Encode(item);
    return out;
  }
  static errors::Result<> Decode(const Value& j, std::map<std::string, T>& out, Path& path) {
    out.clear();
    if (j.is_null()) return {};
    if (!j.is_object()) return errors::Unexpected(TypeError(j, path, TypeName()));
    for (const auto& [key, item] : j.items()) {
      path.PushMapKey(key);
      auto r = Codec<T>::Decode(item, out[key], path);
      path.Pop();
      if (!r) return r;
    }
    return {};
  }
  static std::string TypeName() { return "map[string]" + Codec<T>::TypeName(); }
};

// ---- records ----

// The member of object j named name, or nullptr.
const Value* member(const Value& j, std::string_view name);

template <typename R, typename M>
struct Field {
  std::string_view name;
  M R::*member;
  bool omitWhenAbsent;
};

// Always written; an absent std::optional member is written as null.
template <typename R, typename M>
constexpr Field<R, M> Required(std::string_view name, M R::*member) {
  return {name, member, false};
}

// Left out when absent.
template <typename R, typename T>
constexpr Field<R, std::optional<T>> Optional(std::string_view name, std::optional<T> R::*member) {
  return {name, member, true};
}

template <typename R, typename... M>
class RecordFields {
 public:
  constexpr RecordFields(std::string_view typeName, Field<R, M>... fields) : typeName_(typeName), fields_(fields...) {}

  std::string_view TypeName() const { return typeName_; }

  Value Encode(const R& in) const {
    Value out = Value::object();
    std::apply([&](const auto&... field) { (encodeField(out, field, in), ...); }, fields_);
    return out;
  }

  // Null leaves the record as it is.
  errors::Result<> Decode(const Value& j, R& out, Path& path) const {
    if (j.is_null()) return {};
    if (!j.is_object()) return errors::Unexpected(TypeError(j, path, typeName_));
    errors::Result<> result;
    std::apply([&](const auto&... field) { ((result = decodeField(j, field, out, path)) && ...); }, fields_);
    return result;
  }

 private:
  template <typename F>
  static void encodeField(Value& out, const F& field, const R& in) {
    const auto& member = in.*field.member;
    if constexpr (requires { member.has_value(); }) {
      if (field.omitWhenAbsent && !member.has_value()) return;
    }
    out[std::string(field.name)] = Codec<std::remove_cvref_t<decltype(member)>>::Encode(member);
  }

  template <typename F>
  static errors::Result<> decodeField(const Value& j, const F& field, R& out, Path& path) {
    const Value* item = member(j, field.name);
    if (item == nullptr) return {};
    path.PushKey(field.name);
    auto r = Codec<std::remove_cvref_t<decltype(out.*field.member)>>::Decode(*item, out.*field.member, path);
    path.Pop();
    return r;
  }

  std::string_view typeName_;
  std::tuple<Field<R, M>...> fields_;
};

template <typename R, typename... M>
constexpr RecordFields<R, M...> Fields(std::string_view typeName, Field<R, M>... fields) {
  return RecordFields<R, M...>(typeName, fields...);
}

// ---- whole texts ----

template <typename T>
std::string Marshal(const T& v) {
  return Write(Codec<T>::Encode(v));
}

template <typename T>
errors::Result<T> Decode(const Value& j) {
  T out{};
  Path path(Codec<T>::TypeName());
  if (auto r = Codec<T>::Decode(j, out, path); !r) return std::unexpected(r.error());
  return out;
}

// A top-level null gives the zero value, as an absent document would.
template <typename T>
errors::Result<T> Unmarshal(std::string_view text) {
  auto j = Parse(text);
  if (!j) return std::unexpected(j.error());
  return Decode<T>(*j);
}

}  // namespace zelctl::platform::jsonfields

// Declares the JSON form of a record type, in the record's namespace.
#define ZEL_JSON_RECORD(Type)                                                                                        \
  ::zelctl::platform::jsonfields::Value EncodeJSON(const Type& value);                                              \
  ::zelctl::platform::errors::Result<> DecodeJSON(const ::zelctl::platform::jsonfields::Value& json, Type& value, \
                                                  ::zelctl::platform::jsonfields::Path& path);                      \
  std::string_view JSONTypeName(const Type*)

// Defines it from the record's field list, in a .cpp of the same namespace.
#define ZEL_JSON_RECORD_FIELDS(Type, ...)                                                                            \
  namespace {                                                                                                        \
  constexpr auto k##Type##JSONFields = ::zelctl::platform::jsonfields::Fields<Type>(#Type, __VA_ARGS__);             \
  }                                                                                                                  \
  ::zelctl::platform::jsonfields::Value EncodeJSON(const Type& value) { return k##Type##JSONFields.Encode(value); } \
  ::zelctl::platform::errors::Result<> DecodeJSON(const ::zelctl::platform::jsonfields::Value& json, Type& value, \
                                                  ::zelctl::platform::jsonfields::Path& path) {                     \
    return k##Type##JSONFields.Decode(json, value, path);                                                            \
  }                                                                                                                  \
  std::string_view JSONTypeName(const Type*) { return #Type; }
