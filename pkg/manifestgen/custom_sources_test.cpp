#include "pkg/manifestgen/custom_sources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelctl::manifestgen {
namespace {

namespace cli = platform::cli;

std::vector<std::string> flagNames(const cli::FlagSet& flags) {
  std::vector<std::string> names;
  flags.VisitAll([&](cli::Flag& f) { names.push_back(f.Name); });
  return names;
}

TEST(CustomSourcesFlagsTest, GlobalFlagsAndHelp) {
  CustomSources sources;
  cli::FlagSet flags;
  flags.SortFlags = false;
  sources.BindFlags(flags, "", /*withImageRegistry=*/true);
  EXPECT_EQ(flagNames(flags),
            (std::vector<std::string>{"custom-image-registry", "custom-chart-repository",
                                      "custom-chart-repository-username", "custom-chart-repository-password",
                                      "custom-chart-repository-config", "custom-chart-repository-ca"}));
  auto usage = [&](std::string_view name) { return flags.Lookup(name)->Usage; };
  EXPECT_EQ(usage("custom-image-registry"),
            "Custom OCI registry from which images should be pulled in-cluster. Used by default for every component "
            "which doesn't have a manual override. If unspecified, per-component defaults apply. Implies the "
            "'custom' region");
  EXPECT_EQ(usage("custom-chart-repository"),
            "Custom OCI registry or Helm repository from which charts should be pulled by Helmfile. Used by default "
            "for every component which doesn't have a manual override. If unspecified, per-component defaults "
            "apply. Implies the 'custom' region. Must be a URL including a scheme.");
  EXPECT_EQ(usage("custom-chart-repository-username"), "Username to use when using a custom non-OCI Helm repository");
  EXPECT_EQ(usage("custom-chart-repository-password"), "Password to use when using a custom non-OCI Helm repository");
  EXPECT_EQ(usage("custom-chart-repository-config"),
            "Path to a dockerconfig json file to use with a custom OCI Helm repository");
  EXPECT_EQ(usage("custom-chart-repository-ca"), "Path a PEM formatted CA bundle used to validate the Helm repository");
}

TEST(CustomSourcesFlagsTest, ComponentFlagsAndHelp) {
  CustomSources sources;
  cli::FlagSet flags;
  flags.SortFlags = false;
  sources.BindFlags(flags, "csi-driver", /*withImageRegistry=*/true);
  auto usage = [&](std::string_view name) { return flags.Lookup(name)->Usage; };
  EXPECT_EQ(usage("csi-driver-custom-image-registry"), "Custom OCI registry for pulling csi-driver images");
  EXPECT_EQ(usage("csi-driver-custom-chart-repository"),
            "Custom OCI registry or Helm repository for csi-driver charts. Overrides open source and Zelkor plus "
            "images. Must be a URL including a scheme");
  EXPECT_EQ(usage("csi-driver-custom-chart-repository-username"),
            "Username to use when using a custom non-OCI Helm repository for csi-driver charts.");
  EXPECT_EQ(usage("csi-driver-custom-chart-repository-password"),
            "Password to use when using a custom non-OCI Helm repository for csi-driver charts.");
  EXPECT_EQ(usage("csi-driver-custom-chart-repository-config"),
            "Path to a dockerconfig json file to use with a custom OCI Helm repository for csi-driver charts.");
  EXPECT_EQ(usage("csi-driver-custom-chart-repository-ca"),
            "Path a PEM formatted CA bundle used to validate the Helm repository for csi-driver charts.");
}

// Every flag fills its own text, and a chart without images has no registry flag.
TEST(CustomSourcesFlagsTest, EachFlagFillsItsField) {
  CustomSources sources;
  cli::FlagSet flags;
  sources.BindFlags(flags, "connection", /*withImageRegistry=*/false);
  EXPECT_EQ(flags.Lookup("connection-custom-image-registry"), nullptr);
  ASSERT_TRUE(flags
                  .Parse({"--connection-custom-chart-repository=https://charts.example.com",
                          "--connection-custom-chart-repository-username=u",
                          "--connection-custom-chart-repository-password=p",
                          "--connection-custom-chart-repository-config=docker.json",
                          "--connection-custom-chart-repository-ca=ca.pem"})
                  .has_value());
  EXPECT_EQ(sources.RegistryRaw, "");
  EXPECT_EQ(sources.RepositoryRaw, "https://charts.example.com");
  EXPECT_EQ(sources.Username, "u");
  EXPECT_EQ(sources.Password, "p");
  EXPECT_EQ(sources.RegistryConfig, "docker.json");
  EXPECT_EQ(sources.CACertificate, "ca.pem");

  CustomSources global;
  cli::FlagSet globalFlags;
  global.BindFlags(globalFlags, "", /*withImageRegistry=*/true);
  ASSERT_TRUE(globalFlags.Parse({"--custom-image-registry", "mirror.example.com/"}).has_value());
  EXPECT_EQ(global.RegistryRaw, "mirror.example.com/");
}

TEST(ParseCustomChartRepositoryTest, LocationAndKind) {
  struct Case {
    std::string raw;
    std::string url;
    bool oci;
  };
  for (const Case& c : std::vector<Case>{
           {"oci://registry.example.com/charts/", "registry.example.com/charts/", true},
           {"OCI://Registry.Example.com//charts", "Registry.Example.com/charts", true},
           {"oci://registry.example.com", "registry.example.com", true},
           {"https://charts.example.com:8443/stable", "https://charts.example.com:8443/stable", false},
           // User information, query and fragment are dropped.
           {"http://user:secret@charts.example.com/x?y=1#z", "http://charts.example.com/x", false},
       }) {
    CustomSources sources;
    sources.RepositoryRaw = c.raw;
    auto spec = parseCustomChartRepository(sources, std::nullopt);
    ASSERT_TRUE(spec.has_value()) << c.raw << ": " << spec.error().Text();
    EXPECT_EQ(spec->url, c.url) << c.raw;
    EXPECT_EQ(spec->oci, c.oci) << c.raw;
  }
}

TEST(ParseCustomChartRepositoryTest, NamesAndAccessSettings) {
  CustomSources sources;
  sources.RepositoryRaw = "https://charts.example.com";
  sources.Username = "u";
  sources.Password = "p";
  sources.RegistryConfig = "docker.json";
  sources.CACertificate = "ca.pem";
  RepositorySpec want;
  want.name = "custom";
  want.url = "https://charts.example.com";
  want.username = "u";
  want.password = "p";
  want.registryConfig = "docker.json";
  want.caFile = "ca.pem";
  EXPECT_EQ(parseCustomChartRepository(sources, std::nullopt).value(), want);
  want.name = "custom-trust-manager";
  EXPECT_EQ(parseCustomChartRepository(sources, names::TrustManager).value(), want);

  // The error texts name the component, or the "default" repository.
  sources.RepositoryRaw = "charts.example.com";
  EXPECT_EQ(parseCustomChartRepository(sources, std::nullopt).error().Text(),
            "no scheme was given for custom default chart repository");
  EXPECT_EQ(parseCustomChartRepository(sources, names::TrustManager).error().Text(),
            "no scheme was given for custom trust-manager chart repository");
}

TEST(CustomSourcesParseTest, FailureKeepsTheEarlierRepository) {
  CustomSources sources;
  sources.RegistryRaw = "mirror.example.com//";
  sources.RepositoryRaw = "oci://registry.example.com/charts";
  ASSERT_TRUE(sources.Parse(names::CertManager).has_value());
  EXPECT_EQ(sources.Registry, std::optional<ImageRegistry>("mirror.example.com"));
  ASSERT_TRUE(sources.Repository.has_value());
  EXPECT_EQ(sources.Repository->name, "custom-cert-manager");

  sources.RegistryRaw = "";
  sources.RepositoryRaw = "ftp://x";
  auto parsed = sources.Parse(names::CertManager);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().Text(),
            "unknown scheme \"ftp\" given for custom cert-manager chart repository; supported schemes are http, "
            "https, oci");
  EXPECT_EQ(sources.Registry, std::nullopt);
  ASSERT_TRUE(sources.Repository.has_value());
  EXPECT_EQ(sources.Repository->url, "registry.example.com/charts");

  // Nothing given: nothing set, nothing failed.
  CustomSources none;
  ASSERT_TRUE(none.Parse(std::nullopt).has_value());
  EXPECT_EQ(none.Registry, std::nullopt);
  EXPECT_EQ(none.Repository, std::nullopt);
}

}  // namespace
}  // namespace zelctl::manifestgen
