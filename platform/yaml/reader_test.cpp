#include "platform/yaml/reader.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace zelctl::platform::yaml {
namespace {

Value parseOne(const std::string& text) {
  auto doc = Parse(text);
  EXPECT_TRUE(doc.has_value()) << text << ": " << (doc ? "" : doc.error().Text());
  return doc ? *doc : Value();
}

// The scalar under key "v" of a one-line document.
Value scalar(const std::string& written) { return *parseOne("v: " + written).Get("v"); }

TEST(ReaderTest, ResolvesPlainScalarsAndKeepsQuotedOnesAsText) {
  struct Case {
    std::string written;
    Value want;
  };
  const Case cases[] = {
      {"", Value()},          {"~", Value()},          {"null", Value()},      {"NULL", Value()},
      {"true", Value(true)},  {"False", Value(false)}, {"yes", Value("yes")},  {"on", Value("on")},
      {"y", Value("y")},      {"123", Value(123)},     {"-17", Value(-17)},    {"+5", Value(5)},
      {"0x1F", Value(31)},    {"0o17", Value(15)},     {"017", Value(15)},     {"0b101", Value(5)},
      {"1_000", Value(1000)}, {"08", Value(8.0)},      {"1.5", Value(1.5)},    {"1e3", Value(1000.0)},
      {".5", Value(0.5)},     {"-2.5E-1", Value(-0.25)}, {"1.10", Value(1.1)}, {"v1.15.3", Value("v1.15.3")},
      {"1e400", Value("1e400")}, {"0x", Value("0x")}, {"-x", Value("-x")},      {"12:30", Value("12:30")},
      {"2001-12-14", Value("2001-12-14")}, {"'123'", Value("123")}, {"\"true\"", Value("true")},
      {"''", Value("")},      {"'~'", Value("~")},     {"!!str 12", Value("12")}, {"!!float 3", Value(3.0)},
      {"!custom 12", Value("12")}, {"9223372036854775807", Value(INT64_MAX)},
      {"-9223372036854775808", Value(INT64_MIN)}, {"18446744073709551615", Value(18446744073709551615.0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scalar(c.written), c.want) << c.written;
  }
}

TEST(ReaderTest, SpecialFloats) {
  EXPECT_EQ(scalar(".inf"), Value(INFINITY));
  EXPECT_EQ(scalar("-.Inf"), Value(-INFINITY));
  Value nan = scalar(".nan");
  ASSERT_TRUE(nan.IsFloat());
  EXPECT_TRUE(std::isnan(nan.AsFloat()));
}

TEST(ReaderTest, NumbersKeepTheTextTheyWereWrittenWith) {
  EXPECT_EQ(scalar("1.10").SourceText(), "1.10");
  EXPECT_EQ(scalar("0x1F").SourceText(), "0x1F");
  EXPECT_EQ(scalar("'1.10'").SourceText(), "");
}

TEST(ReaderTest, BlockScalarsAreText) {
  Value v = parseOne("a: |\n  x: 1\n  y\nb: >-\n  folded\n  line\n");
  EXPECT_EQ(*v.Get("a"), Value("x: 1\ny\n"));
  EXPECT_EQ(*v.Get("b"), Value("folded line"));
}

TEST(ReaderTest, StructureSequencesAndMaps) {
  Value v = parseOne("b: [1, two]\na:\n  - x: {}\n    y: []\n");
  ASSERT_TRUE(v.IsMap());
  EXPECT_EQ(*v.Get("b"), Value(Sequence{1, "two"}));
  const Value& a = *v.Get("a");
  ASSERT_TRUE(a.IsSequence());
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(*a.AsSequence()[0].Get("x"), Value(Map{}));
  EXPECT_EQ(*a.AsSequence()[0].Get("y"), Value(Sequence{}));
}

TEST(ReaderTest, EmptyAndCommentOnlyDocumentsAreNull) {
  EXPECT_TRUE(parseOne("").IsNull());
  EXPECT_TRUE(parseOne("# nothing here\n").IsNull());
  EXPECT_TRUE(parseOne("---\n").IsNull());
}

TEST(ReaderTest, Failures) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a: [1, 2", "yaml: line 1, column 1: end of sequence flow not found"},
      {"a: b: c", "yaml: line 1, column 5: illegal map value"},
      {"a: 1\nb: 2\na: 3\n", "yaml: line 3, column 1: mapping key \"a\" already defined at line 1"},
      {"a: &x\n  b: *x\n", "document nests too deeply"},
      {"a: !!int x", "yaml: line 1, column 4: `x` is not a valid !!int"},
      {"? [a]\n: b\n", "mapping keys must be scalars"},
      {"- a\nb: c\n", "yaml: line 2, column 1: did not find expected <document start>"},
      {"a: 1\n---\n- b\nc: d\n", "yaml: line 4, column 1: did not find expected <document start>"},
      // The parser alone would produce empty documents here without end.
      {",", "yaml: line 1, column 1: did not find expected node content"},
      {"- a\n, b\n", "yaml: line 2, column 1: did not find expected node content"},
      {"[a], b", "yaml: line 1, column 4: did not find expected node content"},
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_NE(doc.error().Text().find(c.want), std::string::npos) << doc.error().Text();
    EXPECT_EQ(doc.error().Text().rfind("yaml: ", 0), 0u) << doc.error().Text();
  }
}

TEST(ReaderTest, AliasBombIsRefused) {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'k'; ++c, ++prev) {
    text += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", c, prev);
  }
  auto doc = Parse(text);
  ASSERT_FALSE(doc.has_value());
  EXPECT_NE(doc.error().Text().find("excessive aliasing"), std::string::npos);
}

TEST(ReaderTest, DeepNestingFailsWithoutCrashing) {
  const std::string texts[] = {std::string(100000, '['), std::string(600, '[') + std::string(600, ']'),
                               [] {
                                 std::string s;
                                 for (int i = 0; i < 100000; ++i) s += "{a: ";
                                 return s;
                               }()};
  for (const auto& text : texts) {
    auto doc = Parse(text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_NE(doc.error().Text().find("document nests too deeply"), std::string::npos) << doc.error().Text();
  }
}

TEST(ReaderTest, ParseAllReadsEveryDocument) {
  auto docs = ParseAll("a: 1\n---\n- b\n---\n");
  ASSERT_TRUE(docs.has_value()) << docs.error().Text();
  ASSERT_TRUE(docs.has_value());
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ((*docs)[0], Value(Map{{"a", 1}}));
  EXPECT_EQ((*docs)[1], Value(Sequence{"b"}));
  EXPECT_TRUE((*docs)[2].IsNull());
  EXPECT_TRUE(ParseAll("")->empty());
}

}  // namespace
}  // namespace zelctl::platform::yaml
