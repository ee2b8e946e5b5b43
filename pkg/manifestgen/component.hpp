#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/yaml/value.hpp"
#include "pkg/manifestgen/component_name.hpp"
#include "pkg/manifestgen/image_registry.hpp"
#include "pkg/manifestgen/repository.hpp"

namespace zelctl::manifestgen {

// A generated Helm values document: free-form mappings (written in key order)
// of texts, flags, lists and further mappings.
using ValuesDocument = platform::yaml::Value;

// One Helmfile "set" entry; the generator fills only Name (a dotted value
// path) and Value.
struct SetValue {
  std::string Name;
  std::string Value;
  std::string File;
  std::vector<std::string> Values;

  friend bool operator==(const SetValue&, const SetValue&) = default;
};

// A key path into the values, e.g. {"webhook", "tolerations"}.
using KeyPath = std::vector<std::string>;

// {k1: {k2: ... {kn: leaf}}} for the key path k1 ... kn (leaf itself for an
// empty path), each level a free-form mapping.
ValuesDocument buildMapFromKeys(const KeyPath& keys, ValuesDocument leaf);

struct Component;

// Produce a component's generated values documents and set values; bound to
// the options when the component is built, called once per generation.
using ValueResolver = std::function<platform::errors::Result<std::vector<ValuesDocument>>(const Component&)>;
using SetValueResolver = std::function<platform::errors::Result<std::vector<SetValue>>(const Component&)>;

// One installable component as its constructor built it from the options.
struct Component {
  // A problem found while building; Validate reports it.
  std::optional<platform::errors::Error> InitialisationError;
  ComponentName Name;
  std::string Chart;
  RepositoryRef Repo;
  std::string Version;
  ImageRegistry Registry;
  std::vector<std::string> ValuesFiles;
  // Helm value key to image name.
  std::map<std::string, std::string> ImageNameValues;
  std::vector<KeyPath> TolerationPaths;
  std::vector<KeyPath> AffinityPaths;
  std::vector<KeyPath> TopologySpreadConstraintPaths;
  bool DefaultApproverIntolerant = false;
  std::string MinVersion;
  std::vector<ComponentName> Needs;
  std::vector<ComponentName> Conflicts;
  ValueResolver Values;
  SetValueResolver SetValues;
  std::string HarborProject;

  // The release's chart reference: repository name, "/", chart name.
  std::string FullChartRef() const;

  // The initialisation error, wrapped, or a too-low version.
  platform::errors::Result<> Validate() const;
};

// The keys of a text-keyed map in ascending byte order.
template <typename Map>
std::vector<std::string> sortedMapKeys(const Map& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.emplace_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace zelctl::manifestgen
