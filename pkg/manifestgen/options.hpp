#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cli/flags.hpp"
#include "platform/context/context.hpp"
#include "platform/log/log.hpp"
#include "pkg/manifestgen/catalogue.hpp"
#include "pkg/manifestgen/component.hpp"
#include "pkg/manifestgen/component_name.hpp"
#include "pkg/manifestgen/custom_sources.hpp"
#include "pkg/manifestgen/image_registry.hpp"
#include "pkg/manifestgen/repository.hpp"

namespace zelctl::platform::cli {
class Command;
}

namespace zelctl::manifestgen {

// The settings of one component. Every component has the same group; a
// component without images has no registry flag and never fills those fields.
struct ComponentOptions {
  bool Install = false;
  std::string Version;
  // True once the version flag was given on the command line, even as "".
  bool VersionIsSet = false;
  std::vector<std::string> ValuesFiles;
  // The component's own registry and chart repository; its repository entry
  // is named "custom-<component>".
  CustomSources Custom;
};

// Every setting of the manifest generator. Commands bind it to their flags
// with ConfigureCLIFlags (the flags then point into this record, so it must
// not move afterwards) and normalise it once with Postprocess.
struct Options {
  std::string Namespace;
  // "us", "eu" or "custom" after Postprocess.
  manifestgen::Region Region;
  // The image region exactly as given on the command line.
  std::string RegionRaw;
  // The control-plane region; lower case when taken from --zcp-region.
  std::string ZCPRegion;
  // The agent's control-plane address; empty means chosen by region.
  std::string ZCPServerURL;
  // The registry and chart repository of every component without its own;
  // the repository entry is named "custom". Either implies the region "custom".
  CustomSources Custom;
  bool EnableDefaultApprover = false;
  std::vector<std::string> ImagePullSecretNames;
  bool InstallOpenSource = false;
  bool IgnoreDependencies = false;
  bool UseFIPSImages = false;
  std::string HAValuesDir;
  std::string GlobalTolerationsFile;
  std::string GlobalAffinitiesFile;
  std::string GlobalTopologySpreadConstraintsFile;
  // Global flags that belong to one component each.
  std::string CertManagerIstioCSRExtraObjectsFile;
  bool AcceptQuilletTOS = false;

  // The settings of a catalogue component (one group per catalogue row);
  // nullptr for any other name.
  ComponentOptions* ComponentGroup(const ComponentName& name);
  const ComponentOptions* ComponentGroup(const ComponentName& name) const;

  // Binds every generator flag to this record on flags, in help order, and
  // takes the logger of ctx for the generator's warnings.
  void ConfigureCLIFlags(const platform::context::Context& ctx, platform::cli::FlagSet& flags);

  // Replaces the generator's logger (for code that fills Options without flags).
  void ConfigureLogger(std::shared_ptr<platform::log::Logger> logger);

  // The generator's logger; the process default when none was configured.
  std::shared_ptr<platform::log::Logger> Logger() const;

  // ImagePullSecretNames as [{"name": <secret>}, ...], in order.
  std::vector<std::map<std::string, std::string>> ImagePullSecretMap() const;

  // Normalises the record after parsing (region, custom registries and
  // repositories, open source against FIPS, implied installs, default
  // versions). Never fails: problems are logged as warnings and the setting
  // falls back to its default. Under a command, logger (the running
  // command's) becomes the generator's logger and the "zcp-region" flag is
  // read from cmd.
  void Postprocess(platform::cli::Command& cmd, std::shared_ptr<platform::log::Logger> logger);
  // The same for code that fills the record itself: the logger given to
  // ConfigureLogger stays and ZCPRegion is taken as set.
  void Postprocess();

  // The steps of Postprocess, given how to read the "zcp-region" flag of the
  // running command (absent without a command). Exposed for tests.
  using FlagReader = std::function<platform::errors::Result<std::string>(std::string_view name)>;
  void postprocess(const std::optional<FlagReader>& readFlag);

 private:
  void addComponentFlags(platform::cli::FlagSet& flags);
  void postprocessComponent(const CatalogueEntry& entry);
  void setCustomRegionAndMaybeWarn();

  std::shared_ptr<platform::log::Logger> logger;
  // One group per catalogue row, in catalogue order (see ComponentGroup).
  std::vector<ComponentOptions> groups_ = std::vector<ComponentOptions>(Catalogue().size());
};

// True for exactly "eu", "us" and "custom".
bool ValidRegion(std::string_view region);

// A flag value over a text field and an "is set" mark, both owned by Options:
// any Set, even of "", records that the flag was given.
class settableStringValue : public platform::cli::Value {
 public:
  settableStringValue(std::string* value, bool* isSet) : value_(value), isSet_(isSet) {}
  std::string String() const override { return *value_; }
  platform::errors::Result<void> Set(const std::string& text) override;
  std::string Type() const override { return "string"; }

 private:
  std::string* value_;
  bool* isSet_;
};

std::shared_ptr<settableStringValue> newSettableStringValue(std::string* value, bool* isSet);

}  // namespace zelctl::manifestgen
