#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "pkg/manifestgen/component.hpp"
#include "pkg/manifestgen/component_name.hpp"
#include "pkg/manifestgen/image_registry.hpp"
#include "pkg/manifestgen/repository.hpp"

namespace zelctl::manifestgen {

struct Options;

// One installable component: everything the generator needs to know about it
// outside its constructor. The rows are the catalogue; AllComponents,
// DefaultVersions, DefaultChartRepositories, the per-component options and
// flags, post-processing and the constructor dispatch all read them, so a
// new component is one row and one constructor.
struct CatalogueEntry {
  // The component, chart and release name; its SnakeCaseID is the flag prefix.
  std::string_view Name;
  std::string_view DefaultVersion;

  // The built-in chart repository, and the one that replaces it with
  // --install-open-source (nullptr: the component has none).
  const RepositoryRef& (*ChartRepository)() = nullptr;
  const RepositoryRef& (*OpenSourceChartRepository)() = nullptr;

  // The image registry used when no custom one is set; nullptr for a chart
  // without images, which then has no registry and no registry flag.
  ImageRegistry (*DefaultImageRegistry)(const Options&) = nullptr;
  // The registry that replaces the default with --install-open-source
  // (nullptr: the component has none).
  ImageRegistry (*OpenSourceImageRegistry)() = nullptr;

  // A setting outside the component's own flags that also requests it
  // (nullptr: none).
  bool (*AlsoRequestedBy)(const Options&) = nullptr;

  // The release reads a control-plane client ID from the environment.
  bool RequiresZelkorClientID = false;

  // The constructor: completes base, whose shared fields (names, version,
  // values files, repository and registry) ConstructComponent has already
  // filled from the row and the options. May change the options (the
  // openshift-routes version).
  Component (*Construct)(Options& opts, Component base) = nullptr;

  bool HasImages() const { return DefaultImageRegistry != nullptr; }
};

// The rows in catalogue order (the order of AllComponents and of the flag
// families); built at compile time.
std::span<const CatalogueEntry> Catalogue();

// The row of name; nullptr for a name outside the catalogue (pseudo names).
const CatalogueEntry* FindCatalogueEntry(const ComponentName& name);

// The row's position in Catalogue().
std::size_t CatalogueIndex(const CatalogueEntry& entry);

}  // namespace zelctl::manifestgen
