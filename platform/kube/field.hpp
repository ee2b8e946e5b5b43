#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::kube {

// Field paths and field errors as the Kubernetes API reports them:
//   input[0].operator: Invalid value: "Foo": not a valid selector operator
//   input[0].values: Required value: must be specified when ...
//   input.x: Unsupported value: "X": supported values: "A", "B"

// A path from a root name: root.child[3].other
class Path {
 public:
  explicit Path(std::string root) : text_(std::move(root)) {}

  Path Child(std::string_view name) const { return Path(text_ + "." + std::string(name)); }
  Path Index(std::size_t index) const { return Path(text_ + "[" + std::to_string(index) + "]"); }
  Path Key(std::string_view key) const { return Path(text_ + "[" + std::string(key) + "]"); }

  const std::string& String() const { return text_; }
  bool operator==(const Path&) const = default;

 private:
  std::string text_;
};

// The offending value as the text shows it: a text in double quotes with
// backslash escapes, an integer in decimal, or a value rendered by the caller.
class BadValue {
 public:
  BadValue(std::string_view text);
  BadValue(const std::string& text) : BadValue(std::string_view(text)) {}
  BadValue(const char* text) : BadValue(std::string_view(text)) {}
  BadValue(std::int64_t number) : shown_(std::to_string(number)) {}
  BadValue(std::int32_t number) : shown_(std::to_string(number)) {}
  // Shown exactly as given.
  static BadValue Rendered(std::string shown);

  const std::string& Shown() const { return shown_; }

 private:
  struct RenderedTag {};
  BadValue(RenderedTag, std::string shown) : shown_(std::move(shown)) {}
  std::string shown_;
};

enum class ErrorType { Required, Forbidden, Invalid, NotSupported, Duplicate };

// The words that open the text of each kind: "Required value", ...
std::string_view ErrorTypeText(ErrorType type);

struct FieldError {
  ErrorType type;
  std::string field;
  std::optional<std::string> value;  // shown value; absent for Required and Forbidden
  std::string detail;

  // "<field>: <words>[: <value>][: <detail>]"
  std::string Error() const;
  bool operator==(const FieldError&) const = default;
};

using ErrorList = std::vector<FieldError>;

FieldError Required(const Path& path, std::string detail);
FieldError Forbidden(const Path& path, std::string detail);
FieldError Invalid(const Path& path, const BadValue& value, std::string detail);
FieldError Duplicate(const Path& path, const BadValue& value);
// The detail lists the allowed values, each quoted, joined by ", ".
FieldError NotSupported(const Path& path, const BadValue& value, const std::vector<std::string>& valid);

// Appends the errors of more to list.
void Append(ErrorList& list, ErrorList more);

// One failure for the whole list, or nothing for an empty list: errors whose
// text repeats an earlier one are dropped; a single error's text is the
// failure's text, several are joined by ", " inside square brackets.
std::optional<errors::Error> ToAggregate(const ErrorList& list);

}  // namespace zelctl::platform::kube
