/*
 * Checks the YAML that Encode builds: which members are left out, which stay although empty or
 * zero, and the order they are written in. Tolerations are built directly as structs, while
 * affinities and spread constraints are parsed from text first, so those tests need the parsers to
 * work too. That text gives its members in another order than the API's, so an encoder that merely
 * kept the input order would fail.
 */
#include "pkg/scheduling/types.hpp"

#include <gtest/gtest.h>

#include "pkg/scheduling/parse.hpp"

namespace zelctl::scheduling {
namespace {

namespace yaml = platform::yaml;

// Drops the values and keeps the order in which the record yields its names, so comparing the
// result with a vector tests order as well as presence.
std::vector<std::string> keys(const yaml::Value& v) {
  std::vector<std::string> out;
  for (const auto& [key, value] : v.AsRecord()) out.push_back(key);
  return out;
}

TEST(EncodeTest, TolerationsLeaveOutEmptyMembersButKeepZeroSeconds) {
  // The texts are matched to members by position (Key, Operator, Value, Effect,
  // TolerationSeconds), so reordering the struct would shift them without a compile error. {}
  // leaves the seconds unset, while 0 sets them.
  yaml::Value v = Encode(std::vector<Toleration>{{"", "Exists", "", "", {}}, {"k", "", "v", "NoExecute", 0}});
  ASSERT_TRUE(v.IsSequence());
  EXPECT_EQ(v.AsSequence()[0], yaml::Value(yaml::Record{{"operator", "Exists"}}));
  // The empty operator is left out, but the seconds are written because the optional is set,
  // whatever its number.
  EXPECT_EQ(v.AsSequence()[1], yaml::Value(yaml::Record{{"key", "k"}, {"value", "v"}, {"effect", "NoExecute"},
                                                         {"tolerationSeconds", 0}}));
}

TEST(EncodeTest, AffinityKeepsPresentEmptyMembersInApiOrder) {
  // The text names podAntiAffinity first; the expected record has nodeAffinity first.
  auto affinity = ParseAffinities("podAntiAffinity: {}\nnodeAffinity: {}\n");
  ASSERT_TRUE(affinity.has_value()) << affinity.error().Text();
  yaml::Value v = Encode(*affinity);
  EXPECT_EQ(v, yaml::Value(yaml::Record{{"nodeAffinity", yaml::Record{}}, {"podAntiAffinity", yaml::Record{}}}));
}

TEST(EncodeTest, NestedRecordsFollowTheApiOrder) {
  auto affinity = ParseAffinities(
      "podAffinity:\n"
      "  preferredDuringSchedulingIgnoredDuringExecution:\n"
      "  - podAffinityTerm:\n"
      "      mismatchLabelKeys: [m]\n"
      "      topologyKey: zone\n"
      "      labelSelector: {matchLabels: {app: x}}\n"
      "    weight: 5\n"
      "nodeAffinity:\n"
      "  requiredDuringSchedulingIgnoredDuringExecution:\n"
      "    nodeSelectorTerms:\n"
      "    - matchExpressions: [{values: [a], operator: In, key: k}]\n");
  // Stops the test here on a parse failure, since the next line dereferences the result.
  ASSERT_TRUE(affinity.has_value()) << affinity.error().Text();
  yaml::Value v = Encode(*affinity);
  EXPECT_EQ(keys(v), (std::vector<std::string>{"nodeAffinity", "podAffinity"}));
  const yaml::Value& weighted =
      v.Get("podAffinity")->Get("preferredDuringSchedulingIgnoredDuringExecution")->AsSequence()[0];
  EXPECT_EQ(keys(weighted), (std::vector<std::string>{"weight", "podAffinityTerm"}));
  // The term's unset namespaceSelector and its empty namespaces and matchLabelKeys must not show
  // up as names.
  EXPECT_EQ(keys(*weighted.Get("podAffinityTerm")),
            (std::vector<std::string>{"labelSelector", "topologyKey", "mismatchLabelKeys"}));
  const yaml::Value& requirement = v.Get("nodeAffinity")
                                       ->Get("requiredDuringSchedulingIgnoredDuringExecution")
                                       ->Get("nodeSelectorTerms")
                                       ->AsSequence()[0]
                                       .Get("matchExpressions")
                                       ->AsSequence()[0];
  // Given as values, operator, key and expected as key, operator, values.
  EXPECT_EQ(requirement, yaml::Value(yaml::Record{{"key", "k"}, {"operator", "In"}, {"values", yaml::Sequence{"a"}}}));
}

TEST(EncodeTest, TopologySpreadConstraintsWriteRequiredMembersAndGivenOptionalOnes) {
  auto constraints = ParseTopologySpreadConstraints(
      "- {matchLabelKeys: [h], minDomains: 1, whenUnsatisfiable: DoNotSchedule, topologyKey: zone, maxSkew: 1,\n"
      "   nodeTaintsPolicy: Honor, labelSelector: {matchLabels: {b: '2', a: '1'}}}\n"
      "- {maxSkew: 2, topologyKey: host, whenUnsatisfiable: ScheduleAnyway}\n");
  ASSERT_TRUE(constraints.has_value()) << constraints.error().Text();
  yaml::Value v = Encode(*constraints);
  // nodeAffinityPolicy is not in the input, so its place between minDomains and nodeTaintsPolicy
  // is skipped.
  EXPECT_EQ(keys(v.AsSequence()[0]), (std::vector<std::string>{"maxSkew", "topologyKey", "whenUnsatisfiable",
                                                                "labelSelector", "minDomains", "nodeTaintsPolicy",
                                                                "matchLabelKeys"}));
  // Labels are compared as a Map, unlike the API records around them, and the quoted '1' and '2'
  // must stay texts.
  EXPECT_EQ(*v.AsSequence()[0].Get("labelSelector"),
            yaml::Value(yaml::Record{{"matchLabels", yaml::Map{{"a", "1"}, {"b", "2"}}}}));
  EXPECT_EQ(v.AsSequence()[1], yaml::Value(yaml::Record{{"maxSkew", 2}, {"topologyKey", "host"},
                                                         {"whenUnsatisfiable", "ScheduleAnyway"}}));
}

}  // namespace
}  // namespace zelctl::scheduling
