#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/errors/errors.hpp"
#include "platform/kube/object.hpp"

namespace zelctl::platform::kube {

// What the API server offers, as its discovery documents describe it.

struct APIResource {
  std::string name;  // plural, as in URLs
  std::string kind;
  bool namespaced = false;
};

// One group with its versions in order of preference and the resources
// of each version that answered.
struct APIGroupResources {
  std::string name;  // "" for the core group
  std::vector<std::string> versions;
  std::string preferred_version;
  std::map<std::string, std::vector<APIResource>> version_resources;
};

// The media types a client accepts for /api and /apis: the aggregated
// documents first, the legacy ones as a fallback.
inline constexpr std::string_view kDiscoveryAccept =
    "application/json;g=apidiscovery.k8s.io;v=v2;as=APIGroupDiscoveryList,"
    "application/json;g=apidiscovery.k8s.io;v=v2beta1;as=APIGroupDiscoveryList,application/json";

// Whether a response's content type is the aggregated document.
bool IsAggregatedDiscovery(std::string_view contentType);

// The group versions of an aggregated document (APIGroupDiscoveryList) that
// are "Stale" are left out and named in failed ("apps/v1").
errors::Result<std::vector<APIGroupResources>> ParseAggregatedDiscovery(const nlohmann::json& document,
                                                                        std::vector<std::string>& failed);

// The legacy documents: /api (APIVersions) as the core group, /apis
// (APIGroupList), and a version's resource list (APIResourceList).
// Subresources ("deployments/scale") are left out.
errors::Result<APIGroupResources> ParseAPIVersions(const nlohmann::json& document);
errors::Result<std::vector<APIGroupResources>> ParseAPIGroupList(const nlohmann::json& document);
errors::Result<std::vector<APIResource>> ParseAPIResourceList(const nlohmann::json& document);

// Where a resource lives: its group, version and plural name, and whether
// it is namespaced.
struct RESTMapping {
  GroupVersionResource resource;
  GroupVersionKind gvk;
  bool namespaced = false;
};

// Maps a group and kind to a resource through the discovered groups,
// trying the preferred version first and then the others in order.
class RESTMapper {
 public:
  explicit RESTMapper(std::vector<APIGroupResources> groups) : groups_(std::move(groups)) {}

  // Fails with `no matches for kind "Foo" in group "example.com"`.
  errors::Result<RESTMapping> Mapping(const GroupKind& gk) const;

  const std::vector<APIGroupResources>& Groups() const { return groups_; }

 private:
  std::vector<APIGroupResources> groups_;
};

}  // namespace zelctl::platform::kube
