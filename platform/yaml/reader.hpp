#pragma once

#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/yaml/value.hpp"

namespace zelctl::platform::yaml {

// Reading YAML text into the value tree.
//
// Plain scalars are resolved like Go's yaml.v3 (the YAML 1.2 core schema
// plus its compatibility forms): "", ~, null, Null, NULL are null; true,
// True, TRUE, false, False, FALSE are booleans (yes/no/on/off stay text);
// integers in decimal, 0x hexadecimal, 0o or leading-0 octal and 0b binary,
// with optional sign and "_" separators; decimal fractions and exponents,
// .inf, -.inf, .nan as floats; everything else (timestamps included) is text.
// Quoted and block scalars are always text, so '123' stays a string. The
// explicit tags !!str, !!int, !!float, !!bool and !!null are honoured.
// Mappings become free-form Maps; a repeated key is an error. Numbers and
// booleans keep the text they were written with (Value::SourceText). Every
// escape gives UTF-8 ("\N" is U+0085, "\_" U+00A0).
//
// Failures read "yaml: line L, column C: <problem>" (1-based) where the
// parser knows the position; bytes of the text that appear in a message are
// escaped (text::Printable). Text that is not UTF-8 (without a byte-order
// mark of another encoding) fails with "invalid UTF-8" at its first bad byte.
//
// Reading is bounded whatever the text: aliases are expanded, and a text
// whose documents would hold more than a million nodes in all, expanded
// aliases and anchored nodes counted, fails with "document expands too far";
// nesting deeper than a thousand levels fails with
// "document nests too deeply".

// The first document of text that is not empty (a stream may open with
// empty documents: "---\n---\na: 1\n"); an empty text, one holding only
// comments or only empty documents yields null.
errors::Result<Value> Parse(std::string_view text);

// Every document of a stream, in order, empty ones as null (none for an
// empty text).
errors::Result<std::vector<Value>> ParseAll(std::string_view text);

// How a plain scalar's text resolves (exposed for the emitter, which must
// quote any text that would not read back as the same string).
Value ResolvePlain(std::string_view text);

}  // namespace zelctl::platform::yaml
