#include "platform/yaml/convert.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/text/text.hpp"

namespace zelctl::platform::yaml {
namespace {

const Value& nullValue() {
  static const Value kNull;
  return kNull;
}

// The text of a scalar decoded into a text field: as written, or in the
// usual form for values built in code.
std::string scalarText(const Value& v) {
  if (!v.SourceText().empty()) return v.SourceText();
  switch (v.kind()) {
    case Kind::Bool: return v.AsBool() ? "true" : "false";
    case Kind::Int: return std::to_string(v.AsInt());
    case Kind::Float: return fmt::format("{}", v.AsFloat());
    default: return {};
  }
}

}  // namespace

Decoder Decoder::Member(std::string_view name) const {
  const Value* member = value_->Get(name);
  // Member names may come from a document's keys: escaped in the path.
  std::string path = path_.empty() ? text::Printable(name) : fmt::format("{}.{}", path_, text::Printable(name));
  return Decoder(member ? *member : nullValue(), std::move(path), typing_);
}

Decoder Decoder::Entry(std::size_t index) const {
  const Value* entry = &nullValue();
  if (value_->IsSequence() && index < value_->AsSequence().size()) entry = &value_->AsSequence()[index];
  return Decoder(*entry, fmt::format("{}[{}]", path_, index), typing_);
}

FieldDecoder Decoder::Fields() const { return FieldDecoder(*this); }

errors::Error Decoder::Mismatch(std::string_view target) const {
  std::string text = fmt::format("cannot decode {} into {}", KindName(value_->kind()), target);
  if (!path_.empty()) text += fmt::format(" at {}", path_);
  return errors::New(std::move(text));
}

FieldDecoder::FieldDecoder(const Decoder& decoder) : decoder_(decoder) {
  const Value& v = decoder.value();
  if (v.IsNull()) {
    skip_ = true;
  } else if (!v.IsMapping()) {
    error_ = decoder.Mismatch("object");
  }
}

bool FieldDecoder::Has(std::string_view name) const {
  const Value* member = decoder_.value().Get(name);
  return member != nullptr && !member->IsNull();
}

FieldDecoder& FieldDecoder::Allow(std::string_view name) {
  known_.emplace_back(name);
  return *this;
}

errors::Result<void> FieldDecoder::Done() const {
  if (error_) return errors::Unexpected(*error_);
  return {};
}

errors::Result<void> FieldDecoder::DoneStrict() const {
  auto check = [&](const std::string& key) -> errors::Result<void> {
    if (std::find(known_.begin(), known_.end(), key) != known_.end()) return {};
    std::string where = decoder_.path().empty() ? "the document" : decoder_.path();
    return errors::Unexpected(fmt::format("unsupported key {} in {}", text::Quote(key), where));
  };
  const Value& v = decoder_.value();
  if (v.IsMap()) {
    for (const auto& [key, value] : v.AsMap()) {
      if (auto r = check(key); !r) return r;
    }
  } else if (v.IsRecord()) {
    for (const auto& [key, value] : v.AsRecord()) {
      if (auto r = check(key); !r) return r;
    }
  }
  return Done();
}

errors::Result<void> Decode(const Decoder& d, Value& out) {
  out = d.value();
  return {};
}

errors::Result<void> Decode(const Decoder& d, bool& out) {
  const Value& v = d.value();
  if (v.IsNull()) return {};
  if (!v.IsBool()) return errors::Unexpected(d.Mismatch("boolean"));
  out = v.AsBool();
  return {};
}

namespace {

template <typename Int>
errors::Result<void> decodeInteger(const Decoder& d, Int& out, std::string_view target) {
  const Value& v = d.value();
  if (v.IsNull()) return {};
  if (v.IsInt()) {
    std::int64_t i = v.AsInt();
    if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) {
      return errors::Unexpected(d.Mismatch(target));
    }
    out = static_cast<Int>(i);
    return {};
  }
  // 2.0 is a whole number in JSON's eyes too.
  if (v.IsFloat()) {
    double f = v.AsFloat();
    if (std::isfinite(f) && std::trunc(f) == f && f >= static_cast<double>(std::numeric_limits<Int>::min()) &&
        f < -static_cast<double>(std::numeric_limits<Int>::min())) {
      out = static_cast<Int>(f);
      return {};
    }
  }
  return errors::Unexpected(d.Mismatch(target));
}

}  // namespace

errors::Result<void> Decode(const Decoder& d, std::int64_t& out) { return decodeInteger(d, out, "int64"); }
errors::Result<void> Decode(const Decoder& d, std::int32_t& out) { return decodeInteger(d, out, "int32"); }

errors::Result<void> Decode(const Decoder& d, double& out) {
  const Value& v = d.value();
  if (v.IsNull()) return {};
  if (v.IsInt()) {
    out = static_cast<double>(v.AsInt());
  } else if (v.IsFloat()) {
    out = v.AsFloat();
  } else {
    return errors::Unexpected(d.Mismatch("number"));
  }
  return {};
}

errors::Result<void> Decode(const Decoder& d, std::string& out) {
  const Value& v = d.value();
  if (v.IsNull()) return {};
  if (v.IsString()) {
    out = v.AsString();
  } else if (d.typing() == Typing::YAML && (v.IsBool() || v.IsInt() || v.IsFloat())) {
    out = scalarText(v);
  } else {
    return errors::Unexpected(d.Mismatch("string"));
  }
  return {};
}

}  // namespace zelctl::platform::yaml
