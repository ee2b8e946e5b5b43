#include <gtest/gtest.h>

#include <mutex>

#include "platform/log/log.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/cli/cli.hpp"
#include "pkg/manifestgen/options.hpp"
#include "pkg/manifestgen/versions.hpp"

namespace zelctl::manifestgen {
namespace {

namespace cli = platform::cli;
namespace log = platform::log;

// Keeps every record it is given, with its attributes as texts.
class RecordingHandler : public log::Handler {
 public:
  struct Entry {
    log::Level level;
    std::string message;
    std::map<std::string, std::string> attrs;
    std::vector<std::string> keys;  // in the order given
  };

  bool Enabled(log::Level) const override { return true; }
  void Handle(const log::Record& r) override {
    Entry e{r.level, r.message, {}, {}};
    for (const log::Attr& a : r.attrs) {
      e.keys.push_back(a.key);
      switch (a.value.kind()) {
        case log::Kind::String: e.attrs[a.key] = a.value.AsString(); break;
        case log::Kind::Error: e.attrs[a.key] = a.value.AsError().Text(); break;
        default: e.attrs[a.key] = "<other>"; break;
      }
    }
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(e));
  }
  std::shared_ptr<log::Handler> WithAttrs(std::vector<log::Attr>) const override { return nullptr; }
  std::shared_ptr<log::Handler> WithGroup(std::string) const override { return nullptr; }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Entry& e : entries()) out.push_back(e.message);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// A root with the global --zcp-region flag and a `generate` command whose
// flags are bound to an Options record and post-processed before it runs,
// the way the component commands do it.
struct Generate {
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<cli::Command> root = std::make_shared<cli::Command>();
  std::shared_ptr<cli::Command> cmd = std::make_shared<cli::Command>();
  Options opts;
  bool ran = false;
  std::ostringstream out;
  std::ostringstream err;
  platform::context::Context ctx;

  explicit Generate(bool withZCPRegionFlag = true) {
    ctx = log::ContextWithLogger(platform::context::Background(), log::New(handler));
    root->Use = "zelctl";
    if (withZCPRegionFlag) {
      static std::string zcpRegion;
      root->PersistentFlags().StringVar(&zcpRegion, "zcp-region", "US", "The region of Zelkor Control Plane.");
    }
    cmd->Use = "generate";
    opts.ConfigureCLIFlags(ctx, cmd->Flags());
    cmd->PreRunE = [this](cli::Command& self, const std::vector<std::string>&) -> platform::errors::Result<void> {
      opts.Postprocess(self, log::LoggerFromContext(ctx));
      return {};
    };
    cmd->RunE = [this](cli::Command&, const std::vector<std::string>&) -> platform::errors::Result<void> {
      ran = true;
      return {};
    };
    root->AddCommand(cmd);
  }

  cli::ExecuteOutcome run(const std::vector<std::string>& args) {
    std::vector<std::string> all{"generate"};
    all.insert(all.end(), args.begin(), args.end());
    return root->Execute(std::any(ctx), all, out, err);
  }

  // Runs and expects success.
  Options& parse(std::vector<std::string> args) {
    auto outcome = run(std::move(args));
    EXPECT_TRUE(outcome.Status.has_value()) << outcome.Status.error().Text();
    EXPECT_TRUE(ran);
    return opts;
  }
};

std::vector<std::string> installed(const Options& opts) {
  std::vector<std::string> out;
  for (const ComponentName& n : AllComponents()) {
    if (opts.ComponentGroup(n)->Install) out.push_back(n.String());
  }
  return out;
}

TEST(ComponentGroupTest, OneSeparateGroupPerCatalogueName) {
  Options o;
  for (const ComponentName& n : AllComponents()) {
    ASSERT_NE(o.ComponentGroup(n), nullptr) << n.String();
    o.ComponentGroup(n)->Version = n.String();
  }
  // Each name has its own group: no write landed in another's.
  for (const ComponentName& n : AllComponents()) EXPECT_EQ(o.ComponentGroup(n)->Version, n.String());
  for (const ComponentName& n : {names::AnyApprover, names::Invalid, names::InstallLast, ComponentName("nope")}) {
    EXPECT_EQ(o.ComponentGroup(n), nullptr) << n.String();
    EXPECT_EQ(std::as_const(o).ComponentGroup(n), nullptr) << n.String();
  }
  // A copy has groups of its own.
  Options copy = o;
  copy.ComponentGroup(names::CertManager)->Version = "changed";
  EXPECT_EQ(o.ComponentGroup(names::CertManager)->Version, "cert-manager");
}

TEST(FlagsTest, DefaultsAfterConfigure) {
  Generate g;
  Options& o = g.parse({});
  EXPECT_EQ(o.Namespace, "zelkor");
  EXPECT_EQ(o.RegionRaw, "us");
  EXPECT_EQ(o.Region, "us");
  EXPECT_EQ(o.ImagePullSecretNames, std::vector<std::string>{"zelkor-image-pull-secret"});
  EXPECT_TRUE(installed(o).empty());
  for (const ComponentName& n : AllComponents()) {
    EXPECT_EQ(o.ComponentGroup(n)->Version, DefaultVersions().at(n)) << n.String();
    EXPECT_FALSE(o.ComponentGroup(n)->VersionIsSet);
  }
  EXPECT_TRUE(g.handler->entries().empty());
}

TEST(FlagsTest, VersionFlagGivenEmptyRequestsTheDefaultVersion) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--cert-manager-version="},
           {"--cert-manager-version", ""},
       }) {
    Generate g;
    Options& o = g.parse(args);
    EXPECT_TRUE(o.ComponentGroup(names::CertManager)->VersionIsSet);
    EXPECT_TRUE(o.ComponentGroup(names::CertManager)->Install);
    EXPECT_EQ(o.ComponentGroup(names::CertManager)->Version, "v1.15.3");
    EXPECT_EQ(installed(o), std::vector<std::string>{"cert-manager"});
  }
}

TEST(FlagsTest, ExplicitVersionEvenTheDefaultRequestsTheComponent) {
  Generate g;
  Options& o = g.parse({"--trust-manager-version", "v0.12.0", "--csi-driver-version=v0.9.0"});
  EXPECT_EQ(installed(o), (std::vector<std::string>{"cert-manager-csi-driver", "trust-manager"}));
  EXPECT_EQ(o.ComponentGroup(names::CertManagerCSIDriver)->Version, "v0.9.0");
  EXPECT_EQ(o.ComponentGroup(names::TrustManager)->Version, "v0.12.0");
}

TEST(FlagsTest, ImagePullSecretNames) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
    std::vector<std::map<std::string, std::string>> secretMap;
  };
  for (const Case& c : std::vector<Case>{
           {{"--image-pull-secret-names", "x", "--image-pull-secret-names", "y,z"},
            {"x", "y", "z"},
            {{{"name", "x"}}, {{"name", "y"}}, {{"name", "z"}}}},
           {{"--image-pull-secret-names", ""}, {}, {}},
           {{}, {"zelkor-image-pull-secret"}, {{{"name", "zelkor-image-pull-secret"}}}},
       }) {
    Generate g;
    Options& o = g.parse(c.args);
    EXPECT_EQ(o.ImagePullSecretNames, c.want);
    EXPECT_EQ(o.ImagePullSecretMap(), c.secretMap);
  }
}

TEST(FlagsTest, QuilletConsentAloneRequestsQuillet) {
  Generate g;
  Options& o = g.parse({"--accept-quillet-tos"});
  EXPECT_TRUE(o.AcceptQuilletTOS);
  EXPECT_EQ(installed(o), std::vector<std::string>{"quillet"});
  EXPECT_EQ(o.ComponentGroup(names::Quillet)->Version, "v1.5.0");
}

TEST(FlagsTest, ValuesFilesAndRegistriesRequestComponents) {
  Generate g;
  Options& o = g.parse({"--approver-policy-values-files", "a.yaml,b.yaml", "--openshift-routes-custom-image-registry",
                        "mirror.example.com/", "--zelkor-connection-custom-chart-repository",
                        "oci://charts.example.com/zelkor"});
  EXPECT_EQ(installed(o), (std::vector<std::string>{"cert-manager-approver-policy", "zelkor-connection",
                                                    "openshift-routes"}));
  EXPECT_EQ(o.ComponentGroup(names::CertManagerApproverPolicy)->ValuesFiles,
            (std::vector<std::string>{"a.yaml", "b.yaml"}));
  EXPECT_EQ(o.ComponentGroup(names::OpenshiftRoutes)->Custom.Registry,
            std::optional<ImageRegistry>("mirror.example.com"));
  ASSERT_TRUE(o.ComponentGroup(names::ZelkorConnection)->Custom.Repository.has_value());
  EXPECT_EQ(o.ComponentGroup(names::ZelkorConnection)->Custom.Repository->name, "custom-zelkor-connection");
  // Per-component overrides do not change the region.
  EXPECT_EQ(o.Region, "us");
  EXPECT_TRUE(g.handler->entries().empty());
}

TEST(FlagsTest, ZelkorConnectionHasNoImageRegistryFlag) {
  Generate g;
  auto outcome = g.run({"--zelkor-connection-custom-image-registry", "x"});
  ASSERT_FALSE(outcome.Status.has_value());
  EXPECT_NE(outcome.Status.error().Text().find("unknown flag: --zelkor-connection-custom-image-registry"),
            std::string::npos)
      << outcome.Status.error().Text();
  EXPECT_FALSE(g.ran);
}

TEST(FlagsTest, FlagsAreListedInDefinitionOrder) {
  Generate g;
  std::vector<std::string> names;
  g.cmd->Flags().VisitAll([&](cli::Flag& f) { names.push_back(f.Name); });
  std::vector<std::string> want{"namespace",
                                "region",
                                "custom-image-registry",
                                "custom-chart-repository",
                                "custom-chart-repository-username",
                                "custom-chart-repository-password",
                                "custom-chart-repository-config",
                                "custom-chart-repository-ca",
                                "default-approver",
                                "image-pull-secret-names",
                                "install-open-source",
                                "ignore-dependencies",
                                "istio-csr-extra-objects-file",
                                "accept-quillet-tos",
                                "use-fips-images",
                                "ha-values-dir",
                                "global-tolerations-file",
                                "global-affinities-file",
                                "global-topology-spread-constraints-file"};
  // Then one family per component, in catalogue order; a chart without
  // images has no registry flag.
  for (const CatalogueEntry& entry : Catalogue()) {
    const std::string p = ComponentName(entry.Name).SnakeCaseID();
    for (std::string_view suffix :
         {"", "-version", "-values-files", "-custom-image-registry", "-custom-chart-repository",
          "-custom-chart-repository-username", "-custom-chart-repository-password", "-custom-chart-repository-config",
          "-custom-chart-repository-ca"}) {
      if (suffix == "-custom-image-registry" && !entry.HasImages()) continue;
      want.push_back(p + std::string(suffix));
    }
  }
  EXPECT_EQ(names, want);

  const std::string help = g.cmd->HelpText();
  EXPECT_LT(help.find("--namespace"), help.find("--region"));
  EXPECT_LT(help.find("--global-topology-spread-constraints-file"), help.find("--approver-policy-plus "));
  EXPECT_LT(help.find("--approver-policy-plus "), help.find("--cert-manager "));
}

TEST(FlagsTest, HelpTexts) {
  Generate g;
  auto usage = [&](std::string_view name) { return g.cmd->Flags().Lookup(name)->Usage; };
  EXPECT_EQ(usage("cert-manager"),
            "Whether to install cert-manager. Implied by cert-manager-version, cert-manager-values-files, "
            "cert-manager-custom-chart-repository, cert-manager-custom-image-registry");
  EXPECT_EQ(usage("zelkor-connection"),
            "Whether to install zelkor-connection. Implied by zelkor-connection-version, "
            "zelkor-connection-values-files, zelkor-connection-custom-chart-repository");
  EXPECT_EQ(usage("istio-csr-custom-chart-repository"),
            "Custom OCI registry or Helm repository for istio-csr charts. Overrides open source and Zelkor plus "
            "images. Must be a URL including a scheme");
  EXPECT_EQ(usage("csi-driver-version"), "Manually specified csi-driver version");
  EXPECT_EQ(usage("accept-quillet-tos"),
            "Whether you accept the quillet terms of service: " + std::string(settings::QuilletTermsUrl()));
  cli::Flag* version = g.cmd->Flags().Lookup("cert-manager-version");
  EXPECT_EQ(version->DefValue, "v1.15.3");
  EXPECT_EQ(version->Value->Type(), "string");
}

TEST(PostprocessTest, UnknownRegionFallsBackToUS) {
  Generate g;
  Options& o = g.parse({"--region", "Mars"});
  EXPECT_EQ(o.RegionRaw, "us");
  EXPECT_EQ(o.Region, "us");
  auto entries = g.handler->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, log::LevelWarn);
  EXPECT_EQ(entries[0].message, "given region was not known; defaulting to default region");
  EXPECT_EQ(entries[0].attrs,
            (std::map<std::string, std::string>{{"givenRegion", "mars"}, {"defaultRegion", "us"}}));
  EXPECT_EQ(entries[0].keys, (std::vector<std::string>{"givenRegion", "defaultRegion"}));
}

TEST(PostprocessTest, RegionInAnyCase) {
  Generate g;
  Options& o = g.parse({"--region", "EU"});
  EXPECT_EQ(o.Region, "eu");
  EXPECT_TRUE(g.handler->entries().empty());
}

TEST(PostprocessTest, ChartRepositoryWithUnknownScheme) {
  Generate g;
  Options& o = g.parse({"--custom-chart-repository", "localhost:5000/c"});
  EXPECT_FALSE(o.Custom.Repository.has_value());
  EXPECT_EQ(o.Region, "custom");
  auto entries = g.handler->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "setting region to custom as a custom image registry and / or chart repository was set");
  EXPECT_EQ(entries[1].message, "failed to parse custom chart repository; falling back to default repository");
  EXPECT_EQ(entries[1].attrs.at("error"),
            "unknown scheme \"localhost\" given for custom default chart repository; supported schemes are "
            "http, https, oci");
}

TEST(PostprocessTest, ChartRepositoryWithoutScheme) {
  Generate g;
  Options& o = g.parse({"--custom-chart-repository", "charts.example.com/x"});
  EXPECT_FALSE(o.Custom.Repository.has_value());
  EXPECT_EQ(o.Region, "custom");
  auto entries = g.handler->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].attrs.at("error"), "no scheme was given for custom default chart repository");
}

TEST(PostprocessTest, ChartRepositoryWithoutHost) {
  for (const char* url : {"oci://", "https://", "oci:///charts", "http://:8080/x"}) {
    Generate g;
    Options& o = g.parse({"--custom-chart-repository", url, "--cert-manager-custom-chart-repository", url});
    EXPECT_FALSE(o.Custom.Repository.has_value()) << url;
    EXPECT_FALSE(o.ComponentGroup(names::CertManager)->Custom.Repository.has_value()) << url;
    auto entries = g.handler->entries();
    ASSERT_EQ(entries.size(), 3u) << url;
    EXPECT_EQ(entries[1].attrs.at("error"), "no host was given for custom default chart repository");
    EXPECT_EQ(entries[2].attrs.at("error"), "no host was given for custom cert-manager chart repository");
  }
}

TEST(PostprocessTest, RegistryAndRepositoryWarnOnce) {
  Generate g;
  Options& o = g.parse({"--custom-image-registry", "mirror.example.com//", "--custom-chart-repository",
                        "https://charts.example.com/stable", "--custom-chart-repository-username", "u",
                        "--custom-chart-repository-password", "p", "--custom-chart-repository-ca", "ca.pem",
                        "--custom-chart-repository-config", "docker.json"});
  EXPECT_EQ(o.Custom.Registry, std::optional<ImageRegistry>("mirror.example.com"));
  EXPECT_EQ(o.Region, "custom");
  EXPECT_EQ(o.RegionRaw, "us");
  ASSERT_TRUE(o.Custom.Repository.has_value());
  EXPECT_EQ(*o.Custom.Repository, (RepositorySpec{.name = "custom",
                                                      .url = "https://charts.example.com/stable",
                                                      .caFile = "ca.pem",
                                                      .username = "u",
                                                      .password = "p",
                                                      .registryConfig = "docker.json",
                                                      .oci = false}));
  EXPECT_EQ(g.handler->messages(),
            std::vector<std::string>{
                "setting region to custom as a custom image registry and / or chart repository was set"});
}

TEST(PostprocessTest, ChosenCustomRegionDoesNotWarn) {
  Generate g;
  Options& o = g.parse({"--region", "custom", "--custom-image-registry", "///"});
  // Only slashes: an empty registry that still counts as given.
  EXPECT_EQ(o.Custom.Registry, std::optional<ImageRegistry>(""));
  EXPECT_EQ(o.Region, "custom");
  EXPECT_TRUE(g.handler->entries().empty());
}

TEST(PostprocessTest, OpenSourceAndFIPSKeepFIPS) {
  Generate g;
  Options& o = g.parse({"--install-open-source", "--use-fips-images"});
  EXPECT_FALSE(o.InstallOpenSource);
  EXPECT_TRUE(o.UseFIPSImages);
  EXPECT_EQ(g.handler->messages(),
            std::vector<std::string>{
                "using the open source images and using FIPS images is not supported; disabling open source "
                "components"});
}

TEST(PostprocessTest, ComponentRepositoryWarningsInCatalogueOrder) {
  Generate g;
  Options& o = g.parse({"--trust-manager-custom-chart-repository", "ftp://x", "--approver-policy-custom-chart-repository",
                        "https://a b/", "--cert-manager-custom-chart-repository", "OCI://Reg.Example.com/charts/"});
  ASSERT_TRUE(o.ComponentGroup(names::CertManager)->Custom.Repository.has_value());
  RepositorySpec want;
  want.name = "custom-cert-manager";
  want.url = "Reg.Example.com/charts/";
  want.oci = true;
  EXPECT_EQ(*o.ComponentGroup(names::CertManager)->Custom.Repository, want);
  EXPECT_FALSE(o.ComponentGroup(names::CertManagerApproverPolicy)->Custom.Repository.has_value());
  EXPECT_FALSE(o.ComponentGroup(names::TrustManager)->Custom.Repository.has_value());
  EXPECT_EQ(o.Region, "us");
  auto entries = g.handler->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message,
            "failed to parse custom chart repository for cert-manager-approver-policy; falling back to default "
            "repository");
  EXPECT_EQ(entries[0].attrs.at("error"),
            "failed to parse custom cert-manager-approver-policy chart repository as a URL: parse \"https://a b/\": "
            "invalid character \" \" in host name");
  EXPECT_EQ(entries[1].message,
            "failed to parse custom chart repository for trust-manager; falling back to default repository");
  EXPECT_EQ(entries[1].attrs.at("error"),
            "unknown scheme \"ftp\" given for custom trust-manager chart repository; supported schemes are http, "
            "https, oci");
  // The components are still requested and fall back to other repositories.
  EXPECT_EQ(installed(o), (std::vector<std::string>{"cert-manager", "cert-manager-approver-policy", "trust-manager"}));
}

TEST(PostprocessTest, AgentTakesTheControlPlaneRegionFromTheFlag) {
  Generate g;
  Options& o = g.parse({"--zelkor-kubernetes-agent", "--zcp-region", "EU"});
  EXPECT_EQ(o.ZCPRegion, "eu");

  Generate without;
  Options& w = without.parse({"--zcp-region", "EU", "--cert-manager"});
  EXPECT_EQ(w.ZCPRegion, "");
}

TEST(PostprocessTest, AgentWithoutTheFlagWarns) {
  Generate g(/*withZCPRegionFlag=*/false);
  Options& o = g.parse({"--zelkor-kubernetes-agent-version", "1.0.1"});
  EXPECT_EQ(o.ZCPRegion, "");
  EXPECT_EQ(g.handler->messages(),
            std::vector<std::string>{"failed to fetch value of flag \"zcp-region\" which can be used for configuring "
                                     "\"zelkor-kubernetes-agent\""});
}

TEST(PostprocessTest, WithoutACommand) {
  auto handler = std::make_shared<RecordingHandler>();
  Options o;
  o.ConfigureLogger(log::New(handler));
  o.RegionRaw = "us";
  o.ComponentGroup(names::ZelkorKubernetesAgent)->Install = true;
  o.Postprocess();
  // Code that fills Options itself gets no version defaults from flags, but
  // a requested component without a version gets its default.
  EXPECT_EQ(o.ComponentGroup(names::ZelkorKubernetesAgent)->Version, "1.0.0");
  EXPECT_EQ(o.ZCPRegion, "");
  EXPECT_EQ(handler->messages(), std::vector<std::string>{"failed to fetch value of \"zcp-region\""});

  auto quiet = std::make_shared<RecordingHandler>();
  Options set;
  set.ConfigureLogger(log::New(quiet));
  set.RegionRaw = "eu";
  set.ZCPRegion = "EU";
  set.ComponentGroup(names::ZelkorKubernetesAgent)->Install = true;
  set.Postprocess();
  EXPECT_EQ(set.ZCPRegion, "EU");
  EXPECT_EQ(set.Region, "eu");
  EXPECT_TRUE(quiet->entries().empty());
}

// Under a command the warnings go to the run's logger, whatever the record
// was configured with when the command was built.
TEST(PostprocessTest, TheRunsLoggerReplacesTheConfiguredOne) {
  auto configured = std::make_shared<RecordingHandler>();
  auto run = std::make_shared<RecordingHandler>();
  Options o;
  o.ConfigureLogger(log::New(configured));
  o.RegionRaw = "mars";
  cli::Command cmd;
  o.Postprocess(cmd, log::New(run));
  EXPECT_TRUE(configured->entries().empty());
  EXPECT_EQ(run->messages(), std::vector<std::string>{"given region was not known; defaulting to default region"});
}

TEST(PostprocessTest, MalformedInputNeverFails) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--custom-chart-repository", "%%%"},
           {"--custom-chart-repository", "://"},
           {"--custom-chart-repository", "https://[::1"},
           {"--custom-chart-repository", "oci:"},
           {"--cert-manager-version", "not a version", "--region", ""},
           {"--custom-image-registry", "", "--quillet-custom-image-registry", "/"},
       }) {
    Generate g;
    g.parse(args);
  }
}

}  // namespace
}  // namespace zelctl::manifestgen
