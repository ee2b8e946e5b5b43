#include "platform/yaml/value.hpp"

#include <gtest/gtest.h>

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
  m.Set("b", 1).Set("B", 2).Set("a", 3).Set("\xc3\xa9", 4);
  std::vector<std::string> keys;
  for (const auto& [key, value] : m) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
}

TEST(ValueTest, RecordAndMapAreDistinctKinds) {
  EXPECT_NE(Value(Record{{"a", 1}}), Value(Map{{"a", 1}}));
  EXPECT_EQ(Value(Record{{"a", 1}}).Get("a")->AsInt(), 1);
  EXPECT_EQ(Value(Map{{"a", 1}}).Get("a")->AsInt(), 1);
  EXPECT_EQ(Value(1).Get("a"), nullptr);
}

}  // namespace
}  // namespace zelctl::platform::yaml
