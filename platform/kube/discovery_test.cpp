/*
 * Checks both forms of discovery document and the search that RESTMapper runs over their result.
 * Documents are given as JSON literals, so no server is involved. The legacy tests share one
 * fixture that joins the separate documents by hand, and the aggregated test goes from parsing
 * straight through to a mapping.
 */
#include "platform/kube/discovery.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelctl::platform::kube {
namespace {

using nlohmann::json;

// Builds the core, autoscaling and batch groups as they stand once the resource lists have been
// merged in. Autoscaling has its kind in both versions, so a mapping shows which was tried first;
// batch has resources only under the version that is not preferred.
std::vector<APIGroupResources> legacyGroups() {
  auto core = ParseAPIVersions(json::parse(R"({"kind":"APIVersions","versions":["v1"]})"));
  EXPECT_TRUE(core);
  // Three entries go in and two come out, because "namespaces/status" is a subresource.
  core->version_resources["v1"] = *ParseAPIResourceList(json::parse(R"({"kind":"APIResourceList","groupVersion":"v1",
      "resources":[{"name":"namespaces","kind":"Namespace","namespaced":false},
                   {"name":"namespaces/status","kind":"Namespace","namespaced":false},
                   {"name":"secrets","kind":"Secret","namespaced":true}]})"));
  // Autoscaling lists v1 first but prefers v2, so taking the first version instead of
  // preferredVersion would be noticed.
  auto groups = ParseAPIGroupList(json::parse(R"({"kind":"APIGroupList","groups":[
      {"name":"autoscaling","versions":[{"groupVersion":"autoscaling/v1","version":"v1"},
                                        {"groupVersion":"autoscaling/v2","version":"v2"}],
       "preferredVersion":{"groupVersion":"autoscaling/v2","version":"v2"}},
      {"name":"batch","versions":[{"groupVersion":"batch/v1","version":"v1"},
                                  {"groupVersion":"batch/v1beta1","version":"v1beta1"}],
       "preferredVersion":{"groupVersion":"batch/v1","version":"v1"}}]})"));
  EXPECT_TRUE(groups);
  (*groups)[0].version_resources["v1"] = {{"horizontalpodautoscalers", "HorizontalPodAutoscaler", true}};
  (*groups)[0].version_resources["v2"] = {{"horizontalpodautoscalers", "HorizontalPodAutoscaler", true}};
  // Only the older version of batch answered.
  (*groups)[1].version_resources["v1beta1"] = {{"cronjobs", "CronJob", true}};
  // Inserting the core group in front shifts the others: autoscaling is index 0 above but index 1
  // in the returned list, and batch becomes 2.
  groups->insert(groups->begin(), *core);
  return *groups;
}

// Members of another type are passed over, not thrown at the caller.
TEST(DiscoveryTest, MembersOfOtherTypes) {
  // The string "true" is not a boolean, so it reads as false, yet the entry itself is kept.
  auto resources = ParseAPIResourceList(json::parse(R"({"kind":"APIResourceList","resources":[
      {"name":"secrets","kind":"Secret","namespaced":"true"},{"name":"pods","kind":"Pod","namespaced":true}]})"));
  ASSERT_TRUE(resources) << resources.error().Text();
  ASSERT_EQ(resources->size(), 2u);
  EXPECT_FALSE((*resources)[0].namespaced);
  EXPECT_TRUE((*resources)[1].namespaced);
}

TEST(DiscoveryTest, LegacyDocuments) {
  auto groups = legacyGroups();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].name, "");
  // The /api document names no preferred version, so this one comes from the first in its list.
  EXPECT_EQ(groups[0].preferred_version, "v1");
  ASSERT_EQ(groups[0].version_resources["v1"].size(), 2u);  // the subresource is left out
  // The preference is recorded apart; the versions keep the order of the document.
  EXPECT_EQ(groups[1].versions, (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(groups[1].preferred_version, "v2");
}

TEST(DiscoveryTest, AggregatedDocumentsSkipStaleVersions) {
  std::vector<std::string> failed;
  // The stale v2 comes first in apps, so v1 can become preferred only if stale versions are left
  // out before the choice is made. The second group has nothing but a stale version.
  auto groups = ParseAggregatedDiscovery(json::parse(R"({"kind":"APIGroupDiscoveryList","items":[
      {"metadata":{"name":"apps"},"versions":[
        {"version":"v2","freshness":"Stale"},
        {"version":"v1","freshness":"Current","resources":[
          {"resource":"deployments","responseKind":{"group":"apps","version":"v1","kind":"Deployment"},
           "scope":"Namespaced"}]}]},
      {"metadata":{"name":"broken"},"versions":[{"version":"v1","freshness":"Stale"}]}]})"),
                                         failed);
  ASSERT_TRUE(groups) << groups.error().Text();
  // Both stale versions are named in document order, including the one whose group is then
  // dropped.
  EXPECT_EQ(failed, (std::vector<std::string>{"apps/v2", "broken/v1"}));
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].preferred_version, "v1");
  // Shows that an aggregated document alone is enough for a mapping, with no separate resource
  // lists.
  auto mapping = RESTMapper(*groups).Mapping({"apps", "Deployment"});
  ASSERT_TRUE(mapping) << mapping.error().Text();
  EXPECT_TRUE(mapping->namespaced);

  // A missing items array must be an error, not an empty list of groups, which would look like a
  // server that offers nothing.
  EXPECT_FALSE(ParseAggregatedDiscovery(json::parse(R"({"kind":"APIGroupDiscoveryList"})"), failed));
  EXPECT_TRUE(IsAggregatedDiscovery("application/json;g=apidiscovery.k8s.io;v=v2;as=APIGroupDiscoveryList"));
  EXPECT_FALSE(IsAggregatedDiscovery("application/json"));
}

TEST(DiscoveryTest, MappingPrefersThePreferredVersion) {
  RESTMapper mapper(legacyGroups());
  struct Case {
    GroupKind gk;
    std::string version;   // empty: no match
    std::string resource;
    bool namespaced;
    // The whole expected message, or empty when a mapping should be found; the loop below branches
    // on this field.
    std::string error;
  };
  // The lowercase "secret" row shows that kinds match by case, and the "example.com" row covers a
  // group that was not discovered at all.
  const std::vector<Case> cases = {
      {{"", "Namespace"}, "v1", "namespaces", false, ""},
      {{"", "Secret"}, "v1", "secrets", true, ""},
      {{"autoscaling", "HorizontalPodAutoscaler"}, "v2", "horizontalpodautoscalers", true, ""},
      // Found only in a version that is not the preferred one.
      {{"batch", "CronJob"}, "v1beta1", "cronjobs", true, ""},
      {{"", "secret"}, "", "", false, "no matches for kind \"secret\" in group \"\""},
      {{"example.com", "Widget"}, "", "", false, "no matches for kind \"Widget\" in group \"example.com\""},
  };
  for (const auto& c : cases) {
    auto mapping = mapper.Mapping(c.gk);
    if (!c.error.empty()) {
      ASSERT_FALSE(mapping) << c.gk.kind;
      EXPECT_EQ(mapping.error().Text(), c.error);
      // A failed mapping holds no value, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(mapping) << c.gk.kind << ": " << mapping.error().Text();
    // Compares group, version and plural name together, so the right name under the wrong version
    // still fails.
    EXPECT_EQ(mapping->resource, (GroupVersionResource{c.gk.group, c.version, c.resource})) << c.gk.kind;
    EXPECT_EQ(mapping->gvk.version, c.version);
    EXPECT_EQ(mapping->namespaced, c.namespaced) << c.gk.kind;
  }
}

}  // namespace
}  // namespace zelctl::platform::kube
