#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process/process.hpp"

namespace zelctl::platform::json {
namespace {

struct StringCase {
  std::string in;
  std::string want;  // the literal, quotes included
};

// The strings that tell a JSON writer apart from Go's.
const StringCase kStrings[] = {
    {"", R"("")"},
    {"plain text", R"("plain text")"},
    {"a\"b\\c/d", R"("a\"b\\c/d")"},
    {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
    {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
    {"\x0b\x1b", R"("\u000b\u001b")"},
    {"\x7f", "\"\x7f\""},  // DEL is not escaped
    {"<script>&amp;</script>", R"("\u003cscript\u003e\u0026amp;\u003c/script\u003e")"},
    {"'single' `back`", R"("'single' `back`")"},
    {"\xe2\x80\xa8 \xe2\x80\xa9", R"("\u2028 \u2029")"},
    {"\xe2\x80\xaa", "\"\xe2\x80\xaa\""},  // the next rune is kept
    {"日本語 é 😀", "\"日本語 é 😀\""},
    {"\xc2\x80\xc2\xa0", "\"\xc2\x80\xc2\xa0\""},  // C1 control and no-break space are kept
    {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // a real U+FFFD is kept as it is
    {"\xff", R"("\ufffd")"},
    {"a\xc3(b", R"("a\ufffd(b")"},                                  // truncated sequence
    {"\xc0\x80", R"("\ufffd\ufffd")"},                              // overlong NUL
    {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},                    // surrogate
    {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},          // above U+10FFFF
    {"x\xe2\x82", R"("x\ufffd\ufffd")"},                            // cut short at the end
};

TEST(JSONStringTest, Table) {
  for (const auto& c : kStrings) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << c.want;
    // Keys are written by the same rule.
    nlohmann::json map = {{c.in, c.in}};
    EXPECT_EQ(Marshal(map).value(), "{" + c.want + ":" + c.want + "}");
  }
}

TEST(JSONStringTest, Escapes) {
  const std::string in = "<&>\b\f\n\x01\xe2\x80\xa8\xff";
  const struct {
    Escapes escapes;
    std::string want;
  } cases[] = {
      {{}, R"("\u003c\u0026\u003e\b\f\n\u0001\u2028\ufffd")"},
      {{.html = false}, R"("<&>\b\f\n\u0001\u2028\ufffd")"},
      {{.html = false, .shortControls = false}, R"("<&>\u0008\u000c\n\u0001\u2028\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, in, c.escapes);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(Marshal(nlohmann::json::array({in}), c.escapes).value(), "[" + c.want + "]");
  }
}

// JSON that a terminal shows: U+0080-U+009F, which JSON leaves as they are
// and a terminal may read as C1 controls (U+009B as CSI), and the
// bidirectional embeddings, overrides and isolates, which would show a name
// in another order, escaped; the value read back is the same, and nothing
// else changes.
TEST(JSONForTerminalTest, EscapesC1AndBidirectionalControlsOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {R"({"a":"plain"})", R"({"a":"plain"})"},
      {"{\"n\":\"x\xc2\x9b"
       "2J\xc2\x9d"
       "0;t\xc2\x9c\"}",
       R"({"n":"x\u009b2J\u009d0;t\u009c"})"},
      {"[\"\xc2\x80\xc2\x9f\"]\n", "[\"\\u0080\\u009f\"]\n"},
      // Neighbours of the range, and other characters led by C2, stay.
      {"\"\x7f\xc2\xa0\xc2\xbf\xc3\x80 日本\"", "\"\x7f\xc2\xa0\xc2\xbf\xc3\x80 日本\""},
      // Indented JSON, and a lead byte at the very end.
      {"{\n\t\"k\": \"\xc2\x85\"\n}\xc2", "{\n\t\"k\": \"\\u0085\"\n}\xc2"},
      {"\"rtl\u202egpj.exe\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\"",
       R"("rtl\u202egpj.exe\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069")"},
      // Their neighbours, other characters led by E2, and E2 cut short.
      {"\"\u2029\u2065\u206a\u20ac\u2028\xe2\x80\"\xe2", "\"\u2029\u2065\u206a\u20ac\u2028\xe2\x80\"\xe2"},
  };
  for (const Case& c : cases) {
    const std::string got = ForTerminal(c.in);
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.in);
  }
  // The same value, to the byte.
  const nlohmann::json value = {{"name",
                                 "acct\x1b]0;T\x07\xc2\x9b"
                                 "2J\xc2\x80 \u202e\u2069"},
                                {"n", 1}};
  const std::string encoded = Marshal(value).value();
  EXPECT_EQ(nlohmann::json::parse(ForTerminal(encoded)), value);
  EXPECT_EQ(ForTerminal(encoded).find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(ForTerminal(encoded).find("\u202e"), std::string::npos);
}

TEST(JSONMarshalTest, ValuesAndOrder) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["zeta"] = "z";
  record["alpha"] = nlohmann::ordered_json::array({1, -2, true, false, nullptr});
  record["map"] = nlohmann::ordered_json::object();
  record["list"] = nlohmann::ordered_json::array();
  nlohmann::json map = {{"b", 1}, {"a", {{"y", 2}, {"x", 3}}}, {"B", 4}, {"\xc3\xa9", 5}, {"ab", 6}};
  record["sorted"] = map;
  EXPECT_EQ(Marshal(record).value(),
            R"({"zeta":"z","alpha":[1,-2,true,false,null],"map":{},"list":[],)"
            R"("sorted":{"B":4,"a":{"x":3,"y":2},"ab":6,"b":1,"é":5}})");
  EXPECT_EQ(Marshal(map).value(), R"({"B":4,"a":{"x":3,"y":2},"ab":6,"b":1,"é":5})");
  EXPECT_EQ(MarshalIndent(record, "", "\t").value(),
            "{\n\t\"zeta\": \"z\",\n\t\"alpha\": [\n\t\t1,\n\t\t-2,\n\t\ttrue,\n\t\tfalse,\n\t\tnull\n\t],"
            "\n\t\"map\": {},\n\t\"list\": [],\n\t\"sorted\": {\n\t\t\"B\": 4,\n\t\t\"a\": {\n\t\t\t\"x\": 3,"
            "\n\t\t\t\"y\": 2\n\t\t},\n\t\t\"ab\": 6,\n\t\t\"b\": 1,\n\t\t\"é\": 5\n\t}\n}");
  EXPECT_EQ(Encode(record["zeta"]).value(), "\"z\"\n");
  EXPECT_EQ(Encode(nlohmann::json::object()).value(), "{}\n");
}

TEST(JSONMarshalTest, Numbers) {
  const struct {
    nlohmann::json in;
    std::string want;
  } cases[] = {
      {0, "0"},
      {-9223372036854775807LL - 1, "-9223372036854775808"},
      {18446744073709551615ULL, "18446744073709551615"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789e20, "1.23456789e+28"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.in).value(), c.want) << c.want;
}

TEST(JSONMarshalTest, UnsupportedValues) {
  const struct {
    nlohmann::json in;
    std::string want;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {{{"deep", {1, -std::numeric_limits<double>::infinity()}}}, "json: unsupported value: -Inf"},
      {nlohmann::json::binary({1, 2}), "json: unsupported type: binary"},
  };
  for (const auto& c : cases) {
    for (const auto& got : {Marshal(c.in), Encode(c.in), MarshalIndent(c.in, "", "\t")}) {
      ASSERT_FALSE(got.has_value()) << c.want;
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

struct IndentCase {
  std::string src;
  std::string prefix;
  std::string indent;
  std::string want;
};

TEST(JSONIndentTest, Layout) {
  const IndentCase cases[] = {
      {R"({"a":1,"b":[true,null]})", "", "\t", "{\n\t\"a\": 1,\n\t\"b\": [\n\t\ttrue,\n\t\tnull\n\t]\n}"},
      {R"({"a":{},"b":[],"c":[{}]})", "", "  ", "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    {}\n  ]\n}"},
      {R"({"k":"v"})", ">", "-", "{\n>-\"k\": \"v\"\n>}"},
      // White space before and between tokens goes, after the value stays.
      {" \n\t{ \"a\" :\r\n 1 , \"b\" : [ ] , \"c\" : { } }\n", "", "\t",
       "{\n\t\"a\": 1,\n\t\"b\": [],\n\t\"c\": {}\n}\n"},
      {"[1]  \n", "", "\t", "[\n\t1\n]  \n"},
      // Strings are copied untouched, punctuation and escapes inside them too.
      {R"({"{[,:\"]}":"a\\\"\u003c, ]"})", "", "\t", "{\n\t\"{[,:\\\"]}\": \"a\\\\\\\"\\u003c, ]\"\n}"},
      {"\"x\"", "", "\t", "\"x\""},
      {"-0.5e+10", "", "\t", "-0.5e+10"},
      {"{}", "", "\t", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Indent(c.src, c.prefix, c.indent).value(), c.want) << c.src;
}

TEST(JSONIndentTest, RefusesWhatIsNotOneValue) {
  const struct {
    std::string src;
    std::string want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"({"a)", "unexpected end of JSON input"},
      {"{}x", "invalid character 'x' after top-level value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":\"\n\"}", "invalid character '\\n' in string literal"},
      {R"(["\x"])", "invalid character 'x' in string escape code"},
      {R"(["\u12g4"])", "invalid character 'g' in \\u hexadecimal character escape"},
      {"01", "invalid character '1' after top-level value"},
      {"-", "unexpected end of JSON input"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"tru", "unexpected end of JSON input"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto got = Indent(c.src, "", "\t");
    ASSERT_FALSE(got.has_value()) << c.src;
    EXPECT_EQ(got.error().Text(), c.want) << c.src;
  }
  // Nesting is limited as Go limits it.
  EXPECT_TRUE(Indent(std::string(10000, '[') + std::string(10000, ']'), "", "").has_value());
  auto deep = Indent(std::string(10001, '[') + std::string(10001, ']'), "", "");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Text(), "invalid character '[' exceeded max depth");
}

// kubectl is a Go program: the ConfigMap it prints is Go's encoding of our
// strings, indented by four blanks. Skipped without kubectl.
TEST(JSONPeerTest, KubectlWritesTheSameBytes) {
  auto kubectl = process::LookPath("kubectl");
  if (!kubectl) GTEST_SKIP() << "kubectl is not installed";

  process::Command cmd;
  cmd.program = *kubectl;
  cmd.args = {"create", "configmap", "strings", "--dry-run=client", "-o", "json"};
  nlohmann::json data = nlohmann::json::object();
  int i = 0;
  for (const auto& c : kStrings) {
    if (c.in.find('\0') != std::string::npos) continue;  // an argument cannot hold one
    const std::string key = "k" + std::to_string(i++);
    data[key] = c.in;
    cmd.args.push_back("--from-literal=" + key + "=" + c.in);
  }
  // No cluster is needed for a client-side dry run; nothing of the machine's
  // own configuration is read.
  cmd.env = {{"KUBECONFIG", "/dev/null"}, {"HOME", "/nonexistent"}};
  auto got = process::Output(cmd);
  ASSERT_TRUE(got.has_value()) << got.error().Text();

  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["kind"] = "ConfigMap";
  doc["apiVersion"] = "v1";
  doc["metadata"] = {{"name", "strings"}, {"creationTimestamp", nullptr}};
  doc["data"] = data;
  EXPECT_EQ(*got, Indent(Marshal(doc).value(), "", "    ").value() + "\n");
}

}  // namespace
}  // namespace zelctl::platform::json
