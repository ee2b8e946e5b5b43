#pragma once

#include <cstddef>
#include <cstdint>
#include <concepts>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelctl::platform::yaml {

// The value tree shared by the reader, the decoders and the emitter.
//
// Two kinds of mapping exist because the program writes two kinds: records
// (release entries, Kubernetes objects) whose fields keep the order in which
// they were added, and free-form mappings (values documents, labels) whose
// keys are written in ascending byte order whatever order they came in.
// Documents read from text produce free-form mappings.

class Value;

// The null value.
struct Null {
  bool operator==(const Null&) const = default;
};

using Sequence = std::vector<Value>;

// A mapping whose fields keep their insertion order.
class Record {
 public:
  using Field = std::pair<std::string, Value>;
  using const_iterator = std::vector<Field>::const_iterator;
  using iterator = std::vector<Field>::iterator;

  Record() = default;
  Record(std::initializer_list<Field> fields);

  // Appends the field, or replaces the value of a field of the same name in
  // place (keeping its position). Which fields a record leaves out is told
  // by its field list (fields.hpp).
  Record& Set(std::string key, Value value);

  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  // Removes the field; false when there was none.
  bool Remove(std::string_view key);

  // Defined out of line, as Map's are: Value is incomplete here, and clang
  // instantiates the vector's members where they are used.
  std::size_t size() const;
  bool empty() const;
  const std::vector<Field>& Fields() const { return fields_; }
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  bool operator==(const Record& other) const;

 private:
  std::vector<Field> fields_;
};

// A free-form mapping: keys are unique and kept (and written) in ascending
// byte order.
class Map {
 public:
  using Entries = std::map<std::string, Value, std::less<>>;
  using const_iterator = Entries::const_iterator;
  using iterator = Entries::iterator;

  Map() = default;
  Map(std::initializer_list<std::pair<const std::string, Value>> entries);

  // Inserts or replaces.
  Map& Set(std::string key, Value value);
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  bool Remove(std::string_view key);
  // The value at key, inserted as null when missing.
  Value& operator[](const std::string& key);

  std::size_t size() const;
  bool empty() const;
  const Entries& Items() const { return entries_; }
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  bool operator==(const Map& other) const;

 private:
  Entries entries_;
};

// g++ 12 takes scoped enumerators named like the types for shadows of them
// (-Wshadow); they live in Kind's scope and shadow nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class Kind { Null, Bool, Int, Float, String, Sequence, Record, Map };
#pragma GCC diagnostic pop

// The name of a kind as decoders print it: "null", "boolean", "integer",
// "number", "string", "list", "object", "object".
std::string_view KindName(Kind kind);

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(Null) {}
  Value(bool b) : data_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T i) : data_(static_cast<std::int64_t>(i)) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Sequence s) : data_(std::move(s)) {}
  Value(Record r) : data_(std::move(r)) {}
  Value(Map m) : data_(std::move(m)) {}

  // A value that its copies share instead of copying it: a large subtree
  // placed in many spots of a document (one file's contents in every
  // release) is held once. It reads as the value itself; a copy that is
  // changed through a non-const accessor becomes a copy of its own first.
  static Value Shared(Value v);

  Kind kind() const { return static_cast<Kind>(resolved().data_.index()); }
  bool IsNull() const { return kind() == Kind::Null; }
  bool IsBool() const { return kind() == Kind::Bool; }
  bool IsInt() const { return kind() == Kind::Int; }
  bool IsFloat() const { return kind() == Kind::Float; }
  bool IsString() const { return kind() == Kind::String; }
  bool IsSequence() const { return kind() == Kind::Sequence; }
  bool IsRecord() const { return kind() == Kind::Record; }
  bool IsMap() const { return kind() == Kind::Map; }
  // A record or a free-form map.
  bool IsMapping() const { return IsRecord() || IsMap(); }
  bool IsScalar() const { return !IsSequence() && !IsMapping(); }

  // Accessors; calling one for another kind throws std::bad_variant_access
  // (a programming error, never a data error: check the kind first).
  bool AsBool() const { return std::get<bool>(resolved().data_); }
  std::int64_t AsInt() const { return std::get<std::int64_t>(resolved().data_); }
  double AsFloat() const { return std::get<double>(resolved().data_); }
  const std::string& AsString() const { return std::get<std::string>(resolved().data_); }
  const Sequence& AsSequence() const { return std::get<Sequence>(resolved().data_); }
  Sequence& AsSequence() { return std::get<Sequence>(unshared().data_); }
  const Record& AsRecord() const { return std::get<Record>(resolved().data_); }
  Record& AsRecord() { return std::get<Record>(unshared().data_); }
  const Map& AsMap() const { return std::get<Map>(resolved().data_); }
  Map& AsMap() { return std::get<Map>(unshared().data_); }

  // The member key of a record or map; nullptr when missing or when this is
  // not a mapping.
  const Value* Get(std::string_view key) const;

  // Number of entries of a sequence or mapping, 0 for scalars.
  std::size_t size() const;

  // The text of the plain scalar this value was read from ("" for values
  // built in code). Decoding into a text field uses it, so that a version
  // written 1.10 stays "1.10" and does not become "1.1".
  const std::string& SourceText() const { return resolved().source_; }
  Value& SetSourceText(std::string text) {
    unshared().source_ = std::move(text);
    return *this;
  }

  // Equality of content; the source text is not compared.
  bool operator==(const Value& other) const { return resolved().data_ == other.resolved().data_; }

 private:
  using SharedValue = std::shared_ptr<const Value>;
  static constexpr std::size_t kShared = 8;  // the index of SharedValue

  // The value this one stands for: the shared one, or itself.
  const Value& resolved() const { return data_.index() == kShared ? *std::get<kShared>(data_) : *this; }
  // Itself, made a copy of its own first when it was shared.
  Value& unshared();

  // The order of the alternatives is the order of Kind; a shared value
  // comes last and never points to another shared one.
  std::variant<Null, bool, std::int64_t, double, std::string, Sequence, Record, Map, SharedValue> data_;
  std::string source_;
};

}  // namespace zelctl::platform::yaml
