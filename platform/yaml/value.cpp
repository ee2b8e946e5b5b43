/*
 * Implements the two mapping types and the parts of Value that work through them. Record searches
 * a vector from the front, while Map looks keys up in a sorted tree, yet both offer the same Find,
 * Set and Remove. Value::Shared puts a value behind a shared_ptr; const access reads through it,
 * and the non-const accessors call unshared() first, so a write reaches only the copy being
 * changed.
 */
#include "platform/yaml/value.hpp"

#include <algorithm>

namespace zelctl::platform::yaml {

// Goes through Set, so a repeated name keeps its first position and takes its last value: a:1,
// b:2, a:3 becomes a:3, b:2.
Record::Record(std::initializer_list<Field> fields) {
  for (const auto& field : fields) Set(field.first, field.second);
}

Record& Record::Set(std::string key, Value value) {
  if (Value* existing = Find(key)) {
    *existing = std::move(value);
  } else {
    // An append may move the fields, so pointers and iterators taken earlier from Find or begin()
    // may dangle afterwards.
    fields_.emplace_back(std::move(key), std::move(value));
  }
  return *this;
}

const Value* Record::Find(std::string_view key) const {
  for (const auto& [name, value] : fields_) {
    if (name == key) return &value;
  }
  return nullptr;
}

Value* Record::Find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).Find(key));
}

bool Record::Remove(std::string_view key) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& f) { return f.first == key; });
  if (it == fields_.end()) return false;
  fields_.erase(it);
  return true;
}

// Order counts: a:1, b:2 is not equal to b:2, a:1.
bool Record::operator==(const Record& other) const { return fields_ == other.fields_; }

std::size_t Record::size() const { return fields_.size(); }
bool Record::empty() const { return fields_.empty(); }
Record::const_iterator Record::begin() const { return fields_.begin(); }
Record::const_iterator Record::end() const { return fields_.end(); }
Record::iterator Record::begin() { return fields_.begin(); }
Record::iterator Record::end() { return fields_.end(); }

Map::Map(std::initializer_list<std::pair<const std::string, Value>> entries) : entries_(entries) {}

Map& Map::Set(std::string key, Value value) {
  entries_.insert_or_assign(std::move(key), std::move(value));
  return *this;
}

const Value* Map::Find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

Value* Map::Find(std::string_view key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

bool Map::Remove(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

Value& Map::operator[](const std::string& key) { return entries_[key]; }

std::size_t Map::size() const { return entries_.size(); }
bool Map::empty() const { return entries_.empty(); }
Map::const_iterator Map::begin() const { return entries_.begin(); }
Map::const_iterator Map::end() const { return entries_.end(); }
Map::iterator Map::begin() { return entries_.begin(); }
Map::iterator Map::end() { return entries_.end(); }
bool Map::operator==(const Map& other) const { return entries_ == other.entries_; }

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Int: return "integer";
    case Kind::Float: return "number";
    case Kind::String: return "string";
    case Kind::Sequence: return "list";
    case Kind::Record:
    case Kind::Map: return "object";
  }
  return "value";
}

Value Value::Shared(Value v) {
  // Wrapping again would make one shared value point to another, and resolved() follows a single
  // step only.
  if (v.data_.index() == kShared) return v;
  Value shared;
  // The source text moves along inside v; the wrapper's own stays empty, and SourceText() reads
  // the inner one.
  shared.data_ = std::make_shared<const Value>(std::move(v));
  return shared;
}

Value& Value::unshared() {
  if (data_.index() == kShared) {
    // Keeps the target alive: assigning data_ drops this value's own reference, which may be the
    // last, while the target is still being read.
    const SharedValue target = std::get<kShared>(data_);
    data_ = target->data_;
    source_ = target->source_;
  }
  return *this;
}

const Value* Value::Get(std::string_view key) const {
  if (IsRecord()) return AsRecord().Find(key);
  if (IsMap()) return AsMap().Find(key);
  return nullptr;
}

std::size_t Value::size() const {
  switch (kind()) {
    case Kind::Sequence: return AsSequence().size();
    case Kind::Record: return AsRecord().size();
    case Kind::Map: return AsMap().size();
    // Strings land here too: the result is 0, not their length.
    default: return 0;
  }
}

}  // namespace zelctl::platform::yaml
