/*
 * Checks the ordering, replacement, sharing and kind rules of the value tree. The sharing test
 * compares addresses as well as contents, since equal contents can't tell one held value from two.
 * Its steps depend on their order: the checks for equal addresses come before the first non-const
 * access to copy.
 */
#include "platform/yaml/value.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace zelctl::platform::yaml {
namespace {

TEST(ValueTest, RecordKeepsInsertionOrderAndReplacesInPlace) {
  Record r;
  r.Set("z", 1).Set("a", 2).Set("m", 3).Set("a", 4);
  std::vector<std::string> keys;
  for (const auto& [key, value] : r) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(*r.Find("a"), Value(4));
  EXPECT_TRUE(r.Remove("z"));
  EXPECT_FALSE(r.Remove("z"));
  EXPECT_EQ(r.size(), 2u);
}

TEST(ValueTest, MapKeepsKeysInByteOrder) {
  Map m;
  // Bytes compare as unsigned: B is 66, a is 97, b is 98, and the last key starts with 195, so it
  // sorts last.
  m.Set("b", 1).Set("B", 2).Set("a", 3).Set("\xc3\xa9", 4);
  std::vector<std::string> keys;
  for (const auto& [key, value] : m) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
}

// Copies of a shared value read as the value and hold it once; changing one
// makes it a copy of its own, and the others keep the value.
TEST(ValueTest, SharedValuesAreHeldOnceAndCopiedOnChange) {
  Value original = Sequence{Map{{"key", "a"}}, Value("x").SetSourceText("x")};
  const Value shared = Value::Shared(original);
  Value copy = shared;
  EXPECT_EQ(copy.kind(), Kind::Sequence);
  EXPECT_EQ(copy, original);
  // Without as_const the non-const accessor would be chosen, which detaches copy before the
  // addresses are compared.
  EXPECT_EQ(&std::as_const(copy).AsSequence(), &shared.AsSequence());
  EXPECT_EQ(Value::Shared(copy).AsSequence().size(), 2u);
  const Value again = Value::Shared(copy);  // never shared twice over
  EXPECT_EQ(&again.AsSequence(), &shared.AsSequence());
  // copy is not const, so this read already detaches it; the element's source text has to survive
  // that copying.
  EXPECT_EQ(copy.AsSequence()[1].SourceText(), "x");

  copy.AsSequence()[0].AsMap().Set("key", "b");
  EXPECT_NE(&std::as_const(copy).AsSequence(), &shared.AsSequence());
  EXPECT_EQ(shared, original);
  EXPECT_EQ(*copy.AsSequence()[0].Get("key"), Value("b"));
  EXPECT_EQ(Value::Shared(Value("t")).AsString(), "t");
  EXPECT_TRUE(Value::Shared(Value()).IsNull());
}

TEST(ValueTest, RecordAndMapAreDistinctKinds) {
  // The contents match, but different variant alternatives never compare equal.
  EXPECT_NE(Value(Record{{"a", 1}}), Value(Map{{"a", 1}}));
  EXPECT_EQ(Value(Record{{"a", 1}}).Get("a")->AsInt(), 1);
  EXPECT_EQ(Value(Map{{"a", 1}}).Get("a")->AsInt(), 1);
  EXPECT_EQ(Value(1).Get("a"), nullptr);
}

}  // namespace
}  // namespace zelctl::platform::yaml
