/*
 * Settles the generator's options before they are used: the region is normalised first, then the
 * general custom source is parsed, then each catalogue component gets its install mark and
 * version, and last the agent's region is filled in. Both public entry points end in the same
 * routine and differ only in whether a flag reader is passed. The agent step has to stay last
 * because it depends on an install mark that the component pass may raise.
 */
#include <fmt/format.h>

#include "platform/cli/command.hpp"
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

void Options::setCustomRegionAndMaybeWarn() {
  if (Region == "custom") return;
  Logger()->Warn("setting region to custom as a custom image registry and / or chart repository was set");
  Region = "custom";
}

void Options::Postprocess(platform::cli::Command& cmd, std::shared_ptr<log::Logger> commandLogger) {
  logger = std::move(commandLogger);
  // The lambda holds cmd by reference; postprocess calls it without storing it, so cmd need only
  // live as long as this call.
  postprocess(FlagReader([&cmd](std::string_view name) { return cmd.Flags().GetString(name); }));
}

void Options::Postprocess() { postprocess(std::nullopt); }

void Options::postprocess(const std::optional<FlagReader>& readFlag) {
  // ValidRegion compares exactly, so lowercasing first lets "EU" pass as "eu".
  RegionRaw = platform::text::ToLower(RegionRaw);
  if (!ValidRegion(RegionRaw)) {
    Logger()->Warn("given region was not known; defaulting to default region", log::String("givenRegion", RegionRaw),
                   log::String("defaultRegion", std::string(defaultRegion)));
    RegionRaw = defaultRegion;
  }
  Region = RegionRaw;

  // The parse logs nothing itself: a failure is warned about below, after the
  // region warnings.
  auto parsed = Custom.Parse(std::nullopt);

  if (InstallOpenSource && UseFIPSImages) {
    Logger()->Warn("using the open source images and using FIPS images is not supported; disabling open source components");
    InstallOpenSource = false;
  }

  // Only Region changes here: with "eu" and a custom registry, RegionRaw stays "eu" while Region
  // becomes "custom". The raw repository text is tested, so one that failed to parse switches the
  // region too.
  if (Custom.Registry || !Custom.RepositoryRaw.empty()) setCustomRegionAndMaybeWarn();
  if (!parsed) {
    Logger()->Warn("failed to parse custom chart repository; falling back to default repository",
                   log::Err(parsed.error()));
  }

  for (const CatalogueEntry& entry : Catalogue()) postprocessComponent(entry);

  if (ComponentGroup(names::ZelkorKubernetesAgent)->Install) {
    if (readFlag) {
      auto value = (*readFlag)("zcp-region");
      if (!value) {
        Logger()->Warn(fmt::format("failed to fetch value of flag {} which can be used for configuring {}",
                                   Quote("zcp-region"), Quote(names::ZelkorKubernetesAgent.String())));
      }
      // A failed read leaves the region empty. Without a reader, a value already present is kept
      // untouched.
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

  // Customising a component counts as asking for it. The mark is only raised here, never cleared.
  if (group.VersionIsSet || !group.ValuesFiles.empty() || (hasRegistry && !group.Custom.RegistryRaw.empty()) ||
      !group.Custom.RepositoryRaw.empty() || (entry.AlsoRequestedBy && entry.AlsoRequestedBy(*this))) {
    group.Install = true;
  }

  // Comes after the install mark is settled, so a component switched on by a values file also gets
  // its default version.
  if (group.Install && group.Version.empty()) group.Version = entry.DefaultVersion;

  // A per-component source does not change the region.
  if (auto parsed = group.Custom.Parse(name); !parsed) {
    Logger()->Warn(fmt::format("failed to parse custom chart repository for {}; falling back to default repository",
                               name.String()),
                   log::Err(parsed.error()));
  }
}

}  // namespace zelctl::manifestgen
