/*
 * Turns the options into a release set in two stages. StateFromOptions selects the components,
 * adds what they need unless dependencies are ignored, and loads the global scheduling settings.
 * MakeReleaseSpec then replaces placeholder needs with real names, writes the suggested values
 * files, checks each component and builds its release. The second stage edits the needs stored in
 * the State, so the order of its steps matters. Either stage stops at the first error and returns
 * it.
 */
#include "pkg/manifestgen/state.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "pkg/settings/settings.hpp"
#include "pkg/manifestgen/components.hpp"
#include "pkg/manifestgen/ha_values.hpp"
#include "pkg/scheduling/parse.hpp"
#include "platform/fs/fs.hpp"
#include "platform/fs/path.hpp"
#include "platform/text/text.hpp"

namespace zelctl::manifestgen {

namespace errors = platform::errors;
namespace engine = platform::helmfile;
namespace yaml = platform::yaml;
using platform::text::Quote;

const errors::Error ErrNoComponentsRequested = errors::New("no components requested for installation manifest");

// ---- choosing the components ----

std::optional<Component> CreateComponent(manifestgen::Options& opts, const ComponentName& name) {
  const CatalogueEntry* entry = FindCatalogueEntry(name);
  // An unknown name is not an error here; the caller simply has nothing to add.
  if (entry == nullptr) return std::nullopt;
  return ConstructComponent(opts, *entry);
}

std::vector<Component> addComponentDependencies(manifestgen::Options& opts, std::vector<Component> requested) {
  std::unordered_set<ComponentName> present;
  // Ordered, so that the added components follow in name order.
  std::set<ComponentName> needed;
  // Needs are collected before anything is appended, so those of the added components are not
  // followed. If A needs B and B needs C, a request for A alone adds B but not C.
  for (const Component& c : requested) {
    present.insert(c.Name);
    for (const ComponentName& need : c.Needs) {
      // Meta needs name no component to construct; resolvePseudoNeeds deals with the approver and
      // install-last placeholders later.
      if (!need.IsMetaComponent()) needed.insert(need);
    }
  }
  for (const ComponentName& name : needed) {
    // insert reports false for a component that is already there, which keeps it from being added
    // twice.
    if (!present.insert(name).second) continue;
    // install-last-do-not-install has no constructor and yields nothing.
    if (auto added = CreateComponent(opts, name)) requested.push_back(std::move(*added));
  }
  return requested;
}

std::vector<Component> GenerateComponents(manifestgen::Options& opts) {
  std::vector<Component> components;
  for (const CatalogueEntry& entry : Catalogue()) {
    // Marks implied by a version, a values file or a custom source exist only once
    // Options::Postprocess has run, so it has to come first.
    if (!opts.ComponentGroup(entry.Name)->Install) continue;
    components.push_back(ConstructComponent(opts, entry));
  }
  if (opts.IgnoreDependencies) return components;
  return addComponentDependencies(opts, std::move(components));
}

errors::Result<State> StateFromOptions(manifestgen::Options& opts) {
  State state;
  // The State borrows the options and MakeReleaseSpec reads them again, so they must outlive it.
  state.Options = &opts;
  state.Components = GenerateComponents(opts);
  // Tested before any scheduling file is opened, so an empty request gives this error even when
  // such a file is unreadable.
  if (state.Components.empty()) return errors::Unexpected(ErrNoComponentsRequested);

  // The loaders put "failed to read/parse global ... from PATH: " in front
  // of the cause's text.
  if (!opts.GlobalTolerationsFile.empty()) {
    auto tolerations = scheduling::LoadTolerationsFile(opts.GlobalTolerationsFile);
    if (!tolerations) return errors::Unexpected(tolerations.error());
    state.GlobalTolerations = std::move(*tolerations);
  }
  if (!opts.GlobalAffinitiesFile.empty()) {
    auto affinity = scheduling::LoadAffinitiesFile(opts.GlobalAffinitiesFile);
    if (!affinity) return errors::Unexpected(affinity.error());
    state.GlobalAffinity = std::move(*affinity);
  }
  if (!opts.GlobalTopologySpreadConstraintsFile.empty()) {
    auto constraints = scheduling::LoadTopologySpreadConstraintsFile(opts.GlobalTopologySpreadConstraintsFile);
    if (!constraints) return errors::Unexpected(constraints.error());
    state.GlobalTopologySpreadConstraints = std::move(*constraints);
  }
  return state;
}

// ---- helpers ----

std::vector<std::string> componentNamesToStringSlice(const std::vector<ComponentName>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const ComponentName& name : names) out.push_back(name.String());
  return out;
}

namespace {

constexpr std::int64_t kReleaseTimeoutSeconds = 600;

}  // namespace

// ---- the release set ----

std::vector<ComponentName> State::allInstalledComponents() const {
  std::vector<ComponentName> names;
  names.reserve(Components.size());
  for (const Component& c : Components) names.push_back(c.Name);
  return names;
}

errors::Result<std::vector<engine::Repository>> State::repositoriesFromComponents() const {
  std::vector<engine::Repository> repositories;
  for (const Component& c : Components) {
    if (!c.Repo) {
      return errors::Unexpected(fmt::format("component {} has no configured repository", Quote(c.Name.String())));
    }
    // Repositories are told apart by name alone and listed in order of first use: three components
    // using "zelkor-charts" give one entry.
    bool seen = std::any_of(repositories.begin(), repositories.end(),
                            [&](const engine::Repository& r) { return r.name == c.Repo->name; });
    if (!seen) repositories.push_back(*c.Repo);
  }
  return repositories;
}

void State::ignoreUnsatisfiedNeeds() {
  // Has to run after the placeholders are resolved, since a placeholder is not an installed name
  // and would be erased along with the missing ones.
  std::unordered_set<ComponentName> installed;
  for (const Component& c : Components) installed.insert(c.Name);
  for (Component& c : Components) {
    std::erase_if(c.Needs, [&](const ComponentName& need) { return !installed.contains(need); });
  }
}

errors::Result<std::map<ComponentName, std::string>> State::handleHAValuesDir() const {
  std::map<ComponentName, std::string> written;
  const std::string& dir = Options->HAValuesDir;
  // Without a directory nothing is written, and the empty map tells the later steps that no
  // component has such a file.
  if (dir.empty()) return written;

  if (auto made = platform::fs::MkdirAll(dir, 0775); !made) {
    return errors::Unexpected(
        fmt::format("failed to ensure dir {} for writing HA values: {}", Quote(dir), made.error().Text()));
  }
  for (const Component& c : Components) {
    // Components without suggested values get no file, silently.
    auto values = HAValuesForComponent(c.Name, c.Version);
    if (!values) continue;
    std::string path = platform::fs::Join(dir, c.Name.String() + ".values.yaml");
    // Mode 0600 lets only the owner read and write the file. Files written before a failure stay
    // on disk.
    if (auto ok = platform::fs::WriteFile(path, *values, 0600); !ok) {
      return errors::Unexpected(fmt::format("failed to write prod values file for component {}: {}",
                                            Quote(c.Name.String()), ok.error().Text()));
    }
    written.emplace(c.Name, std::move(path));
  }
  return written;
}

State::SchedulingValues State::encodeScheduling() const {
  // Each setting is encoded once for the whole document rather than for each release or path. One
  // that was not given leaves its field untouched.
  SchedulingValues encoded;
  if (!GlobalTolerations.empty()) encoded.tolerations = yaml::Value::Shared(scheduling::Encode(GlobalTolerations));
  if (GlobalAffinity) encoded.affinity = yaml::Value::Shared(scheduling::Encode(*GlobalAffinity));
  if (!GlobalTopologySpreadConstraints.empty()) {
    encoded.topologySpreadConstraints = yaml::Value::Shared(scheduling::Encode(GlobalTopologySpreadConstraints));
  }
  return encoded;
}

errors::Result<std::vector<yaml::Value>> State::resolveValues(const Component& component,
                                                              const std::optional<std::string>& haValuesFile,
                                                              const SchedulingValues& encoded) const {
  // The order of this list is its precedence, because Helm lets later values override earlier
  // ones. The component's own documents come first, then global scheduling, then the suggested HA
  // values, and the user's files last so that they win.
  std::vector<yaml::Value> values;
  if (component.Values) {
    auto documents = component.Values(component);
    if (!documents) return errors::Unexpected(documents.error());
    for (ValuesDocument& document : *documents) values.push_back(std::move(document));
  }
  auto place = [&values](const std::vector<KeyPath>& paths, const yaml::Value& leaf) {
    // Helm takes an explicit null as a request to drop a chart's default, so a setting that was
    // not given must add nothing at all.
    if (leaf.IsNull()) return;
    // Each path gets a document of its own: two toleration paths add two entries holding the same
    // leaf.
    for (const KeyPath& path : paths) values.push_back(buildMapFromKeys(path, leaf));
  };
  place(component.TolerationPaths, encoded.tolerations);
  place(component.AffinityPaths, encoded.affinity);
  place(component.TopologySpreadConstraintPaths, encoded.topologySpreadConstraints);
  // A plain string in the list refers to a values file by its path, unlike the inline documents
  // added above.
  if (haValuesFile) values.emplace_back(*haValuesFile);
  for (const std::string& file : component.ValuesFiles) values.emplace_back(file);
  return values;
}

namespace {

// Names of the components that declared a conflict with each name.
using ConflictMap = std::map<ComponentName, std::vector<ComponentName>>;

ComponentName chosenApprover(const Options& opts) {
  // ApproverPolicyPlus wins when both are marked. Invalid means that neither is, which
  // resolveAnyApprover turns into an error only if it meets a need for an approver.
  if (opts.ComponentGroup(names::ApproverPolicyPlus)->Install) return names::ApproverPolicyPlus;
  if (opts.ComponentGroup(names::CertManagerApproverPolicy)->Install) return names::CertManagerApproverPolicy;
  return names::Invalid;
}

// Puts the approver in place of each "any approver" need; without one that
// is an error unless dependencies are ignored.
errors::Result<void> resolveAnyApprover(Component& c, const ComponentName& approver, bool ignoreDependencies) {
  for (ComponentName& need : c.Needs) {
    if (need != names::AnyApprover) continue;
    // Replaced before the check on purpose of the ignore case: the need then becomes Invalid,
    // which ignoreUnsatisfiedNeeds removes because no such component is installed.
    need = approver;
    if (approver == names::Invalid && !ignoreDependencies) {
      return errors::Unexpected(fmt::format(
          "component {} needs an approver when the default approver is disabled but no approvers were installed",
          Quote(c.Name.String())));
    }
  }
  return {};
}

// A component that must come last needs every other one.
void resolveInstallLast(Component& c, const std::vector<ComponentName>& everyone) {
  if (std::find(c.Needs.begin(), c.Needs.end(), names::InstallLast) == c.Needs.end()) return;
  // The earlier needs can go because the list built below covers them. With A, B and C installed
  // and C marked, C ends up needing A and B. Two marked components would need each other, so only
  // one may carry the marker.
  c.Needs.clear();
  for (const ComponentName& other : everyone) {
    if (other != c.Name) c.Needs.push_back(other);
  }
}

// Replaces the pseudo needs of every component and notes who conflicts
// with whom.
errors::Result<ConflictMap> resolvePseudoNeeds(std::vector<Component>& components,
                                               const std::vector<ComponentName>& everyone,
                                               const ComponentName& approver, bool ignoreDependencies) {
  ConflictMap conflictsWith;
  for (Component& c : components) {
    if (auto resolved = resolveAnyApprover(c, approver, ignoreDependencies); !resolved) {
      return errors::Unexpected(resolved.error());
    }
    resolveInstallLast(c, everyone);
    // Keyed by the component objected to, so a declaration on one side is enough. If A lists B,
    // the map holds B with [A], and B is refused when its turn comes; if B is not installed, the
    // entry is never looked up.
    for (const ComponentName& conflict : c.Conflicts) conflictsWith[conflict].push_back(c.Name);
  }
  return conflictsWith;
}

// The checks a component must pass before its release is built.
errors::Result<void> checkComponent(const Component& c, const ConflictMap& conflictsWith, const Options& opts) {
  // The error names the components that declared the conflict, not those that this one lists
  // itself.
  if (auto found = conflictsWith.find(c.Name); found != conflictsWith.end()) {
    return errors::Unexpected(fmt::format("cannot install component {}; component(s) [{}] conflict with it",
                                          Quote(c.Name.String()), platform::text::Join(componentNamesToStringSlice(found->second), ", ")));
  }
  if (c.DefaultApproverIntolerant && opts.EnableDefaultApprover) {
    return errors::Unexpected(fmt::format("cannot add component {} when default approver is enabled", c.Name.String()));
  }
  return c.Validate();
}

errors::Result<std::vector<SetValue>> setValuesOf(const Component& c) {
  // Having no generator is normal and gives an empty list; only a generator that fails is an
  // error.
  if (!c.SetValues) return std::vector<SetValue>{};
  auto resolved = c.SetValues(c);
  if (!resolved) {
    return errors::Unexpected(errors::Errorf(resolved.error(), "failed to generate SetValues for {}: {}",
                                             Quote(c.Name.String()), resolved.error().Text()));
  }
  return resolved;
}

std::optional<std::string> haValuesFileOf(const std::map<ComponentName, std::string>& written, const ComponentName& name) {
  // A missing name means that no file was written for the component, so its release goes without
  // one.
  if (auto found = written.find(name); found != written.end()) return found->second;
  return std::nullopt;
}

errors::Result<engine::Release> releaseOf(const State& state, const Component& c,
                                            const std::optional<std::string>& haValuesFile,
                                            const State::SchedulingValues& scheduling) {
  auto values = state.resolveValues(c, haValuesFile, scheduling);
  if (!values) {
    return errors::Unexpected(errors::Errorf(values.error(), "failed to compile values for {}: {}",
                                             Quote(c.Name.String()), values.error().Text()));
  }
  auto setValues = setValuesOf(c);
  if (!setValues) return errors::Unexpected(setValues.error());

  engine::Release release;
  release.chart = c.FullChartRef();
  release.version = c.Version;
  release.timeout = kReleaseTimeoutSeconds;
  release.installed = true;
  // With atomic, Helm waits for the release and undoes it on failure; the timeout of 600 seconds,
  // or ten minutes, limits that wait.
  release.atomic = true;
  // Helmfile orders releases by these names, so the placeholders must have been replaced by now.
  release.needs = componentNamesToStringSlice(c.Needs);
  release.name = c.Name.String();
  release.namespace_ = state.Options->Namespace;
  release.values = std::move(*values);
  // Set values are kept apart from the values list because Helm applies them on top of it,
  // overriding even the user's files.
  for (SetValue& set : *setValues) release.set.push_back(engine::SetValue{std::move(set.Name), std::move(set.Value)});
  return release;
}

}  // namespace

errors::Result<engine::Document> State::MakeReleaseSpec() {
  engine::Document document;
  auto repositories = repositoriesFromComponents();
  if (!repositories) return errors::Unexpected(repositories.error());
  document.repositories = std::move(*repositories);
  document.commonLabels = {{settings::OwnerLabelKey(), "true"}};

  // Rewrites the needs inside Components, so it has to precede the loop that copies them into
  // releases. The list of installed names is taken before the call and is not affected by the
  // rewriting.
  auto conflictsWith = resolvePseudoNeeds(Components, allInstalledComponents(), chosenApprover(*Options),
                                          Options->IgnoreDependencies);
  if (!conflictsWith) return errors::Unexpected(conflictsWith.error());
  if (Options->IgnoreDependencies) ignoreUnsatisfiedNeeds();

  // The paths must be known before the releases are built. As the component checks come later, a
  // call that fails on a conflict may already have written files.
  auto haValuesFiles = handleHAValuesDir();
  if (!haValuesFiles) return errors::Unexpected(haValuesFiles.error());

  const SchedulingValues scheduling = encodeScheduling();
  for (const Component& c : Components) {
    // One failing component ends the call, so a document with only some of the releases is never
    // returned.
    if (auto checked = checkComponent(c, *conflictsWith, *Options); !checked) {
      return errors::Unexpected(checked.error());
    }
    auto release = releaseOf(*this, c, haValuesFileOf(*haValuesFiles, c.Name), scheduling);
    if (!release) return errors::Unexpected(release.error());
    document.releases.push_back(std::move(*release));
  }
  return document;
}

}  // namespace zelctl::manifestgen
