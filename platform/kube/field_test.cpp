/*
 * Checks the exact text of field errors and how a list of them folds into one failure. The first
 * test builds errors through Path and BadValue and compares whole texts; the second passes lists
 * with repeats to ToAggregate.
 */
#include "platform/kube/field.hpp"

#include <gtest/gtest.h>

namespace zelctl::platform::kube {
namespace {

TEST(FieldTest, ErrorTexts) {
  Path input("input");
  struct Case {
    FieldError err;
    std::string want;
  };
  // Whole texts are compared, so a changed quote, colon or space breaks a row. The rows with an
  // empty detail or an empty list of allowed values show that the last ": " part is then left out.
  const Case cases[] = {
      {Invalid(input.Index(0).Child("operator"), "Foo", "not a valid selector operator"),
       "input[0].operator: Invalid value: \"Foo\": not a valid selector operator"},
      {Invalid(input.Index(2).Child("maxSkew"), std::int32_t{0}, "must be greater than zero"),
       "input[2].maxSkew: Invalid value: 0: must be greater than zero"},
      {Invalid(input.Child("x"), "tab\t\"q\"", ""), "input.x: Invalid value: \"tab\\t\\\"q\\\"\""},
      {Invalid(input, BadValue::Rendered("{a: 1}"), "d"), "input: Invalid value: {a: 1}: d"},
      {Required(input.Index(0).Child("topologyKey"), "can not be empty"),
       "input[0].topologyKey: Required value: can not be empty"},
      {Forbidden(input.Child("matchLabelKeys"), "must not be specified when labelSelector is not set"),
       "input.matchLabelKeys: Forbidden: must not be specified when labelSelector is not set"},
      {Duplicate(input.Index(0).Child("{topologyKey, whenUnsatisfiable}"), "{zone, DoNotSchedule}"),
       "input[0].{topologyKey, whenUnsatisfiable}: Duplicate value: \"{zone, DoNotSchedule}\""},
      {NotSupported(input.Child("op"), "X", {"A", "B"}), "input.op: Unsupported value: \"X\": supported values: \"A\", \"B\""},
      {NotSupported(input.Child("op"), "X", {}), "input.op: Unsupported value: \"X\""},
      {Invalid(input.Key("k").Child("v"), std::int64_t{-5}, "d"), "input[k].v: Invalid value: -5: d"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.Error(), c.want);
}

TEST(FieldTest, AggregateDropsRepeatsAndBracketsSeveral) {
  Path p("input");
  EXPECT_FALSE(ToAggregate({}).has_value());

  // Two errors with one text count as one, so the result has no brackets.
  auto one = ToAggregate({Required(p.Child("a"), "x"), Required(p.Child("a"), "x")});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->Text(), "input.a: Required value: x");

  // The repeat does not directly follow its first occurrence and is still dropped; the two that
  // remain keep the order of the list.
  auto several = ToAggregate({Required(p.Child("a"), "x"), Invalid(p.Child("b"), "v", "y"), Required(p.Child("a"), "x")});
  ASSERT_TRUE(several.has_value());
  EXPECT_EQ(several->Text(), "[input.a: Required value: x, input.b: Invalid value: \"v\": y]");
}

}  // namespace
}  // namespace zelctl::platform::kube
