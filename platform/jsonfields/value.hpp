#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/errors/errors.hpp"

// JSON texts as the control plane and the program's outputs exchange them:
// parsed into one value tree, and written compactly with the escapes that
// Go's encoding/json uses, so request bodies and printed records are byte
// for byte what peers and scripts have always seen.
namespace zelctl::platform::jsonfields {

// Objects keep their members in the order read or inserted.
using Value = nlohmann::ordered_json;

// Deeper nesting is refused while parsing, so no later walk of the tree can
// run out of stack on a hostile answer.
inline constexpr int kMaxDepth = 10000;

// Parses one JSON text; a byte of invalid UTF-8 in a string reads as U+FFFD.
// Failures read "json: <reason>", the reason in Go's words, e.g.
//   json: invalid character '<' looking for beginning of value
//   json: unexpected end of JSON input
//   json: exceeded max depth of 10000
errors::Result<Value> Parse(std::string_view text);

// The compact text of v as platform/json writes it (Go's escapes); no white space, object members in their order,
// integers in decimal, other numbers in the shortest form that reads back
// ("1e+21", "1e-7", "0.5"), and in strings "\"", "\\", "\b", "\f", "\n",
// "\r", "\t", other control characters and "<", ">", "&", U+2028, U+2029 as
// "\u00XX" escapes; invalid UTF-8 bytes become "\ufffd".
std::string Write(const Value& v);

}  // namespace zelctl::platform::jsonfields
