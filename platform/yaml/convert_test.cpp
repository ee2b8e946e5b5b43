#include "platform/yaml/convert.hpp"

#include <gtest/gtest.h>

#include "platform/yaml/reader.hpp"

namespace zelctl::platform::yaml {

struct Item {
  std::string name;
  std::int32_t weight = 0;
  std::optional<std::int64_t> seconds;
  std::vector<std::string> tags;
  std::map<std::string, std::string> labels;
  bool enabled = false;
};

errors::Result<void> Decode(const Decoder& d, Item& out) {
  return d.Fields()
      .Field("name", out.name)
      .Field("weight", out.weight)
      .Field("seconds", out.seconds)
      .Field("tags", out.tags)
      .Field("labels", out.labels)
      .Field("enabled", out.enabled)
      .Done();
}

namespace {

errors::Result<std::vector<Item>> decodeItems(const std::string& text) {
  auto doc = Parse(text);
  if (!doc) return errors::Unexpected(doc.error());
  std::vector<Item> items;
  if (auto r = DecodeValue(*doc, items); !r) return errors::Unexpected(r.error());
  return items;
}

TEST(ConvertTest, DecodesRecordsIgnoringUnknownMembers) {
  auto items = decodeItems(
      "- name: a\n  weight: 3\n  seconds: 0\n  tags: [x, y]\n  labels: {k: v, n: 12}\n  enabled: true\n"
      "  unknown: {deep: [1]}\n- name: 1.10\n  seconds: ~\n  tags: ~\n");
  ASSERT_TRUE(items.has_value()) << items.error().Text();
  ASSERT_EQ(items->size(), 2u);
  const Item& a = (*items)[0];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.weight, 3);
  EXPECT_EQ(a.seconds, std::optional<std::int64_t>(0));
  EXPECT_EQ(a.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(a.labels, (std::map<std::string, std::string>{{"k", "v"}, {"n", "12"}}));
  EXPECT_TRUE(a.enabled);
  // A number written into a text field keeps its written form; nulls leave
  // fields unset.
  EXPECT_EQ((*items)[1].name, "1.10");
  EXPECT_FALSE((*items)[1].seconds.has_value());
  EXPECT_TRUE((*items)[1].tags.empty());
}

TEST(ConvertTest, StrictDecodingRefusesUnknownMembersBeforeOtherFailures) {
  auto decode = [](std::string_view text) {
    Value doc = *Parse(text);
    std::string name;
    return Decoder(doc, "items[0]").Fields().Field("name", name).Allow("value").DoneStrict();
  };
  EXPECT_TRUE(decode("name: a\nvalue: anything\n").has_value());
  EXPECT_TRUE(decode("~\n").has_value());
  EXPECT_EQ(decode("name: [x]\nhooks: []\n").error().Text(), "unsupported key \"hooks\" in items[0]");
  EXPECT_FALSE(decode("name: [x]\n").has_value());  // the member's own failure
  std::string name;
  Value root = *Parse("bases: [x]\n");
  EXPECT_EQ(Decoder(root).Fields().Field("name", name).DoneStrict().error().Text(),
            "unsupported key \"bases\" in the document");
}

TEST(ConvertTest, MismatchesNameThePath) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"{name: a}", "cannot decode object into list"},
      {"- name: [a]", "cannot decode list into string at [0].name"},
      {"- weight: heavy", "cannot decode string into int32 at [0].weight"},
      {"- weight: 3000000000", "cannot decode integer into int32 at [0].weight"},
      {"- weight: 1.5", "cannot decode number into int32 at [0].weight"},
      {"- tags: x", "cannot decode string into list at [0].tags"},
      {"- tags: [a, {b: c}]", "cannot decode object into string at [0].tags[1]"},
      {"- labels: [a]", "cannot decode list into object at [0].labels"},
      {"- enabled: yes", "cannot decode string into boolean at [0].enabled"},
      {"- 7", "cannot decode integer into object at [0]"},
      // A key of the document in the path is escaped.
      {"- labels: {\"a\\eb\": [x]}", "cannot decode list into string at [0].labels.a\\x1bb"},
  };
  for (const auto& c : cases) {
    auto items = decodeItems(c.text);
    ASSERT_FALSE(items.has_value()) << c.text;
    EXPECT_EQ(items.error().Text(), c.want) << c.text;
  }
}

TEST(ConvertTest, JsonTypingTakesOnlyStringsIntoTexts) {
  struct Case {
    std::string text;
    std::string want;  // "" when it decodes
  };
  const Case cases[] = {
      {"- name: 1.10", "cannot decode number into string at [0].name"},
      {"- name: 7", "cannot decode integer into string at [0].name"},
      {"- name: true", "cannot decode boolean into string at [0].name"},
      {"- tags: [a, 2]", "cannot decode integer into string at [0].tags[1]"},
      {"- labels: {k: false}", "cannot decode boolean into string at [0].labels.k"},
      {"- {name: '7', tags: ['2'], labels: {k: 'false'}, weight: 2.0}", ""},
      {"- {name: ~, tags: [~], labels: {k: ~}}", ""},
  };
  for (const auto& c : cases) {
    std::vector<Item> items;
    auto decoded = DecodeValue(*Parse(c.text), items, Typing::JSON);
    EXPECT_EQ(decoded ? "" : decoded.error().Text(), c.want) << c.text;
  }
}

TEST(ConvertTest, WholeFloatsDecodeIntoIntegers) {
  auto items = decodeItems("- weight: 2.0");
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ((*items)[0].weight, 2);
}

}  // namespace
}  // namespace zelctl::platform::yaml
