/*
 * Exercises the path from command options to release-set document: StateFromOptions picks the
 * components and reads the scheduling files, then MakeReleaseSpec turns the state into
 * repositories and releases. Tests set flags on a Fixture's options, run both steps, mostly
 * through mustMake, and inspect the document by value. Failure tests call the steps separately,
 * because the step that fails is part of what they check. A few tests fill a State by hand to
 * reach conditions that the catalogue components do not produce. Error texts are compared in full,
 * so a reworded message or a different order of checks shows up here.
 */
#include "pkg/manifestgen/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pkg/settings/settings.hpp"
#include "pkg/manifestgen/ha_values.hpp"
#include "pkg/manifestgen/versions.hpp"
#include "platform/log/log.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::manifestgen {
namespace {

namespace fs = std::filesystem;
namespace engine = platform::helmfile;
namespace yaml = platform::yaml;
using testing::ElementsAre;
using testing::IsEmpty;
using Tweak = std::function<void(Options&)>;

// Options as the command's flags leave them when only components are asked
// for: every version at its default, region "us".
struct Fixture {
  // A State keeps a plain pointer to these options, so the Fixture has to outlive every State made
  // from it.
  Options opts;
  // The defaults are filled in first and the tweak runs last, so a case can override any of them,
  // such as the trust-manager version.
  explicit Fixture(const Tweak& setup = {}) {
    opts.Namespace = "zelkor";
    opts.RegionRaw = opts.Region = "us";
    opts.ImagePullSecretNames = {"zelkor-image-pull-secret"};
    // Relies on DefaultVersions having an entry for each catalogue name; a component added to the
    // catalogue needs one too.
    for (const ComponentName& name : AllComponents()) opts.ComponentGroup(name)->Version = DefaultVersions().at(name);
    // Warnings of the constructors are not what these tests look at.
    opts.ConfigureLogger(platform::log::New(platform::log::NewTextHandler(std::make_shared<platform::log::BufferWriter>())));
    // Without an argument the function is empty, and calling an empty std::function throws, hence
    // the test.
    if (setup) setup(opts);
  }
  // Only sets the Install flags, so the order of the names is lost and the components come out in
  // catalogue order. Call it before StateFromOptions, which makes the choice.
  void request(std::initializer_list<ComponentName> names) {
    for (const ComponentName& name : names) opts.ComponentGroup(name)->Install = true;
  }
};

// Keeps the order of the components, because the tests compare order as well as membership.
std::vector<std::string> namesOf(const std::vector<Component>& components) {
  std::vector<std::string> out;
  for (const Component& c : components) out.push_back(c.Name.String());
  return out;
}

// The pointer leads into doc.releases, so it is good only while the caller's document lives
// unchanged. An unknown name gives null, which lets a test assert that a release is present before
// reading it.
const engine::Release* release(const engine::Document& doc, std::string_view name) {
  for (const auto& r : doc.releases) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

using testutil::TempDir;

// Sets the process umask for one test, so that modes can be compared exactly.
struct UmaskScope {
  mode_t saved;
  // umask sets the new mask and hands back the previous one, so one call both saves and replaces
  // it. The mask belongs to the whole process, not to one thread.
  explicit UmaskScope(mode_t mask) : saved(::umask(mask)) {}
  ~UmaskScope() { ::umask(saved); }
};

// The tolerations file does not exist, so if it were read before the request check, the error
// would be a read failure and not the sentinel.
TEST(StateFromOptionsTest, NothingRequestedIsTheSentinelAndReadsNoFile) {
  Fixture f([](Options& o) { o.GlobalTolerationsFile = "/nonexistent/tolerations.yaml"; });
  auto state = StateFromOptions(f.opts);
  ASSERT_FALSE(state.has_value());
  EXPECT_TRUE(state.error().Is(ErrNoComponentsRequested));
  EXPECT_EQ(state.error().Text(), "no components requested for installation manifest");
}

TEST(GenerateComponentsTest, DependenciesAndOrder) {
  struct Case {
    const char* name;
    std::vector<ComponentName> requested;
    Tweak setup;
    std::vector<std::string> want;
  };
  // Each want list has the requested components in catalogue order, then the added ones in name
  // order. In the third case three components are requested in mixed order and come out sorted by
  // catalogue; cert-manager and zelkor-connection follow because they were added.
  const Case cases[] = {
      {"approver-policy-plus brings its needs in name order",
       {names::ApproverPolicyPlus},
       {},
       {"approver-policy-plus", "cert-manager", "zelkor-connection"}},
      {"agent brings the connection", {names::ZelkorKubernetesAgent}, {}, {"zelkor-kubernetes-agent", "zelkor-connection"}},
      {"requested keep catalogue order, added follow",
       {names::Quillet, names::ZelkorEnhancedIssuer, names::CertManagerApproverPolicy},
       {},
       {"cert-manager-approver-policy", "zelkor-enhanced-issuer", "quillet", "cert-manager", "zelkor-connection"}},
      {"a requested dependency is not added twice",
       {names::TrustManager, names::CertManager},
       {},
       {"cert-manager", "trust-manager"}},
      {"the approver placeholder adds nothing", {names::TrustManager}, {}, {"trust-manager", "cert-manager"}},
      {"install-last adds nothing",
       {names::CertManagerIstioCSR},
       [](Options& o) { o.CertManagerIstioCSRExtraObjectsFile = "/dev/null"; },
       {"cert-manager-istio-csr", "cert-manager"}},
      {"ignoring dependencies",
       {names::ApproverPolicyPlus, names::TrustManager},
       [](Options& o) { o.IgnoreDependencies = true; },
       {"approver-policy-plus", "trust-manager"}},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps the Install flags of one case out of the next.
    Fixture f(c.setup);
    // Sets the flags directly because request takes an initializer_list, which cannot be made from
    // a vector.
    for (const ComponentName& name : c.requested) f.opts.ComponentGroup(name)->Install = true;
    EXPECT_EQ(namesOf(GenerateComponents(f.opts)), c.want) << c.name;
  }
}

TEST(CreateComponentTest, OnlyCatalogueNames) {
  Fixture f;
  // Covers the whole catalogue, so a name added to AllComponents without a constructor behind it
  // fails here.
  for (const ComponentName& name : AllComponents()) {
    auto c = CreateComponent(f.opts, name);
    ASSERT_TRUE(c.has_value()) << name.String();
    EXPECT_EQ(c->Name, name);
  }
  // The first three are pseudo names that the code knows but no chart stands behind; the last is
  // simply unknown. Both kinds must give nothing.
  for (const ComponentName& pseudo : {names::AnyApprover, names::Invalid, names::InstallLast, ComponentName("nope")}) {
    EXPECT_FALSE(CreateComponent(f.opts, pseudo).has_value()) << pseudo.String();
  }
}

// Runs both steps for tests that expect success. It uses EXPECT because the ASSERT macros return
// without a value and so compile only in void functions. The document is returned by value and
// outlives the local state.
engine::Document mustMake(Fixture& f) {
  auto state = StateFromOptions(f.opts);
  EXPECT_TRUE(state.has_value()) << state.error().Text();
  auto doc = state->MakeReleaseSpec();
  EXPECT_TRUE(doc.has_value()) << doc.error().Text();
  // After a failed build the caller gets an empty document, so its own size and null checks stop
  // it.
  return doc.value_or(engine::Document{});
}

TEST(MakeReleaseSpecTest, Failures) {
  struct Case {
    const char* name;
    std::vector<ComponentName> requested;
    Tweak setup;
    std::string want;
  };
  // Each case satisfies the checks that would otherwise fire earlier. The version case also
  // requests cert-manager-approver-policy, so trust-manager has an approver and v0.5.9 against the
  // minimum v0.6.0 is what fails. The quillet case enables the default approver so that the values
  // resolver is reached.
  const Case cases[] = {
      {"conflict reported by the first in order",
       {names::ApproverPolicyPlus, names::CertManagerApproverPolicy},
       {},
       R"(cannot install component "approver-policy-plus"; component(s) [cert-manager-approver-policy] conflict with it)"},
      {"default approver against an intolerant component",
       {names::CertManagerCSIDriverSPIFFE},
       [](Options& o) { o.EnableDefaultApprover = true; },
       "cannot add component cert-manager-csi-driver-spiffe when default approver is enabled"},
      {"approver needed but none installed",
       {names::TrustManager},
       {},
       R"(component "trust-manager" needs an approver when the default approver is disabled but no approvers were installed)"},
      {"version too low",
       {names::TrustManager, names::CertManagerApproverPolicy},
       [](Options& o) { o.ComponentGroup(names::TrustManager)->Version = "v0.5.9"; },
       R"(requested version "v0.5.9" for "trust-manager" is too low: minimum supported version is "v0.6.0")"},
      {"initialisation error",
       {names::ZelkorKubernetesAgent},
       [](Options& o) { o.UseFIPSImages = true; },
       R"(component "zelkor-kubernetes-agent" failed to initialize: FIPS images are not supported for zelkor-agent)"},
      {"values resolver failure",
       {names::Quillet},
       [](Options& o) { o.EnableDefaultApprover = true; },
       R"(failed to compile values for "quillet": must accept quillet TOS to install quillet)"},
  };
  for (const Case& c : cases) {
    Fixture f(c.setup);
    for (const ComponentName& name : c.requested) f.opts.ComponentGroup(name)->Install = true;
    auto state = StateFromOptions(f.opts);
    // None of these faults is found while choosing components; they must surface only when the
    // releases are built.
    ASSERT_TRUE(state.has_value()) << c.name;
    auto doc = state->MakeReleaseSpec();
    ASSERT_FALSE(doc.has_value()) << c.name;
    EXPECT_EQ(doc.error().Text(), c.want) << c.name;
  }
}

// The text check covers the added context, while Is checks that the original error can still be
// recognised underneath it.
TEST(MakeReleaseSpecTest, ResolverFailuresKeepTheirCause) {
  Fixture f;
  const auto cause = platform::errors::New("boom");
  // Builds a component outside the catalogue, since the resolvers have to fail on demand with a
  // known error.
  auto make = [&](bool failValues) {
    Component c;
    c.Name = ComponentName("custom-thing");
    c.Chart = "custom-thing";
    c.Repo = ZelkorChartsRepository();
    c.Version = "v1.0.0";
    // failValues is captured by value because it is a parameter of make and is gone when
    // MakeReleaseSpec calls the resolver. cause lives for the whole test, so a reference to it is
    // enough.
    c.Values = [&, failValues](const Component&) -> platform::errors::Result<std::vector<ValuesDocument>> {
      if (failValues) return platform::errors::Unexpected(cause);
      return std::vector<ValuesDocument>{};
    };
    // Fails in both runs. When failValues is true both resolvers would fail, and the expected text
    // names the values, which fixes that Values is resolved before SetValues.
    c.SetValues = [&](const Component&) -> platform::errors::Result<std::vector<SetValue>> {
      return platform::errors::Unexpected(cause);
    };
    return c;
  };
  for (bool failValues : {true, false}) {
    State state;
    state.Options = &f.opts;
    // Filling the state by hand skips StateFromOptions, so no dependencies are added and the
    // component stands alone.
    state.Components.push_back(make(failValues));
    auto doc = state.MakeReleaseSpec();
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().Text(), failValues ? R"(failed to compile values for "custom-thing": boom)"
                                             : R"(failed to generate SetValues for "custom-thing": boom)");
    EXPECT_TRUE(doc.error().Is(cause));
  }
}

TEST(MakeReleaseSpecTest, MissingRepository) {
  Fixture f;
  State state;
  state.Options = &f.opts;
  state.Components.push_back(*CreateComponent(f.opts, names::CertManager));
  // An otherwise complete catalogue component loses only its repository, so nothing else can cause
  // the error.
  state.Components.front().Repo = nullptr;
  auto doc = state.MakeReleaseSpec();
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().Text(), R"(component "cert-manager" has no configured repository)");
}

TEST(MakeReleaseSpecTest, ReleaseEntriesAndLabels) {
  Fixture f;
  f.request({names::CertManager});
  engine::Document doc = mustMake(f);
  EXPECT_EQ(doc.commonLabels,
            (std::map<std::string, std::string>{{std::string(settings::LabelDomain()) + "/manifest-generator", "true"}}));
  ASSERT_EQ(doc.repositories.size(), 1u);
  EXPECT_EQ(doc.repositories[0].name, "zelkor-charts");
  EXPECT_TRUE(doc.repositories[0].oci);
  ASSERT_EQ(doc.releases.size(), 1u);
  const engine::Release& r = doc.releases[0];
  EXPECT_EQ(r.chart, "zelkor-charts/cert-manager");
  EXPECT_EQ(r.version, "v1.15.3");
  EXPECT_EQ(r.timeout, 600);
  EXPECT_EQ(r.installed, true);
  EXPECT_EQ(r.atomic, true);
  EXPECT_THAT(r.needs, IsEmpty());
  EXPECT_EQ(r.name, "cert-manager");
  EXPECT_EQ(r.namespace_, "zelkor");
  // Exact, unlike the check on set below: with no scheduling files, high-availability directory or
  // user files, only generated documents may appear.
  ASSERT_EQ(r.values.size(), 2u);
  EXPECT_EQ(r.values[1], yaml::Value(yaml::Map{{"disableAutoApproval", true}}));
  // Guards the two indexed reads below; entries after them are allowed and not checked.
  ASSERT_GE(r.set.size(), 2u);
  EXPECT_EQ(r.set[0], (engine::SetValue{"crds.enabled", "true"}));
  EXPECT_EQ(r.set[1], (engine::SetValue{"global.leaderElection.namespace", "zelkor"}));
}

TEST(MakeReleaseSpecTest, Needs) {
  struct Case {
    const char* name;
    std::vector<ComponentName> requested;
    Tweak setup;
    // Lists only the releases a case cares about; others in the document go unchecked. The order
    // of the needs counts.
    std::map<std::string, std::vector<std::string>> want;  // release name to needs
  };
  // The approver placeholder is replaced where it stands: trust-manager ends with cert-manager,
  // then whichever approver is installed. With the default approver the placeholder disappears.
  // With dependencies ignored, trust-manager builds even without an approver, and needs that match
  // no component of the state are dropped, leaving an empty list.
  const Case cases[] = {
      {"approver-policy-plus",
       {names::ApproverPolicyPlus},
       {},
       {{"approver-policy-plus", {"cert-manager", "zelkor-connection"}},
        {"cert-manager", {}},
        {"zelkor-connection", {}}}},
      {"placeholder becomes approver-policy-plus",
       {names::TrustManager, names::ApproverPolicyPlus},
       {},
       {{"trust-manager", {"cert-manager", "approver-policy-plus"}}}},
      {"placeholder becomes cert-manager-approver-policy",
       {names::Quillet, names::CertManagerApproverPolicy},
       [](Options& o) { o.AcceptQuilletTOS = true; },
       {{"quillet", {"cert-manager", "cert-manager-approver-policy"}}}},
      {"no placeholder with the default approver",
       {names::TrustManager},
       [](Options& o) { o.EnableDefaultApprover = true; },
       {{"trust-manager", {"cert-manager"}}}},
      {"ignoring dependencies drops what is not installed",
       {names::TrustManager},
       [](Options& o) { o.IgnoreDependencies = true; },
       {{"trust-manager", {}}}},
      {"ignoring dependencies keeps what is installed",
       {names::ZelkorEnhancedIssuer, names::ZelkorConnection},
       [](Options& o) { o.IgnoreDependencies = true; },
       {{"zelkor-enhanced-issuer", {"zelkor-connection"}}}},
  };
  for (const Case& c : cases) {
    Fixture f(c.setup);
    for (const ComponentName& name : c.requested) f.opts.ComponentGroup(name)->Install = true;
    engine::Document doc = mustMake(f);
    for (const auto& [name, needs] : c.want) {
      const engine::Release* r = release(doc, name);
      // Stops before the null pointer is read if the release is absent.
      ASSERT_NE(r, nullptr) << c.name << ": " << name;
      EXPECT_EQ(r->needs, needs) << c.name << ": " << name;
    }
  }
}

TEST(MakeReleaseSpecTest, IgnoringDependenciesGivesOneReleaseWithoutNeeds) {
  Fixture f([](Options& o) { o.IgnoreDependencies = true; });
  f.request({names::TrustManager});
  engine::Document doc = mustMake(f);
  // The count matters here: dropping the need is right only if cert-manager was not added as a
  // release after all.
  ASSERT_EQ(doc.releases.size(), 1u);
  EXPECT_THAT(doc.releases[0].needs, IsEmpty());
}

TEST(MakeReleaseSpecTest, IstioCSRWithExtraObjectsIsInstalledLast) {
  TempDir dir;
  std::string extra = dir.Write("extra.yaml", "apiVersion: v1\nkind: ConfigMap\n").string();
  Fixture f([&](Options& o) { o.CertManagerIstioCSRExtraObjectsFile = extra; });
  // cert-manager is left out on purpose, so it joins as an added dependency behind the requested
  // components.
  f.request({names::CertManagerIstioCSR, names::TrustManager, names::CertManagerApproverPolicy});
  engine::Document doc = mustMake(f);
  const engine::Release* istio = release(doc, "cert-manager-istio-csr");
  ASSERT_NE(istio, nullptr);
  // The install-last placeholder becomes the other components in state order. The requested
  // cert-manager-approver-policy and trust-manager come first, then the added cert-manager; the
  // release does not list itself.
  EXPECT_EQ(istio->needs, (std::vector<std::string>{"cert-manager-approver-policy", "trust-manager", "cert-manager"}));
  // A need pointing back at this release would close a cycle, as it already needs each of the
  // others.
  for (const auto& r : doc.releases) {
    EXPECT_THAT(r.needs, testing::Not(testing::Contains("cert-manager-istio-csr"))) << r.name;
  }
  // The extra objects stay one text, the last values document.
  EXPECT_EQ(istio->values.back(),
            yaml::Value(yaml::Map{{"extraObjects", yaml::Sequence{"apiVersion: v1\nkind: ConfigMap\n"}}}));
}

// A custom repository entry with only a name and a URL.
RepositorySpec customEntry(std::string name, std::string url) {
  RepositorySpec entry;
  entry.name = std::move(name);
  entry.url = std::move(url);
  return entry;
}

// Two components use different repositories under the same name. Entries are unique by name alone,
// so the second URL must vanish without an error.
TEST(MakeReleaseSpecTest, RepositoriesUniqueInOrderOfFirstUse) {
  Fixture f([](Options& o) {
    o.AcceptQuilletTOS = true;
    RepositorySpec first = customEntry("custom", "https://charts.example.com");
    first.username = "u";
    first.password = "p";
    o.ComponentGroup(names::CertManagerApproverPolicy)->Custom.Repository = first;
    o.ComponentGroup(names::TrustManager)->Custom.Repository = customEntry("custom", "https://second.example.com");
  });
  f.request({names::Quillet, names::TrustManager, names::CertManagerApproverPolicy});
  engine::Document doc = mustMake(f);
  std::vector<std::string> got;
  // Name and URL are joined so that one comparison covers order, uniqueness and which entry won.
  // The zelkor-charts entry comes last because the added cert-manager is its first user.
  for (const auto& r : doc.repositories) got.push_back(r.name + " " + r.url);
  // cert-manager-approver-policy comes before trust-manager: its entry wins.
  EXPECT_THAT(got, ElementsAre("custom https://charts.example.com", "zelkor-quillet " + ZelkorQuilletRepository()->url,
                               "zelkor-charts " + ZelkorChartsRepository()->url));
  // The credentials must come from the same entry as the winning URL.
  EXPECT_EQ(doc.repositories[0].username, "u");
  EXPECT_EQ(doc.repositories[0].password, "p");
}

// The global repository applies to requested and added components alike: zelkor-connection joins
// here as a dependency, and there is still a single entry.
TEST(MakeReleaseSpecTest, GlobalCustomRepositoryIsOneEntry) {
  Fixture f([](Options& o) {
    o.Custom.Repository = customEntry("custom", "registry.example.com/charts");
    o.Custom.Repository->oci = true;
  });
  f.request({names::CertManager, names::ZelkorEnhancedIssuer});
  engine::Document doc = mustMake(f);
  ASSERT_EQ(doc.repositories.size(), 1u);
  engine::Repository want;
  want.name = "custom";
  want.url = "registry.example.com/charts";
  want.oci = true;
  // Compares the whole struct, so a field that was not configured, such as the user name, must
  // stay at its default.
  EXPECT_EQ(doc.repositories[0], want);
  // The chart prefix has to be the entry's name, otherwise the release would refer to a repository
  // the document does not define.
  for (const auto& r : doc.releases) EXPECT_EQ(r.chart, "custom/" + r.name);
}

// The order is a rule, not a detail: helm lets later values override earlier ones, so the user's
// files must come last to win over everything generated.
TEST(ResolveValuesTest, OrderOfGeneratedSchedulingHAAndUserValues) {
  TempDir dir;
  std::string tolerations = dir.Write("t.yaml", "- key: a\n  operator: Exists\n").string();
  std::string affinity =
      dir.Write("a.yaml",
                "nodeAffinity:\n  preferredDuringSchedulingIgnoredDuringExecution:\n  - weight: 1\n    preference: {}\n")
          .string();
  std::string spread =
      dir.Write("s.yaml", "- maxSkew: 1\n  topologyKey: zone\n  whenUnsatisfiable: DoNotSchedule\n").string();
  // The directory does not exist yet; building the release set creates it.
  const std::string haDir = (dir.path() / "ha").string();
  Fixture f([&](Options& o) {
    o.GlobalTolerationsFile = tolerations;
    o.GlobalAffinitiesFile = affinity;
    o.GlobalTopologySpreadConstraintsFile = spread;
    o.HAValuesDir = haDir;
    // User paths must reach the release as typed, so neither file exists and one points outside
    // the current directory.
    o.ComponentGroup(names::CertManager)->ValuesFiles = {"mine.yaml", "../other.yaml"};
  });
  f.request({names::CertManager});
  engine::Document doc = mustMake(f);
  const auto& values = doc.releases.at(0).values;
  // 2 generated documents, 4 paths each for tolerations, affinity and
  // topology spread constraints, the HA file, the two user files.
  ASSERT_EQ(values.size(), 2u + 12u + 1u + 2u);
  // The indexes follow from the count: 0 and 1 are generated, 2 to 5 tolerations, 6 to 9 affinity,
  // 10 to 13 topology spread constraints, 14 the high-availability file, 15 and 16 the user's
  // files.
  auto tolerationsLeaf = yaml::Value(yaml::Sequence{yaml::Record{{"key", "a"}, {"operator", "Exists"}}});
  EXPECT_EQ(values[2], buildMapFromKeys({"tolerations"}, tolerationsLeaf));
  EXPECT_EQ(values[3], buildMapFromKeys({"webhook", "tolerations"}, tolerationsLeaf));
  EXPECT_EQ(values[5], buildMapFromKeys({"startupapicheck", "tolerations"}, tolerationsLeaf));
  // Checks the first affinity document, and the next lines the last spread document, which pins
  // both ends of the two groups.
  ASSERT_TRUE(values[6].Get("affinity") != nullptr);
  ASSERT_TRUE(values[13].Get("startupapicheck") != nullptr);
  EXPECT_TRUE(values[13].Get("startupapicheck")->Get("topologySpreadConstraints") != nullptr);
  EXPECT_EQ(values[14], yaml::Value(haDir + "/cert-manager.values.yaml"));
  EXPECT_EQ(values[15], yaml::Value("mine.yaml"));
  EXPECT_EQ(values[16], yaml::Value("../other.yaml"));
}

// A scheduling file goes into every release, at each path a chart takes it:
// its contents are held once for the whole manifest, not copied per spot.
TEST(ResolveValuesTest, SchedulingValuesAreHeldOnceForTheWholeManifest) {
  TempDir dir;
  std::string tolerations = dir.Write("t.yaml", "- key: a\n  operator: Exists\n").string();
  Fixture f([&](Options& o) { o.GlobalTolerationsFile = tolerations; });
  f.request({names::CertManager, names::CertManagerCSIDriver});
  engine::Document doc = mustMake(f);
  // Where each release has the tolerations, at the top level and one below.
  std::vector<const yaml::Sequence*> leaves;
  for (const engine::Release& r : doc.releases) {
    for (const yaml::Value& document : r.values) {
      // Collects addresses, not copies, since equal contents would not show whether the storage is
      // shared. The pointers hold while doc lives.
      if (const yaml::Value* v = document.Get("tolerations")) leaves.push_back(&v->AsSequence());
      if (const yaml::Value* v = document.Get("webhook"); v && v->Get("tolerations")) {
        leaves.push_back(&v->Get("tolerations")->AsSequence());
      }
    }
  }
  // cert-manager supplies two of these, at the top level and under webhook, so a third can only
  // come from the other release. That makes the comparison below span releases, and it makes
  // front() valid.
  ASSERT_GE(leaves.size(), 3u);
  const yaml::Sequence* first = leaves.front();
  for (const yaml::Sequence* leaf : leaves) EXPECT_EQ(leaf, first);
  // Sharing alone would also hold for wrong contents, so the value is checked once; the addresses
  // carry the result to the other places.
  EXPECT_EQ(*first, (yaml::Sequence{yaml::Record{{"key", "a"}, {"operator", "Exists"}}}));
}

TEST(ResolveValuesTest, OnlyThePathsTheComponentHas) {
  TempDir dir;
  std::string affinity = dir.Write("a.yaml", "podAntiAffinity: {}\n").string();
  Fixture f([&](Options& o) {
    o.GlobalAffinitiesFile = affinity;
    o.ComponentGroup(names::ZelkorEnhancedIssuer)->Version = "v0.13.2";  // before affinity support
  });
  f.request({names::ZelkorEnhancedIssuer, names::CertManagerCSIDriver});
  engine::Document doc = mustMake(f);
  // A release without a path for the setting gets no document for it, and the build still
  // succeeds.
  EXPECT_EQ(release(doc, "zelkor-enhanced-issuer")->values.size(), 1u);   // image pull secrets only
  EXPECT_EQ(release(doc, "cert-manager-csi-driver")->values.size(), 2u);  // plus one affinity document
}

TEST(HAValuesDirTest, WritesOnlyComponentsWithValues) {
  // With the mask at zero the modes requested by the code appear unchanged. Under a common mask of
  // 022, a directory made with 0775 would show as 0755.
  UmaskScope umask(0);
  TempDir dir;
  const fs::path haDir = dir.path() / "nested" / "ha";
  // The trailing slash checks path joining: the entry compared near the end of the test has a
  // single slash before the file name.
  Fixture f([&](Options& o) { o.HAValuesDir = haDir.string() + "/"; });
  f.request({names::ApproverPolicyPlus});
  engine::Document doc = mustMake(f);

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(haDir)) files.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no particular order.
  std::sort(files.begin(), files.end());
  // zelkor-connection has no suggested values.
  EXPECT_THAT(files, ElementsAre("approver-policy-plus.values.yaml", "cert-manager.values.yaml"));

  struct stat st {};
  ASSERT_EQ(::stat(haDir.c_str(), &st), 0);
  // The mask removes the file type bits of st_mode but keeps set-id and sticky bits, so a stray
  // one would fail the test.
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  ASSERT_EQ(::stat((haDir / "cert-manager.values.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string content = testutil::ReadAll(haDir / "cert-manager.values.yaml");
  // The contents depend on the version, and v1.15.3 is the default the fixture gave cert-manager.
  EXPECT_EQ(content, *HAValuesForComponent(names::CertManager, "v1.15.3"));

  EXPECT_EQ(release(doc, "cert-manager")->values.back(), yaml::Value((haDir / "cert-manager.values.yaml").string()));
  // A high-availability file is listed as a plain string path and generated documents are maps, so
  // a string here would point to a file that was never written.
  for (const auto& v : release(doc, "zelkor-connection")->values) EXPECT_FALSE(v.IsString());
}

TEST(HAValuesDirTest, ReplacesAnExistingFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "ha");
  // The old file is much larger than the suggested values, so writing over it without truncating
  // would leave the size at 100000.
  dir.Write("ha/cert-manager.values.yaml", std::string(100000, 'x'));
  Fixture f([&](Options& o) { o.HAValuesDir = (dir.path() / "ha").string(); });
  f.request({names::CertManager});
  mustMake(f);
  EXPECT_EQ(fs::file_size(dir.path() / "ha" / "cert-manager.values.yaml"),
            HAValuesForComponent(names::CertManager, "v1.15.3")->size());
}

TEST(HAValuesDirTest, Failures) {
  TempDir dir;
  const std::string file = dir.Write("plain-file", "x").string();
  // A directory occupies the name of the values file, so opening it for writing fails. Unlike
  // permission bits, this also works when the tests run as root.
  fs::create_directories(dir.path() / "blocked" / "cert-manager.values.yaml");
  const std::string blocked = (dir.path() / "blocked").string();
  struct Case {
    std::string haDir;
    std::string want;
  };
  // In the second case the directory asked for is below a plain file. The message quotes the full
  // path first, then the element at which mkdir actually failed.
  const Case cases[] = {
      {file, "failed to ensure dir \"" + file + "\" for writing HA values: mkdir " + file + ": not a directory"},
      {file + "/sub", "failed to ensure dir \"" + file + "/sub\" for writing HA values: mkdir " + file + ": not a directory"},
      {blocked, "failed to write prod values file for component \"cert-manager\": open " + blocked +
                    "/cert-manager.values.yaml: is a directory"},
  };
  for (const Case& c : cases) {
    Fixture f([&](Options& o) { o.HAValuesDir = c.haDir; });
    f.request({names::CertManager});
    auto state = StateFromOptions(f.opts);
    ASSERT_TRUE(state.has_value());
    auto doc = state->MakeReleaseSpec();
    ASSERT_FALSE(doc.has_value()) << c.haDir;
    EXPECT_EQ(doc.error().Text(), c.want);
  }
}

// Fixes the order of side effects: the files are written before the releases are checked, so a
// failed build still leaves them on disk.
TEST(HAValuesDirTest, WrittenBeforeTheChecks) {
  TempDir dir;
  Fixture f([&](Options& o) {
    o.HAValuesDir = (dir.path() / "ha").string();
    // Below the v0.6.0 minimum, so the build fails. The approver is requested as well, so the
    // version is the only fault.
    o.ComponentGroup(names::TrustManager)->Version = "v0.5.0";
  });
  f.request({names::CertManager, names::TrustManager, names::CertManagerApproverPolicy});
  auto state = StateFromOptions(f.opts);
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->MakeReleaseSpec().has_value());
  EXPECT_TRUE(fs::exists(dir.path() / "ha" / "cert-manager.values.yaml"));
}

TEST(SchedulingFilesTest, FailuresNameTheFile) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.yaml").string();
  const std::string directory = dir.path().string();
  // Valid YAML with nothing in it. Both list settings must reject it rather than treat it as an
  // absent setting.
  const std::string empty = dir.Write("empty.yaml", "[]\n").string();
  const std::string notAffinity = dir.Write("not-affinity.yaml", "{}\n").string();
  struct Case {
    Tweak setup;
    std::string want;
  };
  // A missing path fails on open, while a directory opens and fails on read, so the two messages
  // differ. Read and parse failures have separate prefixes, and each names the file.
  const Case cases[] = {
      {[&](Options& o) { o.GlobalTolerationsFile = missing; },
       "failed to read global tolerations from " + missing + ": open " + missing + ": no such file or directory"},
      {[&](Options& o) { o.GlobalTolerationsFile = directory; },
       "failed to read global tolerations from " + directory + ": read " + directory + ": is a directory"},
      {[&](Options& o) { o.GlobalTolerationsFile = empty; },
       "failed to parse global tolerations from " + empty + ": toleration array was empty"},
      {[&](Options& o) { o.GlobalAffinitiesFile = missing; },
       "failed to read global affinites from " + missing + ": open " + missing + ": no such file or directory"},
      {[&](Options& o) { o.GlobalAffinitiesFile = notAffinity; },
       "failed to parse global affinites from " + notAffinity +
           ": parsed object was either not an affinity or was an empty affinity"},
      {[&](Options& o) { o.GlobalTopologySpreadConstraintsFile = missing; },
       "failed to read global topology spread constraints from " + missing + ": open " + missing +
           ": no such file or directory"},
      {[&](Options& o) { o.GlobalTopologySpreadConstraintsFile = empty; },
       "failed to parse global topology spread constraints from " + empty +
           ": topology spread constraint array was empty"},
  };
  for (const Case& c : cases) {
    Fixture f(c.setup);
    f.request({names::CertManager});
    auto state = StateFromOptions(f.opts);
    // Scheduling files are read while the state is made, so the failure must come before any
    // release is built or any values file written.
    ASSERT_FALSE(state.has_value()) << c.want;
    EXPECT_EQ(state.error().Text(), c.want);
  }
}

TEST(BuildMapFromKeysTest, NestsTheLeaf) {
  EXPECT_EQ(buildMapFromKeys({"a", "b", "c"}, yaml::Value(1)),
            yaml::Value(yaml::Map{{"a", yaml::Map{{"b", yaml::Map{{"c", 1}}}}}}));
  // An empty path adds no level, so the leaf itself comes back, not wrapped in a map.
  EXPECT_EQ(buildMapFromKeys({}, yaml::Value("leaf")), yaml::Value("leaf"));
}

}  // namespace
}  // namespace zelctl::manifestgen
