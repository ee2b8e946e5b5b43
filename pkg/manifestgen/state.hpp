#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/manifestgen/component.hpp"
#include "pkg/manifestgen/component_name.hpp"
#include "pkg/manifestgen/options.hpp"
#include "pkg/scheduling/types.hpp"
#include "platform/errors/errors.hpp"
#include "platform/helmfile/document.hpp"
#include "platform/yaml/value.hpp"

namespace zelctl::manifestgen {

namespace engine = platform::helmfile;

// Returned by StateFromOptions when no component was asked for; the
// component commands recognise it (with Is) and print their help.
extern const platform::errors::Error ErrNoComponentsRequested;

// The components of one manifest and the global scheduling settings read
// from the user's files, ready to become a release set.
struct State {
  // The post-processed options, shared with the caller (never null).
  manifestgen::Options* Options = nullptr;
  // The manifest's components, in manifest order.
  std::vector<Component> Components;
  std::vector<scheduling::Toleration> GlobalTolerations;
  std::optional<scheduling::Affinity> GlobalAffinity;
  std::vector<scheduling::TopologySpreadConstraint> GlobalTopologySpreadConstraints;

  // The release-set document of the manifest. Resolves the pseudo needs in
  // the components (so call it once), writes the high-availability values
  // files, then checks and builds each release; the first failure ends it.
  platform::errors::Result<engine::Document> MakeReleaseSpec();

  // The manifest text that `generate` prints: the release set with the two
  // head comment lines.
  platform::errors::Result<std::string> YAMLReleaseSpec();

  // ---- the steps of MakeReleaseSpec ----
  // Repository entries unique by name, in order of first use.
  platform::errors::Result<std::vector<engine::Repository>> repositoriesFromComponents() const;
  // Drops every need that names no component of the state.
  void ignoreUnsatisfiedNeeds();
  // Writes the suggested high-availability values files; the paths written,
  // per component.
  platform::errors::Result<std::map<ComponentName, std::string>> handleHAValuesDir() const;
  // The global scheduling settings as values, each encoded once and shared
  // by every release that places it (a file of a megabyte goes into dozens
  // of spots); null where the setting is absent.
  struct SchedulingValues {
    platform::yaml::Value tolerations, affinity, topologySpreadConstraints;
  };
  SchedulingValues encodeScheduling() const;
  // A release's values list: generated documents, scheduling documents, the
  // high-availability file (if any), then the user's files.
  platform::errors::Result<std::vector<platform::yaml::Value>> resolveValues(
      const Component& component, const std::optional<std::string>& haValuesFile,
      const SchedulingValues& scheduling) const;
  // The names of the state's components, in order.
  std::vector<ComponentName> allInstalledComponents() const;
};

// Chooses the manifest's components from the options and reads the global
// scheduling files. Fails with ErrNoComponentsRequested when nothing was
// requested (no file is read then).
platform::errors::Result<State> StateFromOptions(manifestgen::Options& opts);

// The requested components in catalogue order, then (unless dependencies are
// ignored) their missing dependencies.
std::vector<Component> GenerateComponents(manifestgen::Options& opts);

// The constructor's component for a catalogue name; nothing for any other
// name (pseudo names included).
std::optional<Component> CreateComponent(manifestgen::Options& opts, const ComponentName& name);

// requested with the missing direct dependencies appended, in name order.
// Only one level is added: the needs of an added component are not followed.
std::vector<Component> addComponentDependencies(manifestgen::Options& opts, std::vector<Component> requested);

std::vector<std::string> componentNamesToStringSlice(const std::vector<ComponentName>& names);

}  // namespace zelctl::manifestgen
