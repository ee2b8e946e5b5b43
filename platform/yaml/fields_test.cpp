/*
 * Pins down how a FieldList writes a struct into a Value and reads it back. Sample mixes scalars,
 * optionals, containers, a raw Value and nested Inner members, and the two field lists tie member
 * pointers to names. The tests encode a default and a full Sample, decode the full one again, and
 * set lenient against strict reading of an unknown key.
 */
#include "platform/yaml/fields.hpp"

#include <gtest/gtest.h>

#include "platform/yaml/reader.hpp"

namespace zelctl::platform::yaml {
namespace {

struct Inner {
  std::string text;

  // An Inner without text counts as empty, so a default Sample drops `inner`, while `always`, of
  // the same type but Required, is still written as an empty record.
  bool IsEmpty() const { return text.empty(); }
  bool operator==(const Inner&) const = default;
};

constexpr auto kInnerFields = FieldList(Optional("text", &Inner::text));

errors::Result<void> Decode(const Decoder& d, Inner& out) { return kInnerFields.Decode(d, out); }
Value Encode(const Inner& in) { return kInnerFields.Encode(in); }

struct Sample {
  std::string name;
  std::string note;
  bool flag = false;
  std::int64_t count = 0;
  std::optional<std::int64_t> seconds;
  std::optional<bool> enabled;
  std::vector<std::string> tags;
  std::map<std::string, std::string> labels;
  Value value;
  Inner inner;
  Inner always;

  bool operator==(const Sample&) const = default;
};

// The order of this list is the order of the members in the encoded record, which the first test
// checks through keys().
constexpr auto kSampleFields = FieldList(
    Required("name", &Sample::name), Optional("note", &Sample::note), Optional("flag", &Sample::flag),
    Optional("count", &Sample::count), Optional("seconds", &Sample::seconds), Optional("enabled", &Sample::enabled),
    Optional("tags", &Sample::tags), Optional("labels", &Sample::labels), Optional("value", &Sample::value),
    Optional("inner", &Sample::inner), Required("always", &Sample::always));

// Every field set, the optional ones to zero or false where they can be.
Sample fullSample() {
  // Each value differs from its member's default, so a field lost in Encode or Decode makes the
  // round trip unequal. The tags are out of alphabetical order, so sorting them would show as
  // well.
  return Sample{.name = "n",
                .note = "x",
                .flag = true,
                .count = -1,
                .seconds = 0,
                .enabled = false,
                .tags = {"b", "a"},
                .labels = {{"k", "v"}},
                .value = "v",
                .inner = {"i"},
                .always = {"a"}};
}

std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (const auto& [key, member] : v.AsRecord()) out.push_back(key);
  return out;
}

TEST(FieldsTest, EmptyOptionalFieldsAreLeftOutRequiredOnesWritten) {
  EXPECT_EQ(kSampleFields.Encode(Sample{}), Value(Record{{"name", ""}, {"always", Record{}}}));

  const Sample full = fullSample();
  Value v = kSampleFields.Encode(full);
  EXPECT_EQ(keys(v), (std::vector<std::string>{"name", "note", "flag", "count", "seconds", "enabled", "tags",
                                               "labels", "value", "inner", "always"}));
  // A set std::optional is written even when it holds zero or false.
  EXPECT_EQ(*v.Get("seconds"), Value(0));
  EXPECT_EQ(*v.Get("enabled"), Value(false));
  EXPECT_EQ(*v.Get("tags"), Value(Sequence{"b", "a"}));
  EXPECT_EQ(*v.Get("inner"), Value(Record{{"text", "i"}}));
}

// A value member is left out when it holds nothing; false and 0 are values.
TEST(FieldsTest, ValueMemberIsEmptyWhenItHoldsNothing) {
  struct Case {
    Value value;
    bool written;
  };
  const Case cases[] = {
      {Value(), false},        {Value(""), false},    {Value(Map{}), false}, {Value(Sequence{}), false},
      {Value(false), true},    {Value(0), true},      {Value("0"), true},    {Value(Map{{"k", Value()}}), true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Sample s;
    s.value = cases[i].value;
    // Get gives a null pointer for a name the record lacks, which tells a member left out from one
    // written as null.
    EXPECT_EQ(kSampleFields.Encode(s).Get("value") != nullptr, cases[i].written) << "case " << i;
  }
}

TEST(FieldsTest, DecodeReadsTheSameNamesBack) {
  const Sample full = fullSample();
  Sample back;
  ASSERT_TRUE(kSampleFields.Decode(Decoder(kSampleFields.Encode(full)), back).has_value());
  EXPECT_EQ(back, full);
}

TEST(FieldsTest, UnknownMembersAreIgnoredOrRefused) {
  Value doc = *Parse("name: a\nextra: 1\n");
  Sample lenient;
  // The document has no `always`, yet decoding succeeds: Required decides what is written, not
  // what must be present on reading. The path "items[0]" turns up in the strict message below.
  ASSERT_TRUE(kSampleFields.Decode(Decoder(doc, "items[0]"), lenient).has_value());
  EXPECT_EQ(lenient.name, "a");

  Sample strict;
  auto refused = kSampleFields.DecodeStrict(Decoder(doc, "items[0]"), strict);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "unsupported key \"extra\" in items[0]");

  // "many" resolves to text, which an integer field refuses. With no path given, the message names
  // the field alone.
  auto mistyped = kSampleFields.Decode(Decoder(*Parse("count: many\n")), lenient);
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_EQ(mistyped.error().Text(), "cannot decode string into int64 at count");
}

}  // namespace
}  // namespace zelctl::platform::yaml
