/*
 * Pins the exact bytes Write produces and the error texts Parse returns. Two tables run one call
 * per row and name the row on failure; the other tests write back what Parse accepted, so they
 * need both functions to agree.
 */
#include "platform/jsonfields/value.hpp"

#include <gtest/gtest.h>

namespace zelctl::platform::jsonfields {
namespace {

struct WriteCase {
  const char* name;
  Value value;
  std::string want;
};

TEST(Write, MatchesTheTextsPeersExpect) {
  // The NUL row passes its length, 3, because a plain literal would end at the zero byte. In the
  // invalid UTF-8 row, 0xff and the cut-off 0xc3 become one replacement each.
  const WriteCase cases[] = {
      {"members in insertion order", Value{{"z", 1}, {"a", nullptr}, {"m", true}}, R"({"z":1,"a":null,"m":true})"},
      {"nested", Value{{"a", Value::array({1, "x", Value::object()})}}, R"({"a":[1,"x",{}]})"},
      {"html characters", Value("<a href=\"x\">&</a>"), R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"short escapes", Value("\b\f\n\r\t\\"), R"("\b\f\n\r\t\\")"},
      {"other control characters", Value(std::string("\x01\x1f\0", 3)), R"("\u0001\u001f\u0000")"},
      {"delete stays", Value("\x7f"), "\"\x7f\""},
      {"line and paragraph separators", Value("a\u2028b\u2029c"), R"("a\u2028b\u2029c")"},
      {"other non-ASCII stays", Value("caf\u00e9 \U0001F600"), "\"caf\u00e9 \U0001F600\""},
      {"invalid UTF-8", Value(std::string("a\xff\xc3")), R"("a\ufffd\ufffd")"},
      {"negative integer", Value(-42), "-42"},
      {"large unsigned", Value(18446744073709551615ULL), "18446744073709551615"},
      {"fraction", Value(0.5), "0.5"},
      {"whole float", Value(123456789.0), "123456789"},
      {"large float", Value(1e20), "100000000000000000000"},
      {"exponent from 1e21", Value(1e21), "1e+21"},
      {"small exponent trimmed", Value(1e-7), "1e-7"},
      {"two-digit exponent kept", Value(1.5e-10), "1.5e-10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Write(c.value), c.want) << c.name;
  }
}

TEST(Parse, KeepsMemberOrderAndLastDuplicate) {
  // The second b replaces the value 1 with 3 but keeps the first one's place ahead of a.
  auto v = Parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(Write(*v), R"({"b":3,"a":2})");
}

TEST(Parse, RefusesBrokenTexts) {
  // Parse reports faults from the original bytes, so a stray 0xff shows as U+00FF, not U+FFFD.
  // 1e999 is well-formed JSON; its text comes from the parser's range exception with the bracketed
  // prefix cut off.
  const std::pair<const char*, const char*> cases[] = {
      {"", "json: unexpected end of JSON input"},
      {R"({"teams":[{"id":"a")", "json: unexpected end of JSON input"},
      {"[1,]", "json: invalid character ']' looking for beginning of value"},
      {"{} x", "json: invalid character 'x' after top-level value"},
      {"<html>\xff</html>", "json: invalid character '<' looking for beginning of value"},
      {"{\"a\":\"b\"\xff}", "json: invalid character '\xc3\xbf' after object key:value pair"},
      {"1e999", "json: number overflow parsing '1e999'"},
  };
  for (const auto& [text, prefix] : cases) {
    auto v = Parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_TRUE(v.error().Text().starts_with(prefix)) << text << " -> " << v.error().Text();
  }
}

TEST(Parse, RefusesNestingBeyondTheLimitWithoutCrashing) {
  // The last opening bracket takes the depth to 10001; the matching closers leave depth as the
  // only reason to refuse.
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  auto v = Parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "json: exceeded max depth of 10000");

  // Exactly 10000 levels must pass, and Write must then walk them all.
  std::string fits(kMaxDepth, '[');
  fits += std::string(kMaxDepth, ']');
  auto ok = Parse(fits);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(Write(*ok), fits);
}

}  // namespace
}  // namespace zelctl::platform::jsonfields
