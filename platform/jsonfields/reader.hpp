#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A strict reader of one JSON text, token by token, so that records are
// filled straight from the text without a value tree in between.
//
// It names no faults: every step answers true, or false when what stands
// next is not what the step reads, is not valid JSON, nests deeper than
// kMaxDepth, or is something it leaves to the value tree (a number beyond
// int64, a byte-order mark). After a false the reader is of no further use;
// Unmarshal then decodes the text through Parse, whose errors are the ones
// reported. So it must never accept a text that Parse refuses.
namespace zelctl::platform::jsonfields {

class Reader {
 public:
  explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Whether the next value is null; consumes nothing.
  bool AtNull();
  bool ReadNull();
  bool ReadBool(bool& out);
  // An integer written without fraction or exponent, within int64.
  bool ReadInteger(std::int64_t& out);
  // The unescaped text of a string: a view into the document, or into the
  // reader when the string holds escapes or bytes of invalid UTF-8 (each
  // read as U+FFFD); valid until the next read.
  bool ReadString(std::string_view& out);

  // Arrays: BeginArray, then NextElement before each element; more is
  // false once the closing bracket is consumed.
  bool BeginArray();
  bool NextElement(bool& more);
  // Objects: BeginObject, then NextMember before each member's value; key
  // stays valid until the next NextMember.
  bool BeginObject();
  bool NextMember(std::string_view& key, bool& more);

  // Passes over one value of any kind; span is its text.
  bool Skip();
  bool Skip(std::string_view& span);

  // Only white space is left.
  bool End();

 private:
  void skipSpace();
  bool open(char bracket);
  bool next(char closer, bool& more);
  bool readString(std::string_view& out, std::string& scratch);
  bool readNumber(bool& integral);
  bool readLiteral(std::string_view word);

  const char* at_;
  const char* end_;
  int depth_ = 0;
  // Set by BeginArray and BeginObject, consumed by the next NextElement or
  // NextMember: no comma comes before the first element.
  bool opened_ = false;
  std::string scratch_;
  std::string keyScratch_;
  std::vector<char> skipping_;  // the containers Skip is inside
};

}  // namespace zelctl::platform::jsonfields
