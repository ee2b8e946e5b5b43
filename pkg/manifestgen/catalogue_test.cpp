/*
 * Checks the catalogue and the small value types around it: names, defaults, version comparison,
 * validation, image references and key sorting. Table-driven tests stream the input into the
 * failure message, so a failing row can be told from its neighbours. The list of component names
 * is written out by hand and not derived from the catalogue, so adding, renaming or reordering a
 * component must be matched here. Registry hosts come from settings, so the expected references
 * follow a change there.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_map>

#include "pkg/settings/settings.hpp"
#include "pkg/manifestgen/catalogue.hpp"
#include "pkg/manifestgen/versions.hpp"

namespace zelctl::manifestgen {
namespace {

namespace errors = platform::errors;

// The last row is the bare prefix, which leaves an empty string, while cert-manager without the
// trailing dash does not match the prefix and stays whole.
TEST(ComponentNameTest, SnakeCaseID) {
  struct Case {
    ComponentName name;
    std::string id;
  };
  for (const Case& c : std::vector<Case>{
           {names::CertManager, "cert-manager"},
           {names::CertManagerIstioCSR, "istio-csr"},
           {names::CertManagerApproverPolicy, "approver-policy"},
           {names::CertManagerCSIDriverSPIFFE, "csi-driver-spiffe"},
           {names::TrustManager, "trust-manager"},
           {names::ZelkorKubernetesAgent, "zelkor-kubernetes-agent"},
           {ComponentName("cert-manager-"), ""},
       }) {
    EXPECT_EQ(c.name.SnakeCaseID(), c.id) << c.name.String();
  }
}

// Runs both predicates over the catalogue plus the three pseudo names. InstallLast is expected in
// neither set: it is a pseudo name, but it does not stand for another component.
TEST(ComponentNameTest, MetaAndClientIDNames) {
  std::set<std::string> meta;
  std::set<std::string> clientID;
  std::vector<ComponentName> all = AllComponents();
  all.insert(all.end(), {names::AnyApprover, names::Invalid, names::InstallLast});
  for (const ComponentName& n : all) {
    if (n.IsMetaComponent()) meta.insert(n.String());
    if (n.RequiresZelkorClientID()) clientID.insert(n.String());
  }
  EXPECT_EQ(meta, (std::set<std::string>{"any-approver-do-not-install", "invalid"}));
  EXPECT_EQ(clientID, (std::set<std::string>{"quillet", "zelkor-kubernetes-agent"}));
}

// Order is part of what callers rely on, so vectors are compared here and not sets.
TEST(AllComponentsTest, CatalogueOrderInAFreshList) {
  std::vector<std::string> got;
  for (const ComponentName& n : AllComponents()) got.push_back(n.String());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "approver-policy-plus", "cert-manager", "cert-manager-approver-policy",
                     "cert-manager-csi-driver", "cert-manager-csi-driver-spiffe", "cert-manager-istio-csr",
                     "trust-manager", "zelkor-connection", "zelkor-enhanced-issuer", "zelkor-kubernetes-agent",
                     "quillet", "aws-privateca-issuer", "openshift-routes"}));
  auto mine = AllComponents();
  // Emptying one returned list must leave the next call unaffected.
  mine.clear();
  EXPECT_EQ(AllComponents().size(), got.size());
}

// The count per name and the two size checks together show that both maps have exactly the
// catalogue's names as keys, with no room for an extra one.
TEST(DefaultsTest, EveryComponentHasAVersionAndARepository) {
  for (const ComponentName& n : AllComponents()) {
    EXPECT_EQ(DefaultVersions().count(n), 1u) << n.String();
    ASSERT_EQ(DefaultChartRepositories().count(n), 1u) << n.String();
  }
  // One entry per component and no other.
  EXPECT_EQ(DefaultVersions().size(), Catalogue().size());
  // This row has no leading "v", and the text must come through without being normalised.
  EXPECT_EQ(DefaultVersions().at(names::ZelkorKubernetesAgent), "1.0.0");
  EXPECT_EQ(DefaultChartRepositories().size(), Catalogue().size());
}

// Compares addresses through get(), because two equal but separate records would also pass a
// comparison by value.
TEST(DefaultsTest, RepositoriesAreSharedRecords) {
  const auto& repos = DefaultChartRepositories();
  // Components on the same repository refer to the very same record.
  EXPECT_EQ(repos.at(names::CertManager).get(), repos.at(names::TrustManager).get());
  EXPECT_EQ(repos.at(names::CertManager).get(), ZelkorChartsRepository().get());
  EXPECT_EQ(repos.at(names::Quillet).get(), ZelkorQuilletRepository().get());
  EXPECT_EQ(repos.at(names::AWSPrivateCAIssuer).get(), AWSPrivateCAIssuerRepository().get());

  const std::string oci(settings::PublicOciRegistry());
  // Only name, url and oci are set.
  auto ociEntry = [](std::string name, std::string url) {
    // The remaining fields keep their defaults, so comparing whole records below also fails when a
    // built-in repository sets one of them.
    RepositorySpec entry;
    entry.name = std::move(name);
    entry.url = std::move(url);
    entry.oci = true;
    return entry;
  };
  EXPECT_EQ(*ZelkorChartsRepository(), ociEntry("zelkor-charts", oci + "/charts"));
  EXPECT_EQ(*ZelkorQuilletRepository(), ociEntry("zelkor-quillet", oci + "/public/zelkor-images/helm"));
  EXPECT_EQ(CertManagerRepository()->name, "cert-manager");
  EXPECT_FALSE(CertManagerRepository()->oci);
  EXPECT_TRUE(CertManagerRepository()->url.starts_with("https://"));
  EXPECT_EQ(CertManagerGitHubOCIRepository()->name, "cert-manager-github-oci");
  EXPECT_TRUE(CertManagerGitHubOCIRepository()->oci);
  EXPECT_EQ(AWSPrivateCAIssuerRepository()->name, "aws-privateca-issuer");
  EXPECT_FALSE(AWSPrivateCAIssuerRepository()->oci);
}

// The us and custom regions share a registry. The size check makes a newly added region fail until
// it gets an expectation here.
TEST(DefaultsTest, RegionImageRegistries) {
  const auto& table = RegionImageRegistries();
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at("us").String(), settings::PrivateImageRegistryUS());
  EXPECT_EQ(table.at("custom").String(), settings::PrivateImageRegistryUS());
  EXPECT_EQ(table.at("eu").String(), settings::PrivateImageRegistryEU());
}

// The canonical form has a leading "v" and three numbers, keeps a pre-release and drops build
// metadata. Short versions are filled up with zeros unless a pre-release follows, so 1.2-rc.1 is
// refused; text that does not parse, an upper-case V included, gives an empty string.
TEST(VersionTest, CanonicalSemver) {
  struct Case {
    std::string in;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"1.15", "v1.15.0"},
           {"v1.15", "v1.15.0"},
           {"v1.15.0+build.7", "v1.15.0"},
           {"1", "v1.0.0"},
           {"v1.2.3-rc.1", "v1.2.3-rc.1"},
           {"latest", ""},
           {"", ""},
           {"V1.2.3", ""},
           {"1.2-rc.1", ""},
       }) {
    EXPECT_EQ(CanonicalSemver(c.in), c.want) << c.in;
  }
}

// A missing "v" makes no difference, numbers compare as numbers (0.9.0 before 0.10.0), and a
// pre-release sorts before its release. Text that does not parse ranks below a valid version and
// level with other such text, so "latest" and "" are not less than each other.
TEST(VersionTest, VersionLessThan) {
  struct Case {
    std::string a;
    std::string b;
    bool less;
  };
  for (const Case& c : std::vector<Case>{
           {"1.15.0", "v1.15.0", false},
           {"v1.15.0", "1.15.0", false},
           {"v1.15.0-rc.1", "v1.15.0", true},
           {"1.14", "1.14.0-alpha.0", false},
           {"latest", "v0.6.0", true},
           {"latest", "", false},
           {"", "latest", false},
           {"v0.12.0-alpha.0", "v0.12.0", true},
           {"v0.12.0-alpha.0", "v0.12.0-alpha.0", false},
           {"1.0.0", "v1.0.1", true},
           {"v0.9.0", "v0.10.0", true},
           {"v1.0.0-alpha.2", "v1.0.0-alpha.10", true},
           {"v1.0.0-alpha.beta", "v1.0.0-alpha.1", false},
       }) {
    EXPECT_EQ(VersionLessThan(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

// Built by hand and not through ConstructComponent, so the minimum used in these tests does not
// depend on the one TrustManagerComponent sets.
Component trustManagerAt(std::string version) {
  Component c;
  c.Name = names::TrustManager;
  c.Chart = "trust-manager";
  c.Repo = ZelkorChartsRepository();
  c.Version = std::move(version);
  c.MinVersion = "v0.6.0";
  return c;
}

TEST(ValidateTest, MinimumVersion) {
  auto low = trustManagerAt("v0.5.9").Validate();
  ASSERT_FALSE(low.has_value());
  EXPECT_EQ(low.error().Text(),
            "requested version \"v0.5.9\" for \"trust-manager\" is too low: minimum supported version is \"v0.6.0\"");

  EXPECT_TRUE(trustManagerAt("0.6.0").Validate().has_value());
  EXPECT_TRUE(trustManagerAt("v0.12.0").Validate().has_value());
  // A pre-release of the minimum sorts before it, so v0.6.0-rc.1 is refused although its three
  // numbers are equal.
  EXPECT_FALSE(trustManagerAt("v0.6.0-rc.1").Validate().has_value());

  // A version that does not parse is below every minimum.
  auto mistyped = trustManagerAt("latest").Validate();
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_EQ(mistyped.error().Text(),
            "requested version \"latest\" for \"trust-manager\" is too low: minimum supported version is \"v0.6.0\"");

  // Without a minimum nothing is too low.
  Component noMin = trustManagerAt("latest");
  // An empty minimum ranks level with text that does not parse, so even "latest" is not below it.
  noMin.MinVersion.clear();
  EXPECT_TRUE(noMin.Validate().has_value());
}

// Version v0.1.0 is also below the minimum, so the expected text would not appear if Validate
// looked at the version first.
TEST(ValidateTest, InitialisationErrorComesFirstAndStaysReachable) {
  errors::Error cause = errors::New("FIPS images are not supported for Quillet");
  Component c = trustManagerAt("v0.1.0");
  c.InitialisationError = cause;
  auto r = c.Validate();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "component \"trust-manager\" failed to initialize: FIPS images are not supported for Quillet");
  // The cause must be found through the wrapping error, so callers can still recognise it after
  // the component name has been added.
  EXPECT_TRUE(r.error().Is(cause));
}

TEST(ComponentTest, FullChartRef) {
  Component c = trustManagerAt("v0.12.0");
  EXPECT_EQ(c.FullChartRef(), "zelkor-charts/trust-manager");
}

// On the two private registries the project becomes a path segment; a slash at its end is
// tolerated and an empty project is left out. On other registries the project is dropped. Trailing
// slashes of the registry are removed, so "registry.example.com//" still gives a single slash
// before the image.
TEST(ImageRegistryTest, ImageRef) {
  const std::string us(settings::PrivateImageRegistryUS());
  const std::string eu(settings::PrivateImageRegistryEU());
  struct Case {
    std::string registry;
    std::string image;
    std::string project;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {us, "cert-manager-controller", "cert-manager", us + "/cert-manager/cert-manager-controller"},
           {eu, "csi-driver-fips", "csi-driver/", eu + "/csi-driver/csi-driver-fips"},
           {us, "quillet", "", us + "/quillet"},
           {"registry.example.com//", "cert-manager-controller", "cert-manager",
            "registry.example.com/cert-manager-controller"},
           {"registry.example.com/mirror", "trust-manager", "trust-manager",
            "registry.example.com/mirror/trust-manager"},
       }) {
    EXPECT_EQ(ImageRegistry(c.registry).ImageRef(c.image, c.project), c.want) << c.registry;
  }
  EXPECT_TRUE(ImageRegistry(us).NeedsHarborProject());
  EXPECT_TRUE(ImageRegistry(eu).NeedsHarborProject());
  EXPECT_FALSE(ImageRegistry("registry.example.com").NeedsHarborProject());
  EXPECT_FALSE(QuilletImageRegistry().NeedsHarborProject());
}

// Byte order puts upper case before lower case, hence "B" before "a". The unordered_map shows that
// the order comes from the sort and not from the container.
TEST(SortedMapKeysTest, AscendingByteOrder) {
  std::map<std::string, std::string> images{
      {"webhook.image.repository", "a"},
      {"startupapicheck.image.repository", "b"},
      {"acmesolver.image.repository", "c"},
      {"image.repository", "d"},
  };
  EXPECT_EQ(sortedMapKeys(images),
            (std::vector<std::string>{"acmesolver.image.repository", "image.repository",
                                      "startupapicheck.image.repository", "webhook.image.repository"}));
  std::unordered_map<std::string, int> unordered{{"b", 1}, {"B", 2}, {"a", 3}};
  EXPECT_EQ(sortedMapKeys(unordered), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(sortedMapKeys(std::map<std::string, int>{}).empty());
}

}  // namespace
}  // namespace zelctl::manifestgen
