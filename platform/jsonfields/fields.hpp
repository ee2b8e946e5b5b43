#pragma once

#include <array>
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
#include "platform/json/json.hpp"
#include "platform/jsonfields/reader.hpp"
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
//
// Each type has two readers: Decode walks a value tree, Read takes the
// text straight from a Reader. Unmarshal tries Read first and, wherever it
// answers false, decodes through the tree, so the tree alone decides what
// is refused and with which words; Read must only ever agree with it.
//
// A record here is the one way to read and write JSON. Decode by hand only
// where these texts or this strictness cannot serve:
// - the text may hold a secret, so no error may quote it (the parser's own
//   message shows the bytes it stopped at): a token endpoint's answer, an
//   exec plugin's output;
// - a value of the wrong kind must read as empty rather than fail (an exec
//   plugin's status members);
// - the errors are promised in other words: a helm listing reported by line
//   and column, a version index whose texts name the key alone.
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

// How one C++ type is read and written: Encode and Decode through a value
// tree, Append and Read through text. Records take theirs from the
// functions that ZEL_JSON_RECORD declares beside them.
template <typename T>
struct Codec {
  static Value Encode(const T& v) { return EncodeJSON(v); }
  static errors::Result<> Decode(const Value& j, T& out, Path& path) { return DecodeJSON(j, out, path); }
  static void Append(std::string& out, const T& v) { AppendJSON(out, v); }
  static bool Read(Reader& r, T& out) { return ReadJSON(r, out); }
  static std::string TypeName() { return std::string(JSONTypeName(static_cast<const T*>(nullptr))); }
};

template <>
struct Codec<std::string> {
  static Value Encode(const std::string& v) { return v; }
  static errors::Result<> Decode(const Value& j, std::string& out, Path& path);
  static void Append(std::string& out, const std::string& v) { json::AppendString(out, v); }
  static bool Read(Reader& r, std::string& out);
  static std::string TypeName() { return "string"; }
};

template <>
struct Codec<bool> {
  static Value Encode(bool v) { return v; }
  static errors::Result<> Decode(const Value& j, bool& out, Path& path);
  static void Append(std::string& out, bool v) { out += v ? "true" : "false"; }
  static bool Read(Reader& r, bool& out);
  static std::string TypeName() { return "bool"; }
};

namespace detail {
errors::Result<> decodeInteger(const Value& j, std::int64_t min, std::int64_t max, std::int64_t& out,
                               Path& path, std::string_view typeName);
bool readInteger(Reader& r, std::int64_t min, std::int64_t max, std::int64_t& out);
void appendInteger(std::string& out, std::int64_t v);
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
  static void Append(std::string& out, T v) { detail::appendInteger(out, v); }
  static bool Read(Reader& r, T& out) {
    std::int64_t v = out;
    if (!detail::readInteger(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v)) return false;
    out = static_cast<T>(v);
    return true;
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
  static void Append(std::string& out, const Value& v) { out += Write(v); }
  static bool Read(Reader& r, Value& out);
  static std::string TypeName() { return "any"; }
};

// An identifier: the canonical text when written; any form that
// crypto::UUID::Parse accepts when read.
template <>
struct Codec<crypto::UUID> {
  static Value Encode(const crypto::UUID& v) { return v.String(); }
  static errors::Result<> Decode(const Value& j, crypto::UUID& out, Path& path);
  static void Append(std::string& out, const crypto::UUID& v);
  static bool Read(Reader& r, crypto::UUID& out);
  static std::string TypeName() { return "UUID"; }
};

template <>
struct Codec<Time> {
  static Value Encode(const Time& v) { return v.String(); }
  static errors::Result<> Decode(const Value& j, Time& out, Path& path);
  static void Append(std::string& out, const Time& v);
  static bool Read(Reader& r, Time& out);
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
  static void Append(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::Append(out, *v);
    } else {
      out += "null";
    }
  }
  static bool Read(Reader& r, std::optional<T>& out) {
    if (r.AtNull()) {
      out.reset();
      return r.ReadNull();
    }
    out.emplace();
    return Codec<T>::Read(r, *out);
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
  static void Append(std::string& out, const std::vector<T>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      Codec<T>::Append(out, items[i]);
    }
    out += ']';
  }
  static bool Read(Reader& r, std::vector<T>& out) {
    out.clear();
    if (r.AtNull()) return r.ReadNull();
    if (!r.BeginArray()) return false;
    for (;;) {
      bool more = false;
      if (!r.NextElement(more)) return false;
      if (!more) return true;
      if (!Codec<T>::Read(r, out.emplace_back())) return false;
    }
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
  static void Append(std::string& out, const std::map<std::string, T>& entries) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : entries) {
      if (!first) out += ',';
      first = false;
      json::AppendString(out, key);
      out += ':';
      Codec<T>::Append(out, item);
    }
    out += '}';
  }
  static bool Read(Reader& r, std::map<std::string, T>& out) {
    out.clear();
    if (r.AtNull()) return r.ReadNull();
    if (!r.BeginObject()) return false;
    for (;;) {
      std::string_view key;
      bool more = false;
      if (!r.NextMember(key, more)) return false;
      if (!more) return true;
      // A repeated key: the tree keeps the last value at the first place.
      auto [item, added] = out.try_emplace(std::string(key));
      if (!added || !Codec<T>::Read(r, item->second)) return false;
    }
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
  constexpr RecordFields(std::string_view typeName, Field<R, M>... fields)
      : typeName_(typeName), fields_(fields...), names_{fields.name...} {}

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
    // Stops at the first field that fails.
    std::apply([&](const auto&... field) { (void)((result = decodeField(j, field, out, path)) && ...); }, fields_);
    return result;
  }

  void Append(std::string& out, const R& in) const {
    out += '{';
    bool first = true;
    std::apply([&](const auto&... field) { (appendField(out, first, field, in), ...); }, fields_);
    out += '}';
  }

  bool Read(Reader& r, R& out) const {
    if (r.AtNull()) return r.ReadNull();
    if (!r.BeginObject()) return false;
    static_assert(sizeof...(M) <= 64);
    std::uint64_t seen = 0;
    std::size_t expected = 0;  // members mostly come in the listed order
    for (;;) {
      std::string_view key;
      bool more = false;
      if (!r.NextMember(key, more)) return false;
      if (!more) return true;
      const std::size_t i = find(key, expected);
      if (i == sizeof...(M)) {
        if (!r.Skip()) return false;
        continue;
      }
      // A repeated member: the tree keeps the last one, whatever came before.
      if (seen & (std::uint64_t{1} << i)) return false;
      seen |= std::uint64_t{1} << i;
      expected = i + 1;
      if (!readField(r, i, out)) return false;
    }
  }

 private:
  std::size_t find(std::string_view key, std::size_t expected) const {
    if (expected < sizeof...(M) && names_[expected] == key) return expected;
    for (std::size_t i = 0; i < sizeof...(M); ++i) {
      if (names_[i] == key) return i;
    }
    return sizeof...(M);
  }

  bool readField(Reader& r, std::size_t index, R& out) const {
    bool ok = false;
    std::size_t at = 0;
    std::apply(
        [&](const auto&... field) {
          (void)((at++ == index ? (ok = Codec<std::remove_cvref_t<decltype(out.*field.member)>>::Read(
                                       r, out.*field.member),
                                   true)
                                : false) ||
                 ...);
        },
        fields_);
    return ok;
  }

  template <typename F>
  static void appendField(std::string& out, bool& first, const F& field, const R& in) {
    const auto& member = in.*field.member;
    if constexpr (requires { member.has_value(); }) {
      if (field.omitWhenAbsent && !member.has_value()) return;
    }
    if (!first) out += ',';
    first = false;
    json::AppendString(out, field.name);
    out += ':';
    Codec<std::remove_cvref_t<decltype(member)>>::Append(out, member);
  }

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
  std::array<std::string_view, sizeof...(M)> names_;
};

template <typename R, typename... M>
constexpr RecordFields<R, M...> Fields(std::string_view typeName, Field<R, M>... fields) {
  return RecordFields<R, M...>(typeName, fields...);
}

// ---- whole texts ----

// Written straight into the text; the same bytes as Write(Codec<T>::Encode(v)).
template <typename T>
std::string Marshal(const T& v) {
  std::string out;
  Codec<T>::Append(out, v);
  return out;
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
  {
    T out{};
    Reader reader(text);
    if (Codec<T>::Read(reader, out) && reader.End()) return out;
  }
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
  std::string_view JSONTypeName(const Type*);                                                                        \
  void AppendJSON(std::string& out, const Type& value);                                                              \
  bool ReadJSON(::zelctl::platform::jsonfields::Reader& reader, Type& value)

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
  std::string_view JSONTypeName(const Type*) { return #Type; }                                                     \
  void AppendJSON(std::string& out, const Type& value) { k##Type##JSONFields.Append(out, value); }                  \
  bool ReadJSON(::zelctl::platform::jsonfields::Reader& reader, Type& value) {                                       \
    return k##Type##JSONFields.Read(reader, value);                                                                  \
  }

// For a record whose EncodeJSON and DecodeJSON are written by hand: its text
// forms go through the value tree. In a .cpp of the record's namespace.
#define ZEL_JSON_RECORD_THROUGH_TREE(Type)                                                                           \
  void AppendJSON(std::string& out, const Type& value) {                                                             \
    out += ::zelctl::platform::jsonfields::Write(EncodeJSON(value));                                                 \
  }                                                                                                                  \
  bool ReadJSON(::zelctl::platform::jsonfields::Reader& reader, Type& value) {                                       \
    ::zelctl::platform::jsonfields::Value json;                                                                      \
    ::zelctl::platform::jsonfields::Path path(#Type);                                                                \
    return ::zelctl::platform::jsonfields::Codec<::zelctl::platform::jsonfields::Value>::Read(reader, json) &&       \
           DecodeJSON(json, value, path).has_value();                                                                \
  }
