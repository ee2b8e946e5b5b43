#include "pkg/manifestgen/options.hpp"

#include "pkg/settings/settings.hpp"

namespace zelctl::manifestgen {

namespace cli = platform::cli;
namespace log = platform::log;

ComponentOptions* Options::ComponentGroup(const ComponentName& name) {
  return const_cast<ComponentOptions*>(std::as_const(*this).ComponentGroup(name));
}

const ComponentOptions* Options::ComponentGroup(const ComponentName& name) const {
  const CatalogueEntry* entry = FindCatalogueEntry(name);
  return entry ? &groups_[CatalogueIndex(*entry)] : nullptr;
}

void Options::ConfigureCLIFlags(const platform::context::Context& ctx, cli::FlagSet& flags) {
  // Help lists the generator's flags in the order they are defined here.
  flags.SortFlags = false;
  logger = log::LoggerFromContext(ctx);

  flags.StringVar(&Namespace, "namespace", "zelkor", "Namespace into which all components should be installed");
  flags.StringVar(&RegionRaw, "region", "us",
                  "Region from which images should be pulled. Either 'us', 'eu' or 'custom'. Not to be confused "
                  "with the '--zcp-region' global flag");
  Custom.BindFlags(flags, "", /*withImageRegistry=*/true);
  flags.BoolVar(&EnableDefaultApprover, "default-approver", false,
                "If true, enables the default approver in cert-manager. This prevents approver-policy being "
                "installed, and is not recommended in most cases");
  flags.StringSliceVar(&ImagePullSecretNames, "image-pull-secret-names", {"zelkor-image-pull-secret"},
                       "Comma-separated list of image pull secret names which should be used by all components");
  flags.BoolVar(&InstallOpenSource, "install-open-source", false,
                "Whether to install open source versions of cert-manager, trust-manager and other cert-manager "
                "subprojects. Overridden by custom image registries on a per-component or per-manifest level");
  flags.BoolVar(&IgnoreDependencies, "ignore-dependencies", false,
                "If set, won't add any component which is not explicitly requested. This can lead to failed or "
                "broken installs if dependencies are not already present in the target cluster.");
  flags.StringVar(&CertManagerIstioCSRExtraObjectsFile, "istio-csr-extra-objects-file", "",
                  "Optional path to a file containing YAML resources to install alongside istio-csr. Useful for "
                  "specifying an issuer to create.");
  flags.BoolVar(&AcceptQuilletTOS, "accept-quillet-tos", false,
                "Whether you accept the quillet terms of service: " + std::string(settings::QuilletTermsUrl()));
  flags.BoolVar(&UseFIPSImages, "use-fips-images", false,
                "If set, will use FIPS-compliant images for all components which have them.");
  flags.StringVar(&HAValuesDir, "ha-values-dir", "",
                  "If set, path to a directory to which suggested high-availability values.yaml files should be "
                  "written for each supported component. These files will be automatically included into the "
                  "generated manifest");
  flags.StringVar(&GlobalTolerationsFile, "global-tolerations-file", "",
                  "If set, path to a YAML file containing an array of Kubernetes corev1.Toleration objects which "
                  "should be applied globally to all installed components");
  flags.StringVar(&GlobalAffinitiesFile, "global-affinities-file", "",
                  "If set, path to a YAML file containing a Kubernetes corev1.Affinity object which should be "
                  "applied globally to all installed components");
  flags.StringVar(&GlobalTopologySpreadConstraintsFile, "global-topology-spread-constraints-file", "",
                  "If set, path to a YAML file containing an array of Kubernetes corev1.TopologySpreadConstraint "
                  "objects which should be applied globally to all installed components");

  addComponentFlags(flags);
}

void Options::addComponentFlags(cli::FlagSet& flags) {
  for (const CatalogueEntry& entry : Catalogue()) {
    ComponentOptions& group = groups_[CatalogueIndex(entry)];
    const std::string p = ComponentName(entry.Name).SnakeCaseID();
    const bool hasRegistry = entry.HasImages();

    std::string implied = p + "-version, " + p + "-values-files, " + p + "-custom-chart-repository";
    if (hasRegistry) implied += ", " + p + "-custom-image-registry";
    flags.BoolVar(&group.Install, p, false, "Whether to install " + p + ". Implied by " + implied);

    group.Version = entry.DefaultVersion;
    group.VersionIsSet = false;
    flags.Var(newSettableStringValue(&group.Version, &group.VersionIsSet), p + "-version",
              "Manually specified " + p + " version");

    flags.StringSliceVar(&group.ValuesFiles, p + "-values-files", {},
                         "Comma-separated list of files providing Helm values for " + p +
                             ". These files are relative to the directory from which the Zelkor CLI is run when "
                             "syncing a manifest to a cluster");
    group.Custom.BindFlags(flags, p, hasRegistry);
  }
}

void Options::ConfigureLogger(std::shared_ptr<log::Logger> l) { logger = std::move(l); }

std::shared_ptr<log::Logger> Options::Logger() const { return logger ? logger : log::Default(); }

std::vector<std::map<std::string, std::string>> Options::ImagePullSecretMap() const {
  std::vector<std::map<std::string, std::string>> out;
  out.reserve(ImagePullSecretNames.size());
  for (const std::string& name : ImagePullSecretNames) out.push_back({{"name", name}});
  return out;
}

platform::errors::Result<void> settableStringValue::Set(const std::string& text) {
  *value_ = text;
  *isSet_ = true;
  return {};
}

std::shared_ptr<settableStringValue> newSettableStringValue(std::string* value, bool* isSet) {
  return std::make_shared<settableStringValue>(value, isSet);
}

}  // namespace zelctl::manifestgen
