/*
 * Turns the API server's JSON discovery documents into groups, versions and resources, and finds
 * the resource that serves a kind. An aggregated document fills in the resources along with the
 * versions. The legacy group documents give versions only, so a caller must store each
 * ParseAPIResourceList result in version_resources before the mapper can find anything there. A
 * document without its main array is an error, while incomplete entries deeper down are mostly
 * passed over.
 */
#include "platform/kube/discovery.hpp"

#include <fmt/format.h>

#include "platform/text/text.hpp"

namespace zelctl::platform::kube {

using nlohmann::json;

namespace {

errors::Error malformed(std::string_view what) {
  return errors::New(fmt::format("malformed discovery document: {}", what));
}

// A missing member and one of another type both read as "", so callers need to test only for
// empty.
std::string str(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// A boolean member, false when it is missing or not a boolean.
bool flag(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The pointer refers into the given object and holds only while that document lives unchanged.
const json* array(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

// Looks for the two parameters separately, so their order does not matter, and the v parameter is
// not checked: v2 and v2beta1 both match.
bool IsAggregatedDiscovery(std::string_view contentType) {
  return contentType.find("as=APIGroupDiscoveryList") != std::string_view::npos &&
         contentType.find("g=apidiscovery.k8s.io") != std::string_view::npos;
}

// Stale versions are appended to failed without clearing it, and those found before an error stay
// in it.
errors::Result<std::vector<APIGroupResources>> ParseAggregatedDiscovery(const json& document,
                                                                        std::vector<std::string>& failed) {
  const json* items = document.is_object() ? array(document, "items") : nullptr;
  if (items == nullptr) return errors::Unexpected(malformed("no items"));
  std::vector<APIGroupResources> groups;
  for (const auto& item : *items) {
    if (!item.is_object()) return errors::Unexpected(malformed("an item is not an object"));
    APIGroupResources group;
    if (auto meta = item.find("metadata"); meta != item.end() && meta->is_object()) group.name = str(*meta, "name");
    const json* versions = array(item, "versions");
    // An item without a versions array adds no group, whereas an item that is not an object fails
    // the whole document.
    if (versions == nullptr) continue;
    for (const auto& v : *versions) {
      std::string version = v.is_object() ? str(v, "version") : "";
      if (version.empty()) continue;
      std::string gv = group.name.empty() ? version : group.name + "/" + version;
      // Only this exact value excludes a version; a missing freshness counts as usable.
      if (str(v, "freshness") == "Stale") {
        failed.push_back(gv);
        continue;
      }
      std::vector<APIResource> resources;
      if (const json* list = array(v, "resources")) {
        for (const auto& r : *list) {
          if (!r.is_object()) continue;
          APIResource resource{str(r, "resource"), "", str(r, "scope") == "Namespaced"};
          if (auto kind = r.find("responseKind"); kind != r.end() && kind->is_object()) resource.kind = str(*kind, "kind");
          // Without a name no URL can be built, and without a kind Mapping cannot match, so such
          // an entry is dropped.
          if (!resource.name.empty() && !resource.kind.empty()) resources.push_back(std::move(resource));
        }
      }
      // The version is listed even when its resources are missing or empty.
      group.versions.push_back(version);
      group.version_resources[version] = std::move(resources);
    }
    // The first version listed is the preferred one.
    if (group.versions.empty()) continue;
    // Stale versions were not added to the list, so with v2 stale and v1 current this picks v1.
    group.preferred_version = group.versions.front();
    groups.push_back(std::move(group));
  }
  return groups;
}

// The group name stays "", which marks the core group. Entries that are not strings are skipped,
// and an empty array still succeeds, with no preferred version.
errors::Result<APIGroupResources> ParseAPIVersions(const json& document) {
  const json* versions = document.is_object() ? array(document, "versions") : nullptr;
  if (versions == nullptr) return errors::Unexpected(malformed("no versions"));
  APIGroupResources core;
  for (const auto& v : *versions) {
    if (v.is_string()) core.versions.push_back(v.get<std::string>());
  }
  if (!core.versions.empty()) core.preferred_version = core.versions.front();
  return core;
}

// Keeps the document's order, and unlike the aggregated parser also keeps groups that have no
// versions.
errors::Result<std::vector<APIGroupResources>> ParseAPIGroupList(const json& document) {
  const json* list = document.is_object() ? array(document, "groups") : nullptr;
  if (list == nullptr) return errors::Unexpected(malformed("no groups"));
  std::vector<APIGroupResources> groups;
  for (const auto& g : *list) {
    if (!g.is_object()) return errors::Unexpected(malformed("a group is not an object"));
    APIGroupResources group;
    group.name = str(g, "name");
    if (const json* versions = array(g, "versions")) {
      for (const auto& v : *versions) {
        if (v.is_object() && !str(v, "version").empty()) group.versions.push_back(str(v, "version"));
      }
    }
    // The server's choice is taken as it stands, without checking that it is among the listed
    // versions.
    if (auto preferred = g.find("preferredVersion"); preferred != g.end() && preferred->is_object()) {
      group.preferred_version = str(*preferred, "version");
    }
    // Falls back to the first listed version when the document names none.
    if (group.preferred_version.empty() && !group.versions.empty()) group.preferred_version = group.versions.front();
    groups.push_back(std::move(group));
  }
  return groups;
}

errors::Result<std::vector<APIResource>> ParseAPIResourceList(const json& document) {
  const json* list = document.is_object() ? array(document, "resources") : nullptr;
  if (list == nullptr) return errors::Unexpected(malformed("no resources"));
  std::vector<APIResource> resources;
  for (const auto& r : *list) {
    if (!r.is_object()) continue;
    APIResource resource{str(r, "name"), str(r, "kind"), flag(r, "namespaced")};
    // A slash marks a subresource such as "namespaces/status", which shares its parent's kind and
    // could otherwise be returned by Mapping in its place.
    if (resource.name.empty() || resource.name.find('/') != std::string::npos || resource.kind.empty()) continue;
    resources.push_back(std::move(resource));
  }
  return resources;
}

// Group and kind are compared exactly, case included, and the first match in search order wins.
errors::Result<RESTMapping> RESTMapper::Mapping(const GroupKind& gk) const {
  for (const auto& group : groups_) {
    if (group.name != gk.group) continue;
    std::vector<std::string> order;
    // With v2 preferred among v1, v2 and v3 the order is v2, v1, v3; the check in the loop keeps
    // v2 from being tried twice.
    if (!group.preferred_version.empty()) order.push_back(group.preferred_version);
    for (const auto& v : group.versions) {
      if (v != group.preferred_version) order.push_back(v);
    }
    for (const auto& version : order) {
      auto it = group.version_resources.find(version);
      // A version whose resource list was not obtained has no entry here, so the search moves on
      // to the next version.
      if (it == group.version_resources.end()) continue;
      for (const auto& r : it->second) {
        if (r.kind == gk.kind) return RESTMapping{{gk.group, version, r.name}, {gk.group, version, gk.kind}, r.namespaced};
      }
    }
  }
  return errors::Unexpected(
      fmt::format("no matches for kind {} in group {}", text::Quote(gk.kind), text::Quote(gk.group)));
}

}  // namespace zelctl::platform::kube
