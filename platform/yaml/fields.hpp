#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/yaml/convert.hpp"
#include "platform/yaml/value.hpp"

namespace zelctl::platform::yaml {

// One description of a record's fields drives both reading and writing it:
//
//   constexpr auto kItemFields = yaml::FieldList(
//       yaml::Required("name", &Item::name),     // always written
//       yaml::Optional("tags", &Item::tags),     // left out when empty
//       yaml::Optional("seconds", &Item::seconds));  // std::optional: written when set
//
//   errors::Result<void> Decode(const yaml::Decoder& d, Item& out) { return kItemFields.Decode(d, out); }
//   yaml::Value Encode(const Item& item) { return kItemFields.Encode(item); }
//
// Encode writes the fields in the order listed. Decode reads them by the
// same names; members the list does not name are ignored, or refused by
// DecodeStrict ("unsupported key \"hooks\" in releases[0]").

// ---- when a field counts as empty ----
// The one rule by which optional fields are left out: a text without
// characters, false, zero, a list or map without entries, a record whose
// IsEmpty() says so. A Value member is empty when it holds nothing (null,
// the empty text, no entries): false and 0 there are values of their own.

inline bool IsEmptyMember(const std::string& s) { return s.empty(); }
inline bool IsEmptyMember(bool b) { return !b; }
template <typename T>
  requires(std::is_arithmetic_v<T> && !std::same_as<T, bool>)
bool IsEmptyMember(T number) {
  return number == T{};
}
template <typename T>
bool IsEmptyMember(const std::vector<T>& items) {
  return items.empty();
}
template <typename T, typename Less>
bool IsEmptyMember(const std::map<std::string, T, Less>& entries) {
  return entries.empty();
}
inline bool IsEmptyMember(const Value& v) {
  if (v.IsString()) return v.AsString().empty();
  return v.IsNull() || ((v.IsSequence() || v.IsMapping()) && v.size() == 0);
}
template <typename T>
  requires requires(const T& record) {
    { record.IsEmpty() } -> std::same_as<bool>;
  }
bool IsEmptyMember(const T& record) {
  return record.IsEmpty();
}

// ---- one field ----

enum class Presence {
  Required,  // always written
  Optional,  // written unless empty; a std::optional member whenever it is set
};

template <typename R, typename M, Presence P>
struct FieldSpec {
  using record_type = R;
  using member_type = M;
  static constexpr Presence presence = P;

  std::string_view name;
  M R::*member;
};

namespace detail {

template <typename T>
struct isOptional : std::false_type {};
template <typename T>
struct isOptional<std::optional<T>> : std::true_type {};

template <typename T>
Value encodeMember(const std::vector<T>& items) {
  return EncodeSequence(items);
}
template <typename T, typename Less>
Value encodeMember(const std::map<std::string, T, Less>& entries) {
  return EncodeMap(entries);
}
template <typename T>
Value encodeMember(const T& member) {
  return encodeItem(member);
}

}  // namespace detail

template <typename R, typename M>
constexpr FieldSpec<R, M, Presence::Required> Required(std::string_view name, M R::*member) {
  static_assert(!detail::isOptional<M>::value, "a std::optional member is written when set: describe it as Optional");
  return {name, member};
}

template <typename R, typename M>
constexpr FieldSpec<R, M, Presence::Optional> Optional(std::string_view name, M R::*member) {
  return {name, member};
}

// ---- a record's fields ----

template <typename R, typename... Specs>
class RecordFields {
 public:
  constexpr explicit RecordFields(Specs... fields) : fields_(fields...) {}

  errors::Result<void> Decode(const Decoder& d, R& out) const { return decode(d, out).Done(); }
  errors::Result<void> DecodeStrict(const Decoder& d, R& out) const { return decode(d, out).DoneStrict(); }

  Value Encode(const R& in) const {
    Record out;
    std::apply([&](const auto&... field) { (encodeField(out, field, in), ...); }, fields_);
    return out;
  }

 private:
  FieldDecoder decode(const Decoder& d, R& out) const {
    FieldDecoder decoder = d.Fields();
    std::apply([&](const auto&... field) { (decoder.Field(field.name, out.*field.member), ...); }, fields_);
    return decoder;
  }

  template <typename Spec>
  static void encodeField(Record& out, const Spec& field, const R& in) {
    const auto& member = in.*field.member;
    if constexpr (detail::isOptional<typename Spec::member_type>::value) {
      if (member) out.Set(std::string(field.name), detail::encodeMember(*member));
    } else if constexpr (Spec::presence == Presence::Optional) {
      if (!IsEmptyMember(member)) out.Set(std::string(field.name), detail::encodeMember(member));
    } else {
      out.Set(std::string(field.name), detail::encodeMember(member));
    }
  }

  std::tuple<Specs...> fields_;
};

// The fields of one record type, in the order they are written.
template <typename First, typename... Rest>
  requires(std::same_as<typename First::record_type, typename Rest::record_type> && ...)
constexpr RecordFields<typename First::record_type, First, Rest...> FieldList(First first, Rest... rest) {
  return RecordFields<typename First::record_type, First, Rest...>(first, rest...);
}

}  // namespace zelctl::platform::yaml
