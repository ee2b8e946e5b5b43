#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/manifestgen/component_name.hpp"
#include "pkg/manifestgen/image_registry.hpp"
#include "pkg/manifestgen/repository.hpp"
#include "platform/cli/flags.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::manifestgen {

// Where charts and images come from when the user overrides the defaults:
// one record per component, and one for every component (the global flags).
// The flags fill the texts; Parse fills Registry and Repository from them.
struct CustomSources {
  // The image registry as given, and parsed.
  std::string RegistryRaw;
  std::optional<ImageRegistry> Registry;
  // The chart repository URL as given (with a scheme), what the entry is
  // given to reach it, and the parsed entry.
  std::string RepositoryRaw;
  std::string Username;
  std::string Password;
  std::string RegistryConfig;  // path of a Docker configuration JSON file
  std::string CACertificate;   // path of a PEM CA bundle
  std::optional<RepositorySpec> Repository;

  // Binds the flags "<prefix>-custom-image-registry", "<prefix>-custom-chart-
  // repository" and its "-username", "-password", "-config" and "-ca", in
  // this order, to the record; an empty prefix binds the global flags
  // "custom-image-registry" and so on. Without an image registry (a chart
  // without images) the first flag is left out.
  void BindFlags(platform::cli::FlagSet& flags, std::string_view prefix, bool withImageRegistry);

  // Sets Registry from RegistryRaw and, when RepositoryRaw is given,
  // Repository from the repository texts. component is the component whose
  // sources these are, or none for the global ones. A repository that does
  // not parse leaves Repository as it was and is the error.
  platform::errors::Result<void> Parse(const std::optional<ComponentName>& component);
};

// Absent for "", else the text without trailing "/" characters.
std::optional<ImageRegistry> parseCustomImageRegistry(std::string_view raw);

// The repository entry of sources.RepositoryRaw with the sources' access
// settings: named "custom-<component>", or "custom" for the global sources
// (the error texts then name the "default" repository).
platform::errors::Result<RepositorySpec> parseCustomChartRepository(const CustomSources& sources,
                                                                    const std::optional<ComponentName>& component);

}  // namespace zelctl::manifestgen
