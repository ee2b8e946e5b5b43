/*
 * Holds the streaming reader to the value tree's answers. The main helper decodes a text through
 * the tree, through the reader alone and through Unmarshal, then compares records and error texts.
 * A table of valid, declined and malformed texts feeds it, and so do mechanical cuts and byte
 * changes of one full record. Further tests compare decoded values with literals, so that a
 * mistake shared by both paths would still show, and the last one checks Marshal against writing
 * the encoded tree.
 */
#include "platform/jsonfields/reader.hpp"

#include <gtest/gtest.h>

#include "platform/jsonfields/fields.hpp"

namespace zelctl::platform::jsonfields::readertest {

// Used both as a single member and as a list element of Item, so that records inside records and
// inside lists are covered.
struct Child {
  std::optional<std::string> Name;
  std::int64_t Rank = 0;
};
ZEL_JSON_RECORD(Child);
ZEL_JSON_RECORD_FIELDS(Child, Optional("name", &Child::Name), Required("rank", &Child::Rank))

struct Item {
  // The optional members take one kind of value each, so a fault in reading one kind shows up
  // under its own member.
  std::optional<std::string> Name;
  std::optional<std::int64_t> Days;
  std::optional<std::int32_t> Code;
  std::optional<bool> On;
  std::optional<crypto::UUID> Id;
  std::optional<Time> At;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::map<std::string, std::int64_t>> Counts;
  std::optional<Value> Any;
  std::optional<std::vector<Child>> Children;
  // The two members that are not optional; the cases below give Main as null, as {} and not at
  // all, and expect the reader to take each.
  Child Main;
  std::string Plain;
};
ZEL_JSON_RECORD(Item);
ZEL_JSON_RECORD_FIELDS(Item, Optional("name", &Item::Name), Optional("days", &Item::Days),
                       Optional("code", &Item::Code), Optional("on", &Item::On), Optional("id", &Item::Id),
                       Optional("at", &Item::At), Optional("tags", &Item::Tags), Optional("counts", &Item::Counts),
                       Optional("any", &Item::Any), Optional("children", &Item::Children),
                       Required("main", &Item::Main), Required("plain", &Item::Plain))

namespace {

// Gives every member of Item a value that differs from its default. The cut and changed-byte test
// walks over this same text, so lengthening it makes that test run longer.
constexpr char kFull[] =
    R"({"name":"n","days":365,"code":-7,"on":true,"id":"0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b",)"
    R"("at":"2024-03-05T14:07:09.25+01:00","tags":["a","b"],"counts":{"x":1,"y":2},)"
    R"("any":[1,-2.5e3,"s",{"k":null},true],"children":[{"name":"c","rank":2},{"rank":3}],)"
    R"("main":{"rank":1},"plain":"p"})";

// The tree's answer: what Unmarshal gave before it had a reader.
template <typename T>
errors::Result<T> throughTree(std::string_view text) {
  // Parse and Decode can each fail, and either error is handed on, since its text is compared as
  // well.
  auto j = Parse(text);
  if (!j) return std::unexpected(j.error());
  return Decode<T>(*j);
}

// The reader either declines or gives the tree's record; Unmarshal gives
// the tree's record or the tree's error. Returns whether the reader took it.
template <typename T>
bool expectSameAsTree(std::string_view text, const std::string& name) {
  const errors::Result<T> tree = throughTree<T>(text);
  // A fresh record and reader for each text: after a failed read the record may be partly filled
  // and the reader is spent.
  T fast{};
  Reader reader(text);
  // End belongs to the condition. Without it {} {} would count as read after its first object.
  const bool read = Codec<T>::Read(reader, fast) && reader.End();
  if (read) {
    // Declining too much only costs a second decoding, but accepting too much would change what
    // callers get, so this direction is a failure for every text. The tree's error is evaluated
    // only when the expectation fails.
    EXPECT_TRUE(tree) << name << ": the reader took what the tree refuses: " << tree.error().Text();
    if (tree) {
      // Item has no equality operator, so records are compared by their written form.
      EXPECT_EQ(Marshal(fast), Marshal(*tree)) << name;
    }
  }
  // Run for declined texts too, which checks that falling back leaves no trace of the failed
  // attempt.
  const errors::Result<T> got = Unmarshal<T>(text);
  EXPECT_EQ(got.has_value(), tree.has_value()) << name;
  if (got && tree) {
    EXPECT_EQ(Marshal(*got), Marshal(*tree)) << name;
  } else if (!got && !tree) {
    EXPECT_EQ(got.error().Text(), tree.error().Text()) << name;
  }
  return read;
}

// Wraps inner in depth arrays: nested(2, "1") is [[1]].
std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

struct Case {
  std::string name;
  std::string text;
  // Needed because Unmarshal falls back to the tree: a reader that declined everything would still
  // give equal records, and only this flag would reveal it.
  bool readerTakesIt;
};

TEST(Reader, GivesTheTreesRecordsAndLeavesItsErrorsToIt) {
  // The depth cases count the enclosing object. nested(kMaxDepth - 1) inside {"x":...} makes
  // kMaxDepth open containers and is taken; one array more is left to the tree, whose answer then
  // stands.
  const Case cases[] = {
      // valid
      {"every kind", kFull, true},
      {"white space everywhere", " \t\r\n{ \"name\" : \"n\" ,\n\"tags\" : [ \"a\" , \"b\" ] , \"main\" : { } } \n", true},
      {"null members read as absent", R"({"name":null,"days":null,"tags":null,"main":null,"plain":null})", true},
      {"top-level null", "null", true},
      {"empty containers", R"({"tags":[],"counts":{},"children":[],"any":{}})", true},
      {"unknown members of every kind",
       R"({"x":{"a":[1,2.5,-0,1e300,{"b":"\u00e9"}],"c":null},"y":[true,false],"z":"\"","name":"n"})", true},
      {"members out of order", R"({"plain":"p","name":"n","main":{"rank":4},"days":1})", true},
      {"escapes", R"({"name":"\"\\\/\b\f\n\r\t\u00e9\u20AC\u0000x"})", true},
      {"surrogate pair", R"({"name":"\ud83d\ude00 \uD834\uDD1E"})", true},
      {"raw UTF-8", "{\"name\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\x7f\"}", true},
      {"escaped key", R"({"n\u0061me":"n"})", true},
      {"int64 limits", R"({"days":-9223372036854775808,"code":2147483647,"main":{"rank":9223372036854775807}})",
       true},
      {"minus zero", R"({"days":-0})", true},
      {"UUID in another form", R"({"id":"{0B7C6A1E-2F3D-4E5F-8A9B-0C1D2E3F4A5B}"})", true},
      {"nested value kept as it is", R"({"any":)" + nested(100, R"({"a":[1,{}]})") + "}", true},
      {"integer beyond uint64 in an unknown member", R"({"x":123456789012345678901234567890})", true},
      {"unknown member nested at the limit", R"({"x":)" + nested(kMaxDepth - 1) + "}", true},
      // bytes of invalid UTF-8 in strings, each read as U+FFFD
      {"invalid byte", "{\"name\":\"\xff\"}", true},
      {"overlong form", "{\"name\":\"\xc0\x80\"}", true},
      {"encoded surrogate", "{\"name\":\"\xed\xa0\x80\"}", true},
      {"beyond U+10FFFF", "{\"name\":\"\xf4\x90\x80\x80\"}", true},
      {"cut sequence", "{\"name\":\"\xe2\x82\"}", true},
      {"bad UTF-8 beside escapes", "{\"name\":\"\\n\xe9t\xe9\\u00e9\"}", true},
      {"bad UTF-8 in an unknown member", "{\"x\":\"\xc3\"}", true},
      {"bad UTF-8 in a key", "{\"\xc3\":1}", true},
      {"bad UTF-8 in a list", "{\"tags\":[\"ok\",\"caf\xe9\"]}", true},
      // valid, but left to the tree
      {"repeated member: the last counts", R"({"name":5,"name":"n"})", false},
      {"repeated record member: only the last", R"({"main":{"name":"a","rank":1},"main":{"rank":2}})", false},
      {"repeated map key", R"({"counts":{"a":1,"a":2}})", false},
      {"byte-order mark", "\xef\xbb\xbf{\"name\":\"n\"}", false},
      {"number beyond double in an unknown member", R"({"x":1e400})", false},
      // wrong types
      {"array for a record", "[]", false},
      {"number for a string", R"({"name":5})", false},
      {"string for a bool", R"({"on":"true"})", false},
      {"fraction for an integer", R"({"days":1.0})", false},
      {"exponent for an integer", R"({"days":1e2})", false},
      {"beyond int64", R"({"days":9223372036854775808})", false},
      {"below int64", R"({"days":-9223372036854775809})", false},
      {"beyond uint64", R"({"days":18446744073709551616})", false},
      {"beyond int32", R"({"code":2147483648})", false},
      {"not a UUID", R"({"id":"0b7c6a1e"})", false},
      {"not a time", R"({"at":"yesterday"})", false},
      {"object for a list", R"({"tags":{"a":1}})", false},
      {"wrong element", R"({"children":[{"rank":1},{"rank":"2"}]})", false},
      {"wrong map value", R"({"counts":{"a":true}})", false},
      {"first failure in field order", R"({"plain":1,"name":2})", false},
      // not JSON
      {"empty", "", false},
      {"only white space", " \n", false},
      {"truncated string", R"({"name":"n)", false},
      {"truncated object", R"({"name":"n")", false},
      {"truncated escape", R"({"name":"\u00)", false},
      {"trailing comma in object", R"({"name":"n",})", false},
      {"trailing comma in array", R"({"tags":["a",]})", false},
      {"leading comma in array", R"({"tags":[,"a"]})", false},
      {"missing colon", R"({"name" "n"})", false},
      {"missing comma", R"({"name":"n" "days":1})", false},
      {"unquoted key", R"({name:"n"})", false},
      {"single quotes", R"({'name':'n'})", false},
      {"text after the value", R"({"name":"n"} x)", false},
      {"two values", R"({} {})", false},
      {"leading zero", R"({"days":01})", false},
      {"plus sign", R"({"days":+1})", false},
      {"lone minus", R"({"x":-})", false},
      {"point without digits", R"({"x":1.})", false},
      {"exponent without digits", R"({"x":1e})", false},
      {"misspelt literal", R"({"on":ture})", false},
      {"literal with more letters", R"({"on":truex})", false},
      {"raw control character", "{\"name\":\"a\x01\"}", false},
      {"raw line feed", "{\"name\":\"a\nb\"}", false},
      {"unknown escape", R"({"name":"\x41"})", false},
      {"short unicode escape", R"({"name":"\u12"})", false},
      {"lone high surrogate", R"({"name":"\ud83d"})", false},
      {"high surrogate then text", R"({"name":"\ud83dx"})", false},
      {"high surrogate then another high", R"({"name":"\ud83d\ud83d"})", false},
      {"lone low surrogate", R"({"name":"\ude00"})", false},
      {"bad UTF-8 outside a string", "{\"name\":\"n\"\xff}", false},
      {"bad UTF-8 for a value", "{\"name\":\xc3\xa9}", false},
      {"comment", "{/* c */}", false},
      {"nesting beyond the limit", R"({"any":)" + nested(kMaxDepth) + "}", false},
      {"unknown member nested beyond the limit", R"({"x":)" + nested(kMaxDepth) + "}", false},
      {"unclosed nesting", std::string(50, '['), false},
  };
  for (const Case& c : cases) {
    // The helper reports disagreements itself; this adds whether the reader took the text or
    // declined it.
    EXPECT_EQ(expectSameAsTree<Item>(c.text, c.name), c.readerTakesIt) << c.name;
  }
}

TEST(Reader, ReadsEveryMemberOfAFullRecord) {
  Reader reader(kFull);
  Item item;
  // Stops here on failure, since the members below would hold only what was read before the fault.
  ASSERT_TRUE(Codec<Item>::Read(reader, item) && reader.End());
  EXPECT_EQ(item.Name, "n");
  EXPECT_EQ(item.Days, 365);
  EXPECT_EQ(item.Code, -7);
  EXPECT_EQ(item.On, true);
  EXPECT_EQ(item.Id, crypto::UUID::Parse("0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b").value());
  EXPECT_EQ(item.At, Time::Parse("2024-03-05T14:07:09.25+01:00").value());
  EXPECT_EQ(item.Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(item.Counts, (std::map<std::string, std::int64_t>{{"x", 1}, {"y", 2}}));
  // Numbers are written anew, not copied from the text: -2.5e3 comes back as -2500.
  EXPECT_EQ(Write(item.Any.value()), R"([1,-2500,"s",{"k":null},true])");
  // An assertion, because the next two lines index the list.
  ASSERT_EQ(item.Children.value().size(), 2u);
  EXPECT_EQ((*item.Children)[0].Name, "c");
  EXPECT_EQ((*item.Children)[1].Rank, 3);
  EXPECT_EQ(item.Main.Rank, 1);
  EXPECT_EQ(item.Plain, "p");
}

TEST(Reader, EscapesDecodeToTheirBytes) {
  // The raw literal keeps the backslashes, so it is the reader that resolves them and not the C++
  // compiler.
  Reader reader(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u0000\ud83d\ude00", "plain"])");
  std::vector<std::string> texts;
  ASSERT_TRUE(Codec<std::vector<std::string>>::Read(reader, texts) && reader.End());
  // The second text holds a NUL, at which a plain literal would end. The length 7 is two bytes for
  // U+00E9, one NUL and four bytes for the emoji.
  EXPECT_EQ(texts, (std::vector<std::string>{"a\"b\\c/d\b\f\n\r\t", std::string("\xc3\xa9\0\xf0\x9f\x98\x80", 7),
                                             "plain"}));
}

// Each byte that is not well-formed UTF-8 becomes one U+FFFD, as Go's
// decoder reads it; the characters around it stay.
TEST(Reader, InvalidUTF8ReadsAsReplacementCharacters) {
  // The three UTF-8 bytes of U+FFFD.
  const std::string kFFFD = "\xef\xbf\xbd";
  struct Utf8Case {
    std::string raw;
    std::string want;
  };
  // The counts matter here: a decoder that turned a whole cut or overlong sequence into one
  // replacement character would fail the second to fifth cases.
  const Utf8Case cases[] = {
      {"caf\xe9", "caf" + kFFFD},
      {"\xff\xfe", kFFFD + kFFFD},
      {"\xe2\x82", kFFFD + kFFFD},                                 // a cut sequence: each byte
      {"\xc0\x80", kFFFD + kFFFD},                                 // an overlong NUL
      {"\xed\xa0\x80", kFFFD + kFFFD + kFFFD},                     // an encoded surrogate
      {"a\\n\xe9\\u00e9\xe2\x82\xac", "a\n" + kFFFD + "\xc3\xa9\xe2\x82\xac"},  // beside escapes and valid text
      {"\xef\xbf\xbd", kFFFD},                                     // the character itself is valid
  };
  for (const Utf8Case& c : cases) {
    const std::string text = "{\"name\":\"" + c.raw + "\",\"rank\":1}";
    auto fast = Unmarshal<Child>(text);
    ASSERT_TRUE(fast) << fast.error().Text();
    EXPECT_EQ(fast->Name, c.want);
    auto tree = Parse(text);
    ASSERT_TRUE(tree) << tree.error().Text();
    // The tree must give the same characters, otherwise the result would depend on which path had
    // decoded the text.
    EXPECT_EQ((*tree)["name"].get<std::string>(), c.want);
  }
}

// Every prefix of a valid text, and the text with any one byte replaced,
// is read as the tree reads it.
TEST(Reader, AgreesWithTheTreeOnEveryCutAndEveryChangedByte) {
  const std::string full = kFull;
  for (std::size_t n = 0; n < full.size(); ++n) {
    // The full text itself is left out by n < size. A shorter prefix lacks at least the closing
    // brace, so the reader must take none of them.
    EXPECT_FALSE(expectSameAsTree<Item>(full.substr(0, n), "cut at " + std::to_string(n)));
  }
  // Characters with a meaning in JSON, then a letter, a space, a control character and a byte that
  // never occurs in UTF-8. Changing one byte can thus open or close strings and containers at any
  // position.
  constexpr char kBytes[] = "\"\\{}[],:0-.ex \x01\xff";
  for (std::size_t at = 0; at < full.size(); ++at) {
    // The explicit length leaves out the literal's closing NUL.
    for (const char c : std::string_view(kBytes, sizeof kBytes - 1)) {
      std::string changed = full;
      changed[at] = c;
      // The result is dropped on purpose: some changes leave a valid text, such as another letter
      // within a string, and others do not. Only agreement is required.
      expectSameAsTree<Item>(changed, "byte " + std::to_string(at) + " as " + std::to_string(c));
    }
  }
}

TEST(Marshal, WritesWhatTheTreeWrites) {
  Item item;
  // Mixes HTML characters, short escapes, other control characters, DEL, two- and three-byte UTF-8
  // and an invalid byte. The length 40 takes in the literal's closing NUL, so the text also ends
  // in a NUL byte.
  item.Name = std::string("<a href=\"x\">&</a> \b\f\n\r\t\\ \x01\x7f caf\xc3\xa9 \xe2\x80\xa8 \xff", 40);
  // The smallest int64 has no positive counterpart, so a writer that negates first would go wrong
  // here.
  item.Days = std::numeric_limits<std::int64_t>::min();
  item.Code = std::numeric_limits<std::int32_t>::max();
  item.On = false;
  item.Id = crypto::UUID::Parse("0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b").value();
  // A year with leading zeros, a fraction that is all zeros up to its ninth digit, and a negative
  // offset of less than an hour.
  item.At = Time::Parse("0001-02-03T04:05:06.000000007-00:30").value();
  item.Tags = std::vector<std::string>{"", "a\"b"};
  item.Counts = std::map<std::string, std::int64_t>{{"z<", 1}, {"a", -1}};
  item.Any = Value::parse(R"({"b":[1.5,1e21,1e-7,null],"a":"\u2029"})");
  item.Children = std::vector<Child>{{std::nullopt, 0}, {"c", 9}};
  // The default Item covers absent members, the filled one present members.
  for (const Item& v : {Item{}, item}) {
    // The expected text goes through Encode and Write, so the two ways of writing must agree byte
    // for byte.
    EXPECT_EQ(Marshal(v), Write(Codec<Item>::Encode(v)));
  }
}

}  // namespace
}  // namespace zelctl::platform::jsonfields::readertest
