/*
 * Checks the validation errors and the YAML form of label selectors. Validation cases start from
 * YAML text and go through the reader and decoder, so they cover decoding as well. Expected rule
 * messages are fetched from the validators themselves, which keeps these tests independent of
 * their wording, while paths, order and number of errors are fixed here.
 */
#include "platform/kube/label_selector.hpp"

#include <gtest/gtest.h>

#include "platform/kube/validation.hpp"
#include "platform/yaml/reader.hpp"

namespace zelctl::platform::kube {
namespace {

std::vector<std::string> texts(const ErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(e.Error());
  return out;
}

LabelSelector parse(const std::string& text) {
  auto doc = yaml::Parse(text);
  EXPECT_TRUE(doc.has_value());
  LabelSelector selector;
  auto decoded = yaml::DecodeValue(*doc, selector);
  EXPECT_TRUE(decoded.has_value()) << decoded.error().Text();
  return selector;
}

// The rule texts themselves are tested in validation_test.cpp.
std::string labelValueMsg() { return IsValidLabelValue("-").front(); }

TEST(LabelSelectorTest, ValidatesLabelsInKeyOrderThenExpressions) {
  LabelSelector s = parse(
      "matchLabels: {z: ok, 'b/c/d': v, a: 'bad value'}\n"
      "matchExpressions:\n"
      "- {key: k, operator: In}\n"
      "- {key: k, operator: Exists, values: [x]}\n"
      "- {key: '-k', operator: Foo, values: ['-']}\n");
  // The labels sit in a sorted map, so "a" (bad value) comes before "b/c/d" (bad key), and the
  // valid "z" adds nothing. The third expression fails in operator, key and value and yields three
  // errors in that order.
  const std::vector<std::string> want = {
      "input.labelSelector.matchLabels: Invalid value: \"bad value\": " + labelValueMsg(),
      "input.labelSelector.matchLabels: Invalid value: \"b/c/d\": " + IsQualifiedName("b/c/d").at(0),
      "input.labelSelector.matchExpressions[0].values: Required value: must be specified when `operator` is "
      "'In' or 'NotIn'",
      "input.labelSelector.matchExpressions[1].values: Forbidden: may not be specified when `operator` is "
      "'Exists' or 'DoesNotExist'",
      "input.labelSelector.matchExpressions[2].operator: Invalid value: \"Foo\": not a valid selector operator",
      "input.labelSelector.matchExpressions[2].key: Invalid value: \"-k\": " + IsQualifiedName("-k").at(0),
      "input.labelSelector.matchExpressions[2].values[0]: Invalid value: \"-\": " + labelValueMsg(),
  };
  EXPECT_EQ(texts(ValidateLabelSelector(s, {}, Path("input").Child("labelSelector"))), want);
}

TEST(LabelSelectorTest, ExpressionValuesCanBeLeftUntested) {
  LabelSelector s = parse("matchExpressions:\n- {key: k, operator: In, values: ['bad value']}\n");
  EXPECT_TRUE(ValidateLabelSelector(s, {.AllowInvalidLabelValueInSelector = true}, Path("p")).empty());
  // The same selector under default options, which shows that the option alone made the
  // difference.
  EXPECT_EQ(ValidateLabelSelector(s, {}, Path("p")).size(), 1u);
}

TEST(LabelSelectorTest, EncodesInApiOrderLeavingOutEmptyMembers) {
  LabelSelector s{.MatchLabels = {{"b", "2"}, {"a", "1"}},
                  .MatchExpressions = {{.Key = "k", .Operator = "Exists", .Values = {}}}};
  yaml::Value v = Encode(s);
  ASSERT_TRUE(v.IsRecord());
  ASSERT_EQ(v.AsRecord().size(), 2u);
  EXPECT_EQ(v.AsRecord().Fields()[0].first, "matchLabels");
  EXPECT_EQ(*v.Get("matchLabels"), yaml::Value(yaml::Map{{"a", "1"}, {"b", "2"}}));
  // The empty Values list leaves no "values" member behind.
  EXPECT_EQ(*v.Get("matchExpressions"), yaml::Value(yaml::Sequence{yaml::Record{{"key", "k"}, {"operator", "Exists"}}}));
  // With both members empty the result is still a record, not null.
  EXPECT_EQ(Encode(LabelSelector{}), yaml::Value(yaml::Record{}));
}

}  // namespace
}  // namespace zelctl::platform::kube
