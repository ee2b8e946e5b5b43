#include <fmt/format.h>

#include "platform/cli/command.hpp"
#include "platform/url/url.hpp"
#include "platform/text/text.hpp"
#include "pkg/manifestgen/options.hpp"

namespace zelctl::manifestgen {

namespace errors = platform::errors;
using platform::text::Quote;
namespace log = platform::log;

namespace {

constexpr std::string_view defaultRegion = "us";

}  // namespace

bool ValidRegion(std::string_view region) { return region == "eu" || region == "us" || region == "custom"; }

std::optional<ImageRegistry> parseCustomImageRegistry(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  // A text made only of "/" still counts as given.
  return ImageRegistry(trimTrailingSlashes(raw));
}

errors::Result<RepositorySpec> parseCustomChartRepository(std::string_view raw, std::string username,
                                                          std::string password, std::string registryConfig,
                                                          std::string caFile, std::string_view component) {
  auto parsed = platform::url::Parse(raw);
  if (!parsed) {
    return errors::Unexpected(fmt::format("failed to parse custom {} chart repository as a URL: {}", component,
                                          parsed.error().Text()));
  }
  const platform::url::URL& u = *parsed;
  if (u.Scheme.empty()) {
    return errors::Unexpected(fmt::format("no scheme was given for custom {} chart repository", component));
  }
  if (u.Scheme != "http" && u.Scheme != "https" && u.Scheme != "oci") {
    return errors::Unexpected(fmt::format(
        "unknown scheme {} given for custom {} chart repository; supported schemes are {}", Quote(u.Scheme),
        component, "http, https, oci"));
  }

  std::string location = u.Host;
  std::string_view path = u.Path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty()) location += "/" + std::string(path);

  RepositorySpec spec;
  spec.Name = component == "default" ? std::string("custom") : "custom-" + std::string(component);
  if (u.Scheme == "oci") {
    spec.URL = location;
    spec.OCI = true;
  } else {
    spec.URL = u.Scheme + "://" + location;
  }
  spec.Username = std::move(username);
  spec.Password = std::move(password);
  spec.RegistryConfig = std::move(registryConfig);
  spec.CaFile = std::move(caFile);
  return spec;
}

void Options::setCustomRegionAndMaybeWarn() {
  if (Region == "custom") return;
  Logger()->Warn("setting region to custom as a custom image registry and / or chart repository was set");
  Region = "custom";
}

void Options::Postprocess(platform::cli::Command* cmd) {
  if (cmd == nullptr) {
    postprocess(std::nullopt);
    return;
  }
  // Warnings follow the logging flags of the running command.
  const auto* ctx = cmd->ContextAs<platform::context::Context>();
  logger = logging::LoggerFromContext(ctx ? *ctx : platform::context::Background());
  postprocess(FlagReader([cmd](std::string_view name) { return cmd->Flags().GetString(name); }));
}

void Options::postprocess(const std::optional<FlagReader>& readFlag) {
  RegionRaw = platform::text::ToLower(RegionRaw);
  if (!ValidRegion(RegionRaw)) {
    Logger()->Warn("given region was not known; defaulting to default region", log::String("givenRegion", RegionRaw),
                   log::String("defaultRegion", std::string(defaultRegion)));
    RegionRaw = defaultRegion;
  }
  Region = RegionRaw;

  CustomImageRegistry = parseCustomImageRegistry(CustomImageRegistryRaw);

  if (InstallOpenSource && UseFIPSImages) {
    Logger()->Warn("using the open source images and using FIPS images is not supported; disabling open source components");
    InstallOpenSource = false;
  }

  if (CustomImageRegistry) setCustomRegionAndMaybeWarn();

  if (!CustomChartRepositoryRaw.empty()) {
    setCustomRegionAndMaybeWarn();
    auto repo = parseCustomChartRepository(CustomChartRepositoryRaw, CustomChartRepositoryUsername,
                                           CustomChartRepositoryPassword, CustomChartRepositoryRegistryConfig,
                                           CustomChartRepositoryCACertificate, "default");
    if (repo) {
      CustomChartRepository = std::move(*repo);
    } else {
      Logger()->Warn("failed to parse custom chart repository; falling back to default repository",
                     log::Err(repo.error()));
    }
  }

  for (const CatalogueEntry& entry : Catalogue()) postprocessComponent(entry);

  if (ComponentGroup(names::ZelkorKubernetesAgent)->Install) {
    if (readFlag) {
      auto value = (*readFlag)("zcp-region");
      if (!value) {
        Logger()->Warn(fmt::format("failed to fetch value of flag {} which can be used for configuring {}",
                                   Quote("zcp-region"), Quote(names::ZelkorKubernetesAgent.String())));
      }
      ZCPRegion = platform::text::ToLower(value ? *value : std::string());
    } else if (ZCPRegion.empty()) {
      Logger()->Warn(fmt::format("failed to fetch value of {}", Quote("zcp-region")));
    }
  }
}

void Options::postprocessComponent(const CatalogueEntry& entry) {
  ComponentOptions& group = groups_[CatalogueIndex(entry)];
  const ComponentName name(entry.Name);
  // A component without images has no registry flag; its registry fields stay unused.
  const bool hasRegistry = entry.HasImages();

  if (group.VersionIsSet || !group.ValuesFiles.empty() || (hasRegistry && !group.CustomImageRegistryRaw.empty()) ||
      !group.CustomChartRepositoryRaw.empty() || (entry.AlsoRequestedBy && entry.AlsoRequestedBy(*this))) {
    group.Install = true;
  }

  if (group.Install && group.Version.empty()) group.Version = entry.DefaultVersion;

  if (hasRegistry) group.CustomImageRegistry = parseCustomImageRegistry(group.CustomImageRegistryRaw);

  if (!group.CustomChartRepositoryRaw.empty()) {
    auto repo = parseCustomChartRepository(group.CustomChartRepositoryRaw, group.CustomChartRepositoryUsername,
                                           group.CustomChartRepositoryPassword,
                                           group.CustomChartRepositoryRegistryConfig,
                                           group.CustomChartRepositoryCACertificate, name.String());
    if (repo) {
      group.CustomChartRepository = std::move(*repo);
    } else {
      Logger()->Warn(fmt::format("failed to parse custom chart repository for {}; falling back to default repository",
                                 name.String()),
                     log::Err(repo.error()));
    }
  }
}

}  // namespace zelctl::manifestgen
