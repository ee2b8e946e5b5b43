#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/yaml/value.hpp"

namespace zelctl::platform::yaml {

// Writing the value tree as YAML text in the one layout the program uses:
//
//   # head comment line
//   repositories:
//   - name: x
//     url: https://example.com
//   templates: {}
//
// Block style throughout, two spaces per mapping level, sequence dashes at
// the column of the key that holds the sequence, record fields in their
// order and free-form keys in ascending byte order, empty sequences and
// mappings as [] and {}, null as null, integers in decimal, floats in their
// shortest form (.inf, -.inf, .nan), texts with line breaks as literal
// blocks (|, |- or |+ by their trailing line breaks), texts that would not
// read back as the same text in single quotes, and texts holding characters
// that cannot stand unescaped (or, on a single line, a tab) in double quotes.
// A key longer than 128 bytes is written "? key", its value on the next line
// after ": ". The text ends with one line break.

struct EmitOptions {
  // Written before the document, each line as "#" followed by the line; a
  // line break within a line continues it on a further "#" line.
  std::vector<std::string> HeadComment;
};

// The longest key written before its ":" as it is, in bytes: readers take
// a key there only up to 1024 characters, so a longer one (128 bytes may
// take several times as many characters once escaped) is marked as a key
// by "?" first.
inline constexpr std::size_t kMaxInlineKey = 128;

// Fails only for a text that is not valid UTF-8 (YAML cannot carry it);
// the failure names the text's path, never its content.
errors::Result<std::string> Emit(const Value& document, const EmitOptions& options = {});

enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal };

// How a text is written where a value stands (keys never use Literal: a
// key with a line break is double-quoted).
ScalarStyle StyleOf(std::string_view text);

}  // namespace zelctl::platform::yaml
