#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/errors/errors.hpp"

// JSON written byte for byte as Go's encoding/json writes it by default,
// since the files and outputs made with it are compared with those of Go
// programs (Docker and Kubernetes tools among them):
//   - compact, no blank anywhere outside strings;
//   - strings escape \" \\ \b \f \n \r \t, other control bytes as \u00hh,
//     "<", ">" and "&" as \u003c, \u003e and \u0026, U+2028 and U+2029 as
//     \u2028 and \u2029, and each byte of invalid UTF-8 as \ufffd;
//   - members of an nlohmann::ordered_json object (a record) in the order
//     they were added, of an nlohmann::json object (a map) in ascending
//     byte order of their keys;
//   - integers in decimal, other numbers in the shortest form that reads
//     back, in exponent form below 1e-6 and from 1e21 on ("1e-7", "1e+21").
namespace zelctl::platform::json {

// What strings escape beyond what JSON requires; the defaults are Go's.
struct Escapes {
  // "<", ">" and "&" as \u003c, \u003e and \u0026; an Encoder after
  // SetEscapeHTML(false) keeps them.
  bool html = true;
  // \b and \f in their short forms; Go's structured logger writes its own
  // texts with \u0008 and \u000c instead.
  bool shortControls = true;
};

// json.Marshal. Fails, as Go does, on a number that JSON cannot hold
// ("json: unsupported value: NaN") and on binary values, which have no
// JSON form of their own here ("json: unsupported type: binary").
errors::Result<std::string> Marshal(const nlohmann::json& value, Escapes escapes = {});
errors::Result<std::string> Marshal(const nlohmann::ordered_json& value, Escapes escapes = {});

// An Encoder's Encode: Marshal followed by one line feed.
errors::Result<std::string> Encode(const nlohmann::json& value);
errors::Result<std::string> Encode(const nlohmann::ordered_json& value);

// json.Indent: src re-laid out with each member and element on its own line,
// that line starting with prefix and one indent per level of nesting; the
// first line carries no prefix, ":" is followed by one blank, and empty
// objects and arrays stay "{}" and "[]". White space before the value and
// between its tokens is dropped, white space after it is kept (so an
// encoded value keeps its final line feed). Bytes inside strings are copied
// as they are. Fails on text that is not one JSON value.
errors::Result<std::string> Indent(std::string_view src, std::string_view prefix, std::string_view indent);

// json.MarshalIndent: Marshal, then Indent.
errors::Result<std::string> MarshalIndent(const nlohmann::json& value, std::string_view prefix,
                                          std::string_view indent);
errors::Result<std::string> MarshalIndent(const nlohmann::ordered_json& value, std::string_view prefix,
                                          std::string_view indent);

// Encoded JSON (a Marshal, Encode or Indent result) made safe for a
// terminal: each U+0080-U+009F and each bidirectional embedding, override
// and isolate (U+202A-U+202E, U+2066-U+2069), which appear only inside
// strings, written as \u0080-\u009f, \u202a-\u202e and \u2066-\u2069:
// the same value, which a terminal can neither take for a C1 control
// (U+009B reads as CSI) nor show in another order. Anything else is kept.
std::string ForTerminal(std::string_view encoded);

// Appends s as a JSON string literal.
void AppendString(std::string& out, std::string_view s, Escapes escapes = {});

// Appends the finite number v as Marshal writes it.
void AppendFloat(std::string& out, double v);

}  // namespace zelctl::platform::json
