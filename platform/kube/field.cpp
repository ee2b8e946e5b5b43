/*
 * Builds validation errors that name a field and turns them into text. The builder functions fill
 * a FieldError from a path, a bad value already in its shown form and a detail; Error() renders
 * one of them, and ToAggregate folds a whole list into a single error.
 */
#include "platform/kube/field.hpp"

#include <set>

#include "platform/text/text.hpp"

namespace zelctl::platform::kube {

BadValue::BadValue(std::string_view text) : shown_(text::Quote(text)) {}

// For text already in its final form: the tag selects another constructor, so the text is not
// quoted again.
BadValue BadValue::Rendered(std::string shown) { return BadValue(RenderedTag{}, std::move(shown)); }

std::string_view ErrorTypeText(ErrorType type) {
  switch (type) {
    case ErrorType::Required: return "Required value";
    case ErrorType::Forbidden: return "Forbidden";
    case ErrorType::Invalid: return "Invalid value";
    case ErrorType::NotSupported: return "Unsupported value";
    case ErrorType::Duplicate: return "Duplicate value";
  }
  // Reached only by a value that has no case above.
  return "Internal error";
}

// Gives, for instance, name: Invalid value: "x": too long. An unset value or an empty detail drops
// out together with its colon.
std::string FieldError::Error() const {
  std::string out = field + ": " + std::string(ErrorTypeText(type));
  if (value) out += ": " + *value;
  if (!detail.empty()) out += ": " + detail;
  return out;
}

FieldError Required(const Path& path, std::string detail) {
  return {ErrorType::Required, path.String(), std::nullopt, std::move(detail)};
}

FieldError Forbidden(const Path& path, std::string detail) {
  return {ErrorType::Forbidden, path.String(), std::nullopt, std::move(detail)};
}

FieldError Invalid(const Path& path, const BadValue& value, std::string detail) {
  return {ErrorType::Invalid, path.String(), value.Shown(), std::move(detail)};
}

FieldError Duplicate(const Path& path, const BadValue& value) {
  return {ErrorType::Duplicate, path.String(), value.Shown(), ""};
}

// For the valid values A and B the detail reads: supported values: "A", "B". With none given it
// stays empty and Error() leaves it out.
FieldError NotSupported(const Path& path, const BadValue& value, const std::vector<std::string>& valid) {
  std::string detail;
  if (!valid.empty()) {
    detail = "supported values: ";
    for (std::size_t i = 0; i < valid.size(); ++i) {
      if (i > 0) detail += ", ";
      detail += text::Quote(valid[i]);
    }
  }
  return {ErrorType::NotSupported, path.String(), value.Shown(), std::move(detail)};
}

// more is a separate list, so its elements can be moved out.
void Append(ErrorList& list, ErrorList more) {
  list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Repeats are dropped by their rendered text, keeping the order of first appearance: a, b, a gives
// [a, b], while a, a gives plain a without brackets. An empty list gives no error.
std::optional<errors::Error> ToAggregate(const ErrorList& list) {
  std::vector<std::string> texts;
  std::set<std::string> seen;
  for (const auto& err : list) {
    std::string text = err.Error();
    // The set keeps a copy, which leaves text free to be moved into the ordered list.
    if (seen.insert(text).second) texts.push_back(std::move(text));
  }
  if (texts.empty()) return std::nullopt;
  if (texts.size() == 1) return errors::New(texts.front());
  std::string joined = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += texts[i];
  }
  joined += "]";
  return errors::New(std::move(joined));
}

}  // namespace zelctl::platform::kube
