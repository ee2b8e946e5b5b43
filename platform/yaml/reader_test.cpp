/*
 * Feeds YAML texts to Parse and ParseAll and compares the resulting Value trees, or the error
 * messages, with what is expected. Most tests loop over a table of cases, and parseOne and scalar
 * shorten the ones that expect success. Besides plain resolution and structure, they cover the
 * bounds on nesting and alias expansion, streams of several documents, and the handling of bad
 * UTF-8 and of bytes quoted in messages.
 */
#include "platform/yaml/reader.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace zelctl::platform::yaml {
namespace {

// A failure is recorded with EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value; the caller then goes on with a null Value.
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
  // Some rows take a detour. "08" starts as octal, fails on the digit 8, and then matches the
  // float pattern, giving 8.0. "1e400" overflows to infinity in strtod, so it stays text, as does
  // "0x", which has no digits after its prefix. The most negative integer has magnitude 2^63, one
  // more than a positive int64 may have. 18446744073709551615 is 2^64-1: it fits the unsigned
  // magnitude but not int64, so it becomes a double.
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
  // NaN is unequal to itself, so the double is taken out and tested with std::isnan instead of
  // being compared with an expected Value.
  ASSERT_TRUE(nan.IsFloat());
  EXPECT_TRUE(std::isnan(nan.AsFloat()));
}

// The value alone would lose the trailing zero of 1.10 and the hexadecimal form of 0x1F. A quoted
// scalar is text already and gets no source text.
TEST(ReaderTest, NumbersKeepTheTextTheyWereWrittenWith) {
  EXPECT_EQ(scalar("1.10").SourceText(), "1.10");
  EXPECT_EQ(scalar("0x1F").SourceText(), "0x1F");
  EXPECT_EQ(scalar("'1.10'").SourceText(), "");
}

TEST(ReaderTest, BlockScalarsAreText) {
  // The "|" block keeps its line breaks, and its "x: 1" is not read as a mapping. In the ">-"
  // block the inner break folds into a space and the last one is dropped.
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
  // An empty flow collection gives an empty Map or Sequence, not null.
  EXPECT_EQ(*a.AsSequence()[0].Get("x"), Value(Map{}));
  EXPECT_EQ(*a.AsSequence()[0].Get("y"), Value(Sequence{}));
}

// An empty text yields no document at all, while a lone "---" yields one null document; Parse
// returns null for both.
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
    // Only a part of the message is compared, since some rows leave out the position; the next
    // check holds every message to the "yaml: " prefix, as rfind with position 0 matches only at
    // the start.
    EXPECT_NE(doc.error().Text().find(c.want), std::string::npos) << doc.error().Text();
    EXPECT_EQ(doc.error().Text().rfind("yaml: ", 0), 0u) << doc.error().Text();
  }
}

// The separator goes between items only: three times "x" gives "x, x, x".
std::string repeated(std::string_view item, int times, std::string_view separator = ", ") {
  std::string out;
  for (int i = 0; i < times; ++i) {
    if (i > 0) out += separator;
    out += item;
  }
  return out;
}

// Texts of a few kilobytes whose aliases would expand to billions of nodes
// or to gigabytes: each is refused once the expansion passes the bound,
// whatever the size of the text.
TEST(ReaderTest, AliasExpansionIsBoundedAbsolutely) {
  std::string laughs = "a: &a [" + repeated("x", 10) + "]\n";
  // Each list holds ten aliases of the one before, so the sizes run 11, 111, 1111 and so on. With
  // the copies kept for anchors counted too, a to e come to about 247,000 nodes, and the seventh
  // alias in f, at 111,111 nodes each, passes the million.
  for (char c = 'b', prev = 'a'; c <= 'k'; ++c, ++prev) {
    laughs += fmt::format("{0}: &{0} [{1}]\n", c, repeated(std::string("*") + prev, 10));
  }
  // The map counts 2001 nodes, keys included, so a thousand aliases of it make about two million.
  std::string bigMap = "a: &a {";
  for (int i = 0; i < 1000; ++i) bigMap += fmt::format("{}k{}: v", i ? ", " : "", i);
  bigMap += "}\nb: [" + repeated("*a", 1000) + "]\n";
  const std::string bigList = "a: &a [" + repeated("x", 1000) + "]\nb: [" + repeated("*a", 1500) + "]\n";
  // Anchors nested in anchors: every level's copy counts.
  std::string nested;
  // The text itself has only about 180,000 nodes and no alias. It fails because each of the 300
  // anchored levels keeps a copy of all it contains, about 27 million nodes in sum. The depth
  // stays below the nesting limit, so that error cannot come first.
  for (int i = 0; i < 300; ++i) nested += "&a" + std::to_string(i) + " [" + repeated("x", 600) + ", ";
  nested += "x" + std::string(300, ']') + "\n";

  for (const std::string& text : {laughs, bigMap, bigList, nested}) {
    ASSERT_LT(text.size(), 1u << 20);
    auto doc = ParseAll(text);
    ASSERT_FALSE(doc.has_value()) << text.substr(0, 60);
    EXPECT_NE(doc.error().Text().find("document expands too far"), std::string::npos) << doc.error().Text();
  }
  // A modest use of aliases expands as written.
  auto ok = Parse("a: &a {k: [1, 2]}\nb: *a\nc: [*a, *a]\n");
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  const Value a(Map{{"k", Sequence{1, 2}}});
  EXPECT_EQ(*ok, Value(Map{{"a", a}, {"b", a}, {"c", Sequence{a, a}}}));
}

TEST(ReaderTest, DeepNestingFailsWithoutCrashing) {
  // The 600 balanced brackets are below the Builder's own limit of 1000 levels; there it is the
  // parser's recursion guard that gives up, and ParseAll reports that with the same message.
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

TEST(ReaderTest, StreamsMayOpenWithEmptyDocuments) {
  struct Case {
    std::string text;
    std::size_t documents;
    Value first;  // what Parse gives
  };
  // ParseAll counts empty documents wherever they stand, while Parse skips to the first that is
  // not null: in the third row two null documents come before "x". When all are null, Parse gives
  // null.
  const Case cases[] = {
      {"---\n---\nreleases: []\n", 2, Value(Map{{"releases", Sequence{}}})},
      {"--- \n...\n---\n- a\n", 2, Value(Sequence{"a"})},
      {"# head\n---\n# nothing\n---\n---\nx\n---\ny\n", 4, Value("x")},
      {"---\n---\n", 2, Value()},
      {"a: 1\n---\n---\n", 3, Value(Map{{"a", 1}})},
  };
  for (const Case& c : cases) {
    auto docs = ParseAll(c.text);
    ASSERT_TRUE(docs.has_value()) << c.text << ": " << docs.error().Text();
    EXPECT_EQ(docs->size(), c.documents) << c.text;
    auto first = Parse(c.text);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, c.first) << c.text;
  }
}

TEST(ReaderTest, InvalidUTF8IsRefusedWhereItIs) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Columns count characters from 1, and the position is that of the first byte that does not
  // decode: in "k: \xe2\x82" the cut-off sequence begins at column 4.
  const Case cases[] = {
      {"a: b\nc: d\xff\n", "yaml: line 2, column 5: invalid UTF-8"},
      {"\xc3(", "yaml: line 1, column 1: invalid UTF-8"},
      {"k: \xe2\x82", "yaml: line 1, column 4: invalid UTF-8"},
      {"k: \xed\xa0\x80", "yaml: line 1, column 4: invalid UTF-8"},  // a surrogate
      {"k: \"\xc0\x80\"", "yaml: line 1, column 5: invalid UTF-8"},  // an overlong NUL
  };
  for (const Case& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_FALSE(doc.has_value()) << c.want;
    EXPECT_EQ(doc.error().Text(), c.want);
  }
  // A replacement character written out in the text is valid: it decodes from three bytes, and
  // only a one-byte decoding error is refused.
  EXPECT_EQ(*Parse("k: \"日本語 \xef\xbf\xbd\""), Value(Map{{"k", "日本語 \xef\xbf\xbd"}}));
  // A byte-order mark announces UTF-16; the parser converts it.
  const std::string utf16("\xff\xfek\0:\0 \0v\0\n\0", 12);
  // The mark FF FE makes checkUTF8 return early; without that, FF would be refused as the first
  // bad byte. The explicit length of 12 keeps the NUL bytes in the string.
  EXPECT_EQ(*Parse(utf16), Value(Map{{"k", "v"}}));
}

// Every escape reads as UTF-8: "\N" and "\_" are U+0085 and U+00A0, in
// values and keys, next to other characters and to each other.
TEST(ReaderTest, EscapesReadAsUTF8) {
  // The YAML is in raw strings so that the backslashes reach the parser. Some expected texts use
  // octal escapes because a hexadecimal one would swallow a following "a" or "b" as another digit.
  const struct {
    std::string yaml;
    std::string want;
  } cases[] = {
      {R"(k: "\N")", "\xc2\x85"},
      {R"(k: "\_")", "\xc2\xa0"},
      {R"(k: "é\N\_\Na")", "é\302\205\302\240\302\205a"},
      {R"(k: "\x85\u00a0\L\P")", "\xc2\x85\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9"},
      // After characters of three and four bytes, and in a run longer than
      // a character.
      {R"(k: "€\N\N\N🎉\_")", "€\302\205\302\205\302\205🎉\302\240"},
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.yaml);
    ASSERT_TRUE(doc.has_value()) << c.yaml << ": " << doc.error().Text();
    EXPECT_EQ(*doc, Value(Map{{"k", c.want}})) << c.yaml;
  }
  // The escapes are converted before the scalar's text is kept as a key name, so keys get the same
  // treatment as values.
  auto key = Parse(R"("a\Nb": 1)");
  ASSERT_TRUE(key.has_value()) << key.error().Text();
  EXPECT_EQ(*key, Value(Map{{"a\302\205b", 1}}));
}

// Messages quote what the text holds escaped: never a raw escape sequence,
// NUL or line break that would reach a terminal or a log line.
TEST(ReaderTest, FailuresEscapeTheTextTheyQuote) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The three rows reach the message by different ways: the text of a scalar that does not fit its
  // tag, the name of a repeated key, and a message from the parser itself. The second needs its
  // length of 16 because it contains NUL bytes.
  const Case cases[] = {
      {"a: !!int \"\x1b]0;x\x07\"", "yaml: line 1, column 4: `\\x1b]0;x\\a` is not a valid !!int"},
      {std::string("\"a\0\": 1\n\"a\0\": 2\n", 16), "yaml: line 2, column 1: mapping key \"a\\x00\" already defined at line 1"},
      {"a: \"\\\x01\"", "yaml: line 1, column 7: unknown escape character: \\x01"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_FALSE(doc.has_value()) << c.want;
    EXPECT_EQ(doc.error().Text(), c.want);
  }
}

TEST(ReaderTest, MappingKeysAreNamedByTheirText) {
  // A key's tag is not applied: the key is its text, as written.
  auto doc = Parse("!!int a: 1\n!!float 1e3: 2\n&k '7': 3\nb: *k\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  // `a` does not fit !!int, but that error is only stored with the node and is ignored in key
  // position. The alias of the quoted '7' gives the text "7", not a number.
  EXPECT_EQ(*doc, Value(Map{{"a", 1}, {"1e3", 2}, {"7", 3}, {"b", "7"}}));
  // Used as a value, the same scalar must fit its tag.
  auto bad = Parse("&k !!int a: 1\nb: *k\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "yaml: line 1, column 1: `a` is not a valid !!int");
}

TEST(ReaderTest, ParseAllReadsEveryDocument) {
  auto docs = ParseAll("a: 1\n---\n- b\n---\n");
  ASSERT_TRUE(docs.has_value()) << docs.error().Text();
  ASSERT_TRUE(docs.has_value());
  // The closing "---" opens a third document, which is empty and so null.
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ((*docs)[0], Value(Map{{"a", 1}}));
  EXPECT_EQ((*docs)[1], Value(Sequence{"b"}));
  EXPECT_TRUE((*docs)[2].IsNull());
  EXPECT_TRUE(ParseAll("")->empty());
}

}  // namespace
}  // namespace zelctl::platform::yaml
