/*
 * Turns a catalogue row and the options into a complete Component. ConstructComponent fills the
 * shared fields, choosing repository and registry by precedence, and passes the result to the
 * row's constructor, which adds image names, dependencies, scheduling paths and two resolvers.
 * Version checks are settled during construction, while the resolvers run later and read options
 * such as the namespace through a captured pointer, so the Options object must stay alive and in
 * place until generation is done. Problems found while building are stored in InitialisationError
 * for Component::Validate and do not stop the construction.
 */
#include "pkg/manifestgen/components.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pkg/settings/settings.hpp"
#include "pkg/manifestgen/catalogue.hpp"
#include "pkg/manifestgen/versions.hpp"
#include "platform/fs/fs.hpp"

namespace zelctl::manifestgen {

namespace errors = platform::errors;
namespace yaml = platform::yaml;

namespace {

// "a.b.c" as the key path {"a", "b", "c"}.
KeyPath keyPath(std::string_view dotted) {
  // Empty input gives a path with one empty key, not an empty path, so callers have to handle an
  // empty prefix themselves.
  KeyPath path;
  size_t start = 0;
  for (;;) {
    size_t dot = dotted.find('.', start);
    // For the last segment dot is npos, and substr cuts the oversized count at the end of the
    // text. With "a.bc" the second pass starts at 2 and takes "bc".
    path.emplace_back(dotted.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return path;
}

// The image pull secrets of the options as a values document; "" places the
// list at the top level, other prefixes under that key path.
ValuesDocument pullSecretsDocument(const Options& opts, std::string_view prefix) {
  // The result has the shape imagePullSecrets: [{...}, {...}], with one mapping per configured
  // secret. Without secrets the document still carries an empty list.
  yaml::Sequence secrets;
  for (const auto& entry : opts.ImagePullSecretMap()) {
    yaml::Map secret;
    for (const auto& [key, value] : entry) secret.Set(key, value);
    secrets.emplace_back(std::move(secret));
  }
  // The prefix "global" leads to {"global", "imagePullSecrets"}; an empty prefix must start from
  // an empty path, or the list would end up under an empty key.
  KeyPath path = prefix.empty() ? KeyPath{} : keyPath(prefix);
  path.emplace_back("imagePullSecrets");
  return buildMapFromKeys(path, std::move(secrets));
}

// Which kinds of global scheduling settings a chart accepts; tolerations
// are accepted by all of them.
struct SchedulingKinds {
  // Both kinds default to true, so a constructor passes this struct just when its chart accepts
  // less.
  bool affinity = true;
  bool topologySpreadConstraints = true;
};

// The tolerations, affinity and topology spread constraint paths below each
// prefix ("" for the top level), kind by kind.
void setSchedulingPaths(Component& c, const std::vector<std::string_view>& prefixes, SchedulingKinds kinds = {}) {
  // The prefix "webhook" with the key "affinity" gives {"webhook", "affinity"}, and the empty
  // prefix gives {"affinity"} without a leading dot to split on.
  auto under = [](std::string_view prefix, std::string_view key) {
    return keyPath(prefix.empty() ? std::string(key) : std::string(prefix) + "." + std::string(key));
  };
  for (auto prefix : prefixes) c.TolerationPaths.push_back(under(prefix, "tolerations"));
  if (kinds.affinity) {
    for (auto prefix : prefixes) c.AffinityPaths.push_back(under(prefix, "affinity"));
  }
  if (kinds.topologySpreadConstraints) {
    for (auto prefix : prefixes) c.TopologySpreadConstraintPaths.push_back(under(prefix, "topologySpreadConstraints"));
  }
}

// Chart repository: the component's own custom repository, the global one,
// the open-source one when asked for, else the built-in default.
RepositoryRef chooseRepository(const Options& opts, const CatalogueEntry& entry, const ComponentOptions& group) {
  // The first match wins, so a custom repository also overrides InstallOpenSource. Custom settings
  // are copied into a record of their own, which later changes to the options do not reach.
  if (group.Custom.Repository) return std::make_shared<const RepositorySpec>(*group.Custom.Repository);
  if (opts.Custom.Repository) return std::make_shared<const RepositorySpec>(*opts.Custom.Repository);
  if (entry.OpenSourceChartRepository != nullptr && opts.InstallOpenSource) return entry.OpenSourceChartRepository();
  return entry.ChartRepository();
}

// Image registry: the component's own custom registry, the global one, the
// open-source one when asked for, else the component's default registry;
// none for a chart without images.
ImageRegistry chooseRegistry(const Options& opts, const CatalogueEntry& entry, const ComponentOptions& group) {
  // This test must come first: it makes a chart without images ignore custom registries too, and
  // it keeps the last line from calling a null DefaultImageRegistry.
  if (!entry.HasImages()) return ImageRegistry();
  if (group.Custom.Registry) return *group.Custom.Registry;
  if (opts.Custom.Registry) return *opts.Custom.Registry;
  if (entry.OpenSourceImageRegistry != nullptr && opts.InstallOpenSource) return entry.OpenSourceImageRegistry();
  return entry.DefaultImageRegistry(opts);
}

SetValue setValue(std::string name, std::string value) {
  SetValue out;
  out.Name = std::move(name);
  out.Value = std::move(value);
  return out;
}

// The image values, one per image name in ascending order of the value keys.
std::vector<SetValue> imageSetValues(const Component& c) {
  // Joins each image name with the component's registry and project, so both must have their final
  // values by the time the resolver runs. On a private registry, cert-manager-webhook with the
  // project cert-manager becomes the registry followed by /cert-manager/cert-manager-webhook.
  std::vector<SetValue> out;
  for (const std::string& key : sortedMapKeys(c.ImageNameValues)) {
    out.push_back(setValue(key, c.Registry.ImageRef(c.ImageNameValues.at(key), c.HarborProject)));
  }
  return out;
}

// A set-value resolver: the component's fixed set values, then its images.
SetValueResolver withImageSetValues(std::function<std::vector<SetValue>()> fixed) {
  // The images are read from the component passed in at resolve time, not from the one under
  // construction.
  return [fixed = std::move(fixed)](const Component& c) -> errors::Result<std::vector<SetValue>> {
    // An empty function, which is what nullptr turns into, stands for no fixed values and must not
    // be called.
    std::vector<SetValue> out = fixed ? fixed() : std::vector<SetValue>{};
    for (SetValue& image : imageSetValues(c)) out.push_back(std::move(image));
    return out;
  };
}

// A values resolver whose documents cannot fail.
ValueResolver documents(std::function<std::vector<ValuesDocument>()> make) {
  // Adapts a function that returns plain documents to the resolver signature. QuilletComponent,
  // whose values can fail, writes its resolver out instead.
  return [make = std::move(make)](const Component&) -> errors::Result<std::vector<ValuesDocument>> { return make(); };
}

// Returning an empty optional when FIPS is off lets constructors assign the result straight to
// InitialisationError without a branch.
std::optional<errors::Error> fipsNotSupported(const Options& opts, std::string text) {
  if (!opts.UseFIPSImages) return std::nullopt;
  return errors::New(std::move(text));
}

}  // namespace

// Having no file configured is not an error: it gives an empty string, as an empty file does, and
// the istio-csr constructor takes that as nothing to add. A failed read is wrapped with context
// around its cause.
errors::Result<std::string> loadExtraObjects(const Options& opts) {
  if (opts.CertManagerIstioCSRExtraObjectsFile.empty()) return std::string();
  auto content = platform::fs::ReadFile(opts.CertManagerIstioCSRExtraObjectsFile);
  if (!content) {
    return errors::Unexpected(
        errors::Errorf(content.error(), "failed to read extra objects file: {}", content.error().Text()));
  }
  return std::move(*content);
}

// ---- the constructors: what each component adds to the shared fields ----

Component ApproverPolicyPlusComponent(Options& options, Component c) {
  c.ImageNameValues = {{"cert-manager-approver-policy.image.repository",
                        options.UseFIPSImages ? "approver-policy-plus-fips" : "approver-policy-plus"}};
  c.HarborProject = "zelkor-approver-policy";
  c.MinVersion = "v0.7.0";
  c.DefaultApproverIntolerant = true;
  c.Needs = {names::CertManager, names::ZelkorConnection};
  // The two approver policy components name each other here, so the conflict is declared from both
  // sides.
  c.Conflicts = {names::CertManagerApproverPolicy};
  // Charts before 0.14.0 keep the scheduling settings under app.webhook.
  if (VersionLessThan(c.Version, "0.14.0")) {
    setSchedulingPaths(c, {"cert-manager-approver-policy.app.webhook"});
  } else {
    setSchedulingPaths(c, {"cert-manager-approver-policy"});
  }

  c.Values = documents([opts = &options] {
    // Helm replaces lists as a whole instead of merging them, so the empty approveSignerNames list
    // overrides whatever names the chart has by default.
    return std::vector<ValuesDocument>{
        pullSecretsDocument(*opts, "cert-manager-approver-policy"),
        buildMapFromKeys(keyPath("cert-manager-approver-policy.app.approveSignerNames"), yaml::Sequence{}),
    };
  });
  // The connection is a component of its own, listed in Needs above, so the chart is told not to
  // include it.
  c.SetValues = withImageSetValues([] { return std::vector<SetValue>{setValue("zelkorConnection.include", "false")}; });
  return c;
}

Component CertManagerComponent(Options& options, Component c) {
  c.HarborProject = "cert-manager";

  // cert-manager-ctl was renamed startupapicheck in 1.14.
  std::string startupapicheck =
      VersionLessThan(c.Version, "1.14.0-alpha.0") ? "cert-manager-ctl" : "cert-manager-startupapicheck";
  // One suffix serves all five images. With FIPS on, version 1.13.0 gives cert-manager-ctl-fips
  // and 1.15.3 gives cert-manager-startupapicheck-fips.
  const std::string suffix = options.UseFIPSImages ? "-fips" : "";
  c.ImageNameValues = {
      {"image.repository", "cert-manager-controller" + suffix},
      {"acmesolver.image.repository", "cert-manager-acmesolver" + suffix},
      {"webhook.image.repository", "cert-manager-webhook" + suffix},
      {"cainjector.image.repository", "cert-manager-cainjector" + suffix},
      {"startupapicheck.image.repository", startupapicheck + suffix},
  };
  // Four prefixes times three kinds make twelve paths; the empty prefix stands for the settings at
  // the top level of the chart.
  setSchedulingPaths(c, {"", "webhook", "cainjector", "startupapicheck"});

  // Before 1.15 the chart had no switch for the approver, and CRDs were
  // installed by a differently named value.
  const bool before115 = VersionLessThan(c.Version, "v1.15.0");
  c.Values = [opts = &options, before115](const Component&) -> errors::Result<std::vector<ValuesDocument>> {
    std::vector<ValuesDocument> docs{pullSecretsDocument(*opts, "global")};
    // With the default approver, 1.15 and later get an empty approveSignerNames list, while older
    // versions get a warning and no extra document. Without it, 1.15 and later set
    // disableAutoApproval and older versions switch the approver off by a controller argument.
    if (opts->EnableDefaultApprover) {
      if (before115) {
        // Logged when the values are resolved, so building the component alone prints nothing.
        opts->Logger()->Warn(
            "The default approver is being used, but will only approve the core cert-manager signer names. "
            "To approve all signer names, please use cert-manager v1.15.0 or higher.");
      } else {
        docs.emplace_back(yaml::Map{{"approveSignerNames", yaml::Sequence{}}});
      }
    } else if (before115) {
      // The star keeps the controllers that are on by default, and the leading minus takes the
      // approver out of them.
      docs.emplace_back(yaml::Map{{"extraArgs", yaml::Sequence{"--controllers=*,-certificaterequests-approver"}}});
    } else {
      docs.emplace_back(yaml::Map{{"disableAutoApproval", true}});
    }
    return docs;
  };
  c.SetValues = withImageSetValues([opts = &options, before115] {
    return std::vector<SetValue>{
        setValue(before115 ? "installCRDs" : "crds.enabled", "true"),
        setValue("global.leaderElection.namespace", opts->Namespace),
    };
  });
  return c;
}

Component CertManagerApproverPolicyComponent(Options& options, Component c) {
  // Construction goes on after this error, and the remaining fields are filled as usual; the error
  // comes out when Validate is called.
  c.InitialisationError = fipsNotSupported(options,
                                           "FIPS images are not supported for cert-manager-approver-policy, please "
                                           "use approver-policy-plus instead");
  c.ImageNameValues = {{"image.repository", "cert-manager-approver-policy"}};
  c.HarborProject = "cert-manager-approver-policy";
  c.DefaultApproverIntolerant = true;
  c.Needs = {names::CertManager};
  c.Conflicts = {names::ApproverPolicyPlus};
  // The scheduling settings of this chart move from app.webhook to the top level at 0.13.0, while
  // approver-policy-plus makes the same move at 0.14.0.
  if (VersionLessThan(c.Version, "0.13.0")) {
    setSchedulingPaths(c, {"app.webhook"});
  } else {
    setSchedulingPaths(c, {""});
  }

  c.Values = documents([opts = &options] {
    return std::vector<ValuesDocument>{
        pullSecretsDocument(*opts, ""),
        buildMapFromKeys(keyPath("app.approveSignerNames"), yaml::Sequence{}),
    };
  });
  // There are no fixed values, so the resolver yields the image value alone.
  c.SetValues = withImageSetValues(nullptr);
  return c;
}

Component CertManagerCSIDriverComponent(Options& options, Component c) {
  c.HarborProject = "csi-driver";
  // FIPS is tested before open source, so with both options set the FIPS names win and the sidecar
  // images are named as well.
  if (options.UseFIPSImages) {
    // Older drivers crash with FIPS images; the images are still named so
    // the manifest shows what was asked for.
    if (VersionLessThan(c.Version, "v0.7.0")) {
      c.InitialisationError =
          errors::New("csi-driver only supports FIPS images from v0.7.0+ due to a bug with FIPS in older versions");
    }
    c.ImageNameValues = {
        {"image.repository", "csi-driver-fips"},
        {"nodeDriverRegistrarImage.repository", "csi-node-driver-registrar-fips"},
        {"livenessProbeImage.repository", "livenessprobe-fips"},
    };
  } else if (options.InstallOpenSource) {
    // The open-source chart's own defaults name the sidecar images.
    c.ImageNameValues = {{"image.repository", "cert-manager-csi-driver"}};
  } else {
    c.ImageNameValues = {
        {"image.repository", "cert-manager-csi-driver"},
        {"nodeDriverRegistrarImage.repository", "csi-node-driver-registrar"},
        {"livenessProbeImage.repository", "livenessprobe"},
    };
  }
  c.Needs = {names::CertManager};
  // Topology spread constraints are switched off for this chart, so its list of those paths stays
  // empty.
  setSchedulingPaths(c, {""}, {.affinity = true, .topologySpreadConstraints = false});

  c.Values = documents([opts = &options] { return std::vector<ValuesDocument>{pullSecretsDocument(*opts, "")}; });
  c.SetValues = withImageSetValues(nullptr);
  return c;
}

Component CertManagerCSIDriverSPIFFEComponent(Options& options, Component c) {
  c.HarborProject = "csi-driver-spiffe";
  // Going through InitialisationError instead of MinVersion lets the message give the reason. A
  // pre-release such as v0.6.0-rc.1 sorts before v0.6.0 and is refused too.
  if (VersionLessThan(c.Version, "v0.6.0")) {
    c.InitialisationError =
        errors::New("csi-driver-spiffe version must be v0.6.0 or higher - runtime configuration support is required");
  }
  if (options.UseFIPSImages) {
    c.ImageNameValues = {
        {"image.repository.driver", "csi-driver-spiffe-fips"},
        {"image.repository.approver", "csi-driver-spiffe-approver-fips"},
        {"app.driver.nodeDriverRegistrarImage.repository", "csi-node-driver-registrar-fips"},
        {"app.driver.livenessProbeImage.repository", "livenessprobe-fips"},
    };
  } else if (options.InstallOpenSource) {
    // The two sidecar images are left out here, as in CertManagerCSIDriverComponent, so the
    // chart's own defaults for them stay in force.
    c.ImageNameValues = {
        {"image.repository.driver", "cert-manager-csi-driver-spiffe"},
        {"image.repository.approver", "cert-manager-csi-driver-spiffe-approver"},
    };
  } else {
    c.ImageNameValues = {
        {"image.repository.driver", "cert-manager-csi-driver-spiffe"},
        {"image.repository.approver", "cert-manager-csi-driver-spiffe-approver"},
        {"app.driver.nodeDriverRegistrarImage.repository", "csi-node-driver-registrar"},
        {"app.driver.livenessProbeImage.repository", "livenessprobe"},
    };
  }
  c.DefaultApproverIntolerant = true;
  c.Needs = {names::CertManager};
  setSchedulingPaths(c, {""});

  c.Values = documents([opts = &options] {
    return std::vector<ValuesDocument>{
        pullSecretsDocument(*opts, ""),
        buildMapFromKeys(keyPath("app.issuer"), yaml::Map{{"name", ""}, {"kind", ""}, {"group", ""}}),
    };
  });
  // Issuance is configured at run time through the ConfigMap named here, which is what the version
  // check above requires support for.
  c.SetValues = withImageSetValues([] {
    return std::vector<SetValue>{
        setValue("app.runtimeIssuanceConfigMap", "csi-driver-spiffe-ca"),
        setValue("app.trustDomain", std::string(csiDriverSPIFFETrustDomainTemplate)),
    };
  });
  return c;
}

Component CertManagerIstioCSRComponent(Options& options, Component c) {
  c.HarborProject = "istio-csr";
  c.ImageNameValues = {{"image.repository", options.UseFIPSImages ? "istio-csr-fips" : "cert-manager-istio-csr"}};

  // From 0.12 the chart takes its issuer from runtime configuration only and
  // can install extra objects; older charts can do neither.
  const bool before012 = VersionLessThan(c.Version, "v0.12.0-alpha.0");
  // Problems are collected instead of stopping at the first, so the user sees them together:
  // v0.10.0 with an extra objects file yields both the version error and the extraObjects error.
  std::vector<errors::Error> problems;
  if (VersionLessThan(c.Version, "v0.11.0-alpha.0")) {
    problems.push_back(
        errors::New("istio-csr version must be v0.11.0 or higher - pure runtime configuration support is required"));
  }
  std::string extraObjects;
  if (before012) {
    // The file is not opened for these versions; naming one is already the error.
    if (!options.CertManagerIstioCSRExtraObjectsFile.empty()) {
      problems.push_back(errors::New("cannot use istio-csr extraObjects before v0.12.0"));
    }
  } else if (auto loaded = loadExtraObjects(options)) {
    extraObjects = std::move(*loaded);
  } else {
    // The loaded result is still in scope in this branch and holds the read error.
    problems.push_back(loaded.error());
  }
  // A single problem is stored as it is, and joining is kept for two or more.
  if (problems.size() == 1) c.InitialisationError = problems.front();
  if (problems.size() > 1) c.InitialisationError = errors::Join(problems);

  c.Needs = {names::CertManager};
  // Extra objects usually name resources of other charts (an issuer), so
  // they are installed once everything else is in place.
  if (!extraObjects.empty()) c.Needs.push_back(names::InstallLast);
  setSchedulingPaths(c, {""});

  // The text of the extra objects is fixed at construction and captured by value, whereas the
  // namespace is read through the pointer at resolve time.
  c.Values = documents([opts = &options, before012, extraObjects] {
    yaml::Map issuer = before012 ? yaml::Map{{"name", ""}, {"kind", ""}, {"group", ""}} : yaml::Map{{"enabled", false}};
    // In the namespace "cert-manager" this gives cert-manager-istio-csr.cert-manager.svc, the
    // in-cluster DNS name of a service.
    yaml::Map tls{{"certificateDNSNames", yaml::Sequence{"cert-manager-istio-csr." + opts->Namespace + ".svc"}}};
    yaml::Map certmanager{{"issuer", issuer}};
    std::vector<ValuesDocument> docs{
        pullSecretsDocument(*opts, ""),
        yaml::Map{{"app", yaml::Map{{"certmanager", certmanager}, {"tls", tls}}}},
    };
    // The whole file becomes one list element of text; it is not parsed here, so a YAML mistake in
    // it goes unnoticed at this point.
    if (!extraObjects.empty()) docs.emplace_back(yaml::Map{{"extraObjects", yaml::Sequence{extraObjects}}});
    return docs;
  });
  // The ConfigMap name stays the same across versions, but the key that carries it changes at
  // 0.12.
  c.SetValues = withImageSetValues([before012] {
    return std::vector<SetValue>{
        setValue(before012 ? "app.runtimeIssuanceConfigMap" : "app.runtimeConfiguration.name", "istio-csr-ca"),
        setValue("app.tls.trustDomain", std::string(istioCSRTrustDomainTemplate)),
        setValue("app.tls.istiodCertificateEnable", "dynamic"),
    };
  });
  return c;
}

Component TrustManagerComponent(Options& options, Component c) {
  c.HarborProject = "trust-manager";
  c.ImageNameValues = {
      {"image.repository", options.UseFIPSImages ? "trust-manager-fips" : "trust-manager"},
      // The package image holds only data, so it has no FIPS variant.
      {"defaultPackageImage.repository", "cert-manager-package-debian"},
  };
  c.MinVersion = "v0.6.0";
  c.Needs = {names::CertManager};
  // trust-manager's webhook certificate needs an approver when cert-manager
  // no longer approves requests itself.
  if (!options.EnableDefaultApprover) c.Needs.push_back(names::AnyApprover);
  setSchedulingPaths(c, {""});

  c.Values = documents([opts = &options] { return std::vector<ValuesDocument>{pullSecretsDocument(*opts, "")}; });
  c.SetValues = withImageSetValues([opts = &options] {
    std::vector<SetValue> out{setValue("app.trust.namespace", opts->Namespace)};
    // Goes together with the AnyApprover need added above under the same option. That need is
    // decided at construction and this value at resolve time, so the option must not change in
    // between, or the two would disagree.
    if (!opts->EnableDefaultApprover) {
      out.push_back(setValue("app.webhook.tls.approverPolicy.enabled", "true"));
      out.push_back(setValue("app.webhook.tls.approverPolicy.certManagerNamespace", opts->Namespace));
    }
    return out;
  });
  return c;
}

Component ZelkorConnectionComponent(Options& /*options*/, Component c) {
  // The chart has no images: nothing to resolve.
  c.Values = documents([] { return std::vector<ValuesDocument>{}; });
  c.SetValues = [](const Component&) -> errors::Result<std::vector<SetValue>> { return std::vector<SetValue>{}; };
  return c;
}

Component ZelkorEnhancedIssuerComponent(Options& options, Component c) {
  c.HarborProject = "zelkor-issuer";
  c.ImageNameValues = {{"zelkorEnhancedIssuer.manager.image.repository",
                        options.UseFIPSImages ? "zelkor-enhanced-issuer-fips" : "zelkor-enhanced-issuer"}};
  c.Needs = {names::CertManager, names::ZelkorConnection};
  // Affinity and spread constraints became configurable in 0.13.3.
  const bool scheduling = !VersionLessThan(c.Version, "0.13.3");
  // For v0.13.2 scheduling is false and the single path set is zelkorEnhancedIssuer.tolerations,
  // because tolerations are added whatever the flags say.
  setSchedulingPaths(c, {"zelkorEnhancedIssuer"}, {.affinity = scheduling, .topologySpreadConstraints = scheduling});

  c.Values = documents([opts = &options] { return std::vector<ValuesDocument>{pullSecretsDocument(*opts, "global")}; });
  c.SetValues = withImageSetValues([] { return std::vector<SetValue>{setValue("zelkorConnection.include", "false")}; });
  return c;
}

Component ZelkorKubernetesAgentComponent(Options& options, Component c) {
  c.InitialisationError = fipsNotSupported(options, "FIPS images are not supported for zelkor-agent");
  c.ImageNameValues = {{"image.repository", "zelkor-agent"}};
  c.HarborProject = "zelkor-agent";
  c.Needs = {names::ZelkorConnection};
  setSchedulingPaths(c, {""});

  std::string server;
  // An explicit URL wins. Otherwise "eu" in either region option selects the EU endpoint, and
  // other values, unknown ones included, fall back to the US one. The choice is made now and
  // captured by value.
  if (!options.ZCPServerURL.empty()) {
    server = options.ZCPServerURL;
  } else if (options.Region == "eu" || options.ZCPRegion == "eu") {
    server = settings::ApiUrlEU();
  } else {
    server = settings::ApiUrlUS();
  }

  c.Values = documents([opts = &options] { return std::vector<ValuesDocument>{pullSecretsDocument(*opts, "")}; });
  c.SetValues = withImageSetValues([server] {
    return std::vector<SetValue>{
        setValue("config.clientId", std::string(agentClientIDTemplate)),
        setValue("config.server", server),
    };
  });
  return c;
}

Component QuilletComponent(Options& options, Component c) {
  c.InitialisationError = fipsNotSupported(options, "FIPS images are not supported for Quillet");
  // HarborProject stays empty for this component, so the image reference is the registry followed
  // directly by /quillet.
  c.ImageNameValues = {{"deployment.image", "quillet"}};
  c.Needs = {names::CertManager};
  // The same rule as for trust-manager: when cert-manager does not approve requests itself, an
  // approver has to come before this release.
  if (!options.EnableDefaultApprover) c.Needs.push_back(names::AnyApprover);
  setSchedulingPaths(c, {"deployment"});

  c.Values = [opts = &options](const Component&) -> errors::Result<std::vector<ValuesDocument>> {
    // Validate knows nothing about the terms, so a component built without accepting them fails
    // here, when its values are resolved.
    if (!opts->AcceptQuilletTOS) return errors::Unexpected("must accept quillet TOS to install quillet");
    return std::vector<ValuesDocument>{pullSecretsDocument(*opts, "deployment")};
  };
  // The acceptTerms value is a constant, since the option itself is tested by the values resolver
  // above. The approver subject follows whoever approves requests: cert-manager with the default
  // approver, cert-manager-approver-policy without it.
  c.SetValues = withImageSetValues([opts = &options] {
    return std::vector<SetValue>{
        setValue("acceptTerms", "true"),
        setValue("deployment.zelkorClientID", std::string(quilletClientIDTemplate)),
        setValue("deployment.zelkorCredentialsSecretName", "zelkor-credentials"),
        setValue("deployment.mlock", "false"),
        setValue("crd.approver.subject.namespace", opts->Namespace),
        setValue("crd.approver.subject.name",
                 opts->EnableDefaultApprover ? "cert-manager" : "cert-manager-approver-policy"),
    };
  });
  return c;
}

Component AWSPrivateCAIssuerComponent(Options& options, Component c) {
  c.InitialisationError = fipsNotSupported(options, "FIPS images are not supported for AWS Private CA Issuer");
  // No HarborProject is set here either, so the image name follows the registry without a project
  // segment.
  c.ImageNameValues = {{"image.repository", "cert-manager-aws-privateca-issuer"}};
  c.Needs = {names::CertManager};
  setSchedulingPaths(c, {""});

  c.Values = documents([opts = &options] { return std::vector<ValuesDocument>{pullSecretsDocument(*opts, "")}; });
  c.SetValues = withImageSetValues(nullptr);
  return c;
}

Component OpenshiftRoutesComponent(Options& options, Component c) {
  // Charts in the open-source OCI repository are tagged without the "v";
  // the options change too, so later readers see the version installed.
  std::string& version = options.ComponentGroup(c.Name)->Version;
  // The reference points into the options, so erasing one character turns v0.6.0 into 0.6.0 for
  // later readers too. Testing for the "v" makes a second construction from the same options
  // harmless, as it finds nothing left to strip.
  if (c.Repo == CertManagerGitHubOCIRepository() && version.starts_with('v')) {
    version.erase(0, 1);
    // The component got its copy of the version before the change, so it has to be updated as
    // well.
    c.Version = version;
  }
  c.HarborProject = "openshift-routes";
  c.ImageNameValues = {
      {"image.repository", options.UseFIPSImages ? "openshift-routes-fips" : "cert-manager-openshift-routes"}};
  c.Needs = {names::CertManager};
  setSchedulingPaths(c, {""}, {.affinity = true, .topologySpreadConstraints = false});

  c.Values = documents([opts = &options] { return std::vector<ValuesDocument>{pullSecretsDocument(*opts, "")}; });
  c.SetValues = withImageSetValues(nullptr);
  return c;
}

// Expects the options to hold a group for the name of the row, since the pointer returned by
// ComponentGroup is dereferenced at once. The group should already carry a version, which is
// copied as it stands without falling back to the row's default.
Component ConstructComponent(Options& opts, const CatalogueEntry& entry) {
  const ComponentOptions& group = *opts.ComponentGroup(entry.Name);
  Component c;
  c.Name = entry.Name;
  c.Chart = entry.Name;
  c.Version = group.Version;
  c.ValuesFiles = group.ValuesFiles;
  c.Repo = chooseRepository(opts, entry, group);
  c.Registry = chooseRegistry(opts, entry, group);
  // The shared fields must be complete before this call: constructors compare c.Version with their
  // bounds, and OpenshiftRoutesComponent also looks at c.Repo.
  return entry.Construct(opts, std::move(c));
}

}  // namespace zelctl::manifestgen
