#include "pkg/manifestgen/versions.hpp"

#include "pkg/manifestgen/catalogue.hpp"
#include "platform/semver/semver.hpp"

namespace zelctl::manifestgen {

const std::map<ComponentName, std::string>& DefaultVersions() {
  static const std::map<ComponentName, std::string> table = [] {
    std::map<ComponentName, std::string> versions;
    for (const CatalogueEntry& entry : Catalogue()) versions.emplace(entry.Name, entry.DefaultVersion);
    return versions;
  }();
  return table;
}

std::string CanonicalSemver(std::string_view v) {
  // Versions are accepted with or without the leading "v"; the strict
  // semantic-version rules then decide.
  std::string withV(v);
  if (!withV.starts_with('v')) withV.insert(withV.begin(), 'v');
  return platform::semver::Canonical(withV);
}

bool VersionLessThan(std::string_view a, std::string_view b) {
  return platform::semver::Compare(CanonicalSemver(a), CanonicalSemver(b)) < 0;
}

}  // namespace zelctl::manifestgen
