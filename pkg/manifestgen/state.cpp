#include "pkg/manifestgen/state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "internal/settings/settings.hpp"
#include "pkg/manifestgen/components.hpp"
#include "pkg/manifestgen/ha_values.hpp"
#include "pkg/scheduling/parse.hpp"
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
  if (entry == nullptr) return std::nullopt;
  return ConstructComponent(opts, *entry);
}

std::vector<Component> addComponentDependencies(manifestgen::Options& opts, std::vector<Component> requested) {
  std::unordered_set<ComponentName> present;
  // Ordered, so that the added components follow in name order.
  std::set<ComponentName> needed;
  for (const Component& c : requested) {
    present.insert(c.Name);
    for (const ComponentName& need : c.Needs) {
      if (!need.IsMetaComponent()) needed.insert(need);
    }
  }
  for (const ComponentName& name : needed) {
    if (!present.insert(name).second) continue;
    // install-last-do-not-install has no constructor and yields nothing.
    if (auto added = CreateComponent(opts, name)) requested.push_back(std::move(*added));
  }
  return requested;
}

std::vector<Component> GenerateComponents(manifestgen::Options& opts) {
  std::vector<Component> components;
  for (const CatalogueEntry& entry : Catalogue()) {
    if (!opts.ComponentGroup(entry.Name)->Install) continue;
    components.push_back(ConstructComponent(opts, entry));
  }
  if (opts.IgnoreDependencies) return components;
  return addComponentDependencies(opts, std::move(components));
}

errors::Result<State> StateFromOptions(manifestgen::Options& opts) {
  State state;
  state.Options = &opts;
  state.Components = GenerateComponents(opts);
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

// Go's path.Clean: the shortest slash-separated path naming the same place
// by purely lexical processing.
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

bool isDirectory(const std::string& path, bool followLinks) {
  struct stat st {};
  int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

// Go's os.MkdirAll: the directory and its missing parents, failing with
// "mkdir PATH: <cause>" (PATH as given).
errors::Result<void> mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errors::Unexpected(platform::text::PathError("mkdir", path, ENOTDIR));
  }
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    std::string parent = path.substr(0, j - 1);
    if (parent.empty()) parent = "/";
    if (auto made = mkdirAll(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // "dir/." and the like: the directory may exist after all.
    if (isDirectory(path, false)) return {};
    return errors::Unexpected(platform::text::PathError("mkdir", path, err));
  }
  return {};
}

// Go's os.WriteFile: created with mode (an existing file keeps its mode),
// its content replaced.
errors::Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errors::Unexpected(platform::text::PathError("open", path, errno));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return errors::Unexpected(platform::text::PathError("write", path, err));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return errors::Unexpected(platform::text::PathError("close", path, errno));
  return {};
}

constexpr std::int64_t kReleaseTimeoutSeconds = 600;

}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return name.empty() ? std::string() : cleanPath(name);
  if (name.empty()) return cleanPath(dir);
  return cleanPath(std::string(dir) + "/" + std::string(name));
}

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
    bool seen = std::any_of(repositories.begin(), repositories.end(),
                            [&](const engine::Repository& r) { return r.name == c.Repo->name; });
    if (!seen) repositories.push_back(*c.Repo);
  }
  return repositories;
}

void State::ignoreUnsatisfiedNeeds() {
  std::unordered_set<ComponentName> installed;
  for (const Component& c : Components) installed.insert(c.Name);
  for (Component& c : Components) {
    std::erase_if(c.Needs, [&](const ComponentName& need) { return !installed.contains(need); });
  }
}

errors::Result<std::map<ComponentName, std::string>> State::handleHAValuesDir() const {
  std::map<ComponentName, std::string> written;
  const std::string& dir = Options->HAValuesDir;
  if (dir.empty()) return written;

  if (auto made = mkdirAll(dir, 0775); !made) {
    return errors::Unexpected(
        fmt::format("failed to ensure dir {} for writing HA values: {}", Quote(dir), made.error().Text()));
  }
  for (const Component& c : Components) {
    // Components without suggested values get no file, silently.
    auto values = HAValuesForComponent(c.Name, c.Version);
    if (!values) continue;
    std::string path = joinPath(dir, c.Name.String() + ".values.yaml");
    if (auto ok = writeFile(path, *values, 0600); !ok) {
      return errors::Unexpected(fmt::format("failed to write prod values file for component {}: {}",
                                            Quote(c.Name.String()), ok.error().Text()));
    }
    written.emplace(c.Name, std::move(path));
  }
  return written;
}

errors::Result<std::vector<yaml::Value>> State::resolveValues(const Component& component,
                                                              const std::optional<std::string>& haValuesFile) const {
  std::vector<yaml::Value> values;
  if (component.Values) {
    auto documents = component.Values(component);
    if (!documents) return errors::Unexpected(documents.error());
    for (ValuesDocument& document : *documents) values.push_back(std::move(document));
  }
  if (!GlobalTolerations.empty()) {
    yaml::Value leaf = scheduling::Encode(GlobalTolerations);
    for (const KeyPath& path : component.TolerationPaths) values.push_back(buildMapFromKeys(path, leaf));
  }
  if (GlobalAffinity) {
    yaml::Value leaf = scheduling::Encode(*GlobalAffinity);
    for (const KeyPath& path : component.AffinityPaths) values.push_back(buildMapFromKeys(path, leaf));
  }
  if (!GlobalTopologySpreadConstraints.empty()) {
    yaml::Value leaf = scheduling::Encode(GlobalTopologySpreadConstraints);
    for (const KeyPath& path : component.TopologySpreadConstraintPaths) {
      values.push_back(buildMapFromKeys(path, leaf));
    }
  }
  if (haValuesFile) values.emplace_back(*haValuesFile);
  for (const std::string& file : component.ValuesFiles) values.emplace_back(file);
  return values;
}

errors::Result<engine::Document> State::MakeReleaseSpec() {
  engine::Document document;
  auto repositories = repositoriesFromComponents();
  if (!repositories) return errors::Unexpected(repositories.error());
  document.repositories = std::move(*repositories);
  document.commonLabels = {{settings::OwnerLabelKey(), "true"}};

  ComponentName approver = names::Invalid;
  if (Options->ComponentGroup(names::ApproverPolicyPlus)->Install) {
    approver = names::ApproverPolicyPlus;
  } else if (Options->ComponentGroup(names::CertManagerApproverPolicy)->Install) {
    approver = names::CertManagerApproverPolicy;
  }

  // Names of the components that declared a conflict with each name.
  std::map<ComponentName, std::vector<ComponentName>> conflictsWith;
  const std::vector<ComponentName> everyone = allInstalledComponents();
  for (Component& c : Components) {
    for (ComponentName& need : c.Needs) {
      if (need != names::AnyApprover) continue;
      need = approver;
      if (approver == names::Invalid && !Options->IgnoreDependencies) {
        return errors::Unexpected(fmt::format(
            "component {} needs an approver when the default approver is disabled but no approvers were installed",
            Quote(c.Name.String())));
      }
    }
    if (std::find(c.Needs.begin(), c.Needs.end(), names::InstallLast) != c.Needs.end()) {
      c.Needs.clear();
      for (const ComponentName& other : everyone) {
        if (other != c.Name) c.Needs.push_back(other);
      }
    }
    for (const ComponentName& conflict : c.Conflicts) conflictsWith[conflict].push_back(c.Name);
  }

  if (Options->IgnoreDependencies) ignoreUnsatisfiedNeeds();

  auto haValuesFiles = handleHAValuesDir();
  if (!haValuesFiles) return errors::Unexpected(haValuesFiles.error());

  for (const Component& c : Components) {
    if (auto found = conflictsWith.find(c.Name); found != conflictsWith.end()) {
      return errors::Unexpected(fmt::format("cannot install component {}; component(s) [{}] conflict with it",
                                            Quote(c.Name.String()), platform::text::Join(componentNamesToStringSlice(found->second), ", ")));
    }
    if (c.DefaultApproverIntolerant && Options->EnableDefaultApprover) {
      return errors::Unexpected(
          fmt::format("cannot add component {} when default approver is enabled", c.Name.String()));
    }
    if (auto valid = c.Validate(); !valid) return errors::Unexpected(valid.error());

    std::optional<std::string> haValuesFile;
    if (auto found = haValuesFiles->find(c.Name); found != haValuesFiles->end()) haValuesFile = found->second;
    auto values = resolveValues(c, haValuesFile);
    if (!values) {
      return errors::Unexpected(errors::Errorf(values.error(), "failed to compile values for {}: {}",
                                               Quote(c.Name.String()), values.error().Text()));
    }
    std::vector<SetValue> setValues;
    if (c.SetValues) {
      auto resolved = c.SetValues(c);
      if (!resolved) {
        return errors::Unexpected(errors::Errorf(resolved.error(), "failed to generate SetValues for {}: {}",
                                                 Quote(c.Name.String()), resolved.error().Text()));
      }
      setValues = std::move(*resolved);
    }

    engine::Release release;
    release.chart = c.FullChartRef();
    release.version = c.Version;
    release.timeout = kReleaseTimeoutSeconds;
    release.installed = true;
    release.atomic = true;
    release.needs = componentNamesToStringSlice(c.Needs);
    release.name = c.Name.String();
    release.namespace_ = Options->Namespace;
    release.values = std::move(*values);
    for (SetValue& set : setValues) release.set.push_back(engine::SetValue{std::move(set.Name), std::move(set.Value)});
    document.releases.push_back(std::move(release));
  }
  return document;
}

}  // namespace zelctl::manifestgen
