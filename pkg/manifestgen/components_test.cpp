/*
 * Checks the components that CreateComponent builds from a set of options: chart repository,
 * version, image names, relations, set values, values documents and scheduling paths. The tests
 * share one path: defaults() fills an Options, a case's setup changes it, build() makes the
 * component, and small helpers turn its resolvers' results into plain lists or one YAML value to
 * compare. Setup has to come before build(), because registry, repository, version rules and
 * initialisation errors are settled there. The resolvers read some options again when they are
 * called, so the Options object must outlive the component. Tables of cases drive most of the
 * checks, and the istio-csr extra-objects tests add real files in a temporary directory.
 */
#include "pkg/manifestgen/components.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/settings/settings.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/yaml/reader.hpp"
#include "pkg/manifestgen/state.hpp"
#include "pkg/manifestgen/versions.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::manifestgen {
namespace {

namespace yaml = platform::yaml;
using testing::ElementsAre;
using testing::IsEmpty;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Setup = std::function<void(Options&)>;

// The expected registries come from the same settings functions as the package uses, copied into
// std::string so that the tables below can append paths with +. A changed address in settings
// therefore needs no edit here, while a changed path segment or image name does.
const std::string US(settings::PrivateImageRegistryUS());
const std::string EU(settings::PrivateImageRegistryEU());
const std::string OpenSource(settings::CertManagerImageOrganisation());
const std::string RoutesOpenSource(settings::OpenshiftRoutesImageOrganisation());
// Quillet's registry is the public one plus a fixed path, with no regional variant: the EU image
// case and the open-source case below both expect this same value.
const std::string QuilletRegistry(std::string(settings::PublicOciRegistry()) + "/public/zelkor-images");
const std::string AWSRegistry(settings::AwsPrivateCAIssuerImage());

// Options as the flags and post-processing leave them when nothing is given.
void defaults(Options& o) {
  // Tests that check namespace-dependent values replace this with another name, so that a value
  // taken from the options can be told from a constant with the same text.
  o.Namespace = "zelkor";
  o.RegionRaw = o.Region = "us";
  o.ImagePullSecretNames = {"zelkor-image-pull-secret"};
  // Gives each listed component its default version, which the constructors compare with their
  // version limits. ComponentGroup() is dereferenced unchecked, so a new component needs both an
  // options group and a default version before these tests can run.
  for (const ComponentName& name : AllComponents()) o.ComponentGroup(name)->Version = DefaultVersions().at(name);
}

// Built through the name dispatch, which calls the constructor of the name.
Component build(Options& o, const ComponentName& name) { return CreateComponent(o, name).value(); }

// Runs the component's set-value resolver and flattens the result to name and value pairs, keeping
// their order, since the comparisons below are order-sensitive.
Pairs setValues(const Component& c) {
  // The resolver is a callable stored in the component and takes the component as its argument, so
  // the same object has to be passed back in.
  auto values = c.SetValues(c);
  // A failed resolve is recorded as a test failure but does not stop the test; the caller then
  // gets an empty list, which the two slicing helpers below must cope with.
  EXPECT_TRUE(values.has_value()) << c.Name.String();
  Pairs out;
  if (values) {
    for (const SetValue& v : *values) out.emplace_back(v.Name, v.Value);
  }
  return out;
}

// The set values that come before the images.
Pairs fixedSetValues(const Component& c) {
  // Relies on the rule that image values are the last entries, one for each element of
  // ImageNameValues. A default cert-manager has 2 fixed values and 5 images, so its list of 7 is
  // cut to the first 2.
  Pairs all = setValues(c);
  // The min() keeps the unsigned subtraction from wrapping round: after a failed resolve the list
  // has 0 entries while ImageNameValues may have 5, and 0 - 5 would ask for a huge resize.
  all.resize(all.size() - std::min(all.size(), c.ImageNameValues.size()));
  return all;
}

// Takes the tail that fixedSetValues() drops: for 7 entries and 5 image names, the last 5. The
// min() here keeps the start iterator from moving before begin() when the list is shorter than
// expected.
Pairs imageSetValues(const Component& c) {
  Pairs all = setValues(c);
  return Pairs(all.end() - std::min(all.size(), c.ImageNameValues.size()), all.end());
}

// The component's values documents as one list.
yaml::Value documents(const Component& c) {
  // Wrapping the documents in a sequence lets one comparison cover their number, order and
  // content, and makes a component without documents equal to "[]". A failed resolve gives a
  // default Value instead of an empty list, after recording the failure.
  auto docs = c.Values(c);
  EXPECT_TRUE(docs.has_value()) << c.Name.String();
  return docs ? yaml::Value(yaml::Sequence(docs->begin(), docs->end())) : yaml::Value();
}

// Expected documents written as JSON (YAML's flow style); mappings read back
// as free-form maps, as the constructors build them.
yaml::Value parsed(std::string_view text) {
  // The error text is only evaluated when the expectation fails, so value.error() is not touched
  // on a successful parse. Malformed expected text is reported here, and the comparison then goes
  // on with a default Value.
  auto value = yaml::Parse(text);
  EXPECT_TRUE(value.has_value()) << value.error().Text();
  return value.value_or(yaml::Value());
}

// Joins the keys of each path with dots, so that {"webhook", "tolerations"} reads
// "webhook.tolerations". The separator is skipped while the text is still empty, which keeps a
// leading dot off the first key. A key that itself contained a dot could not be told from two keys
// in this form.
std::vector<std::string> dotted(const std::vector<KeyPath>& paths) {
  std::vector<std::string> out;
  for (const KeyPath& p : paths) {
    std::string s;
    for (const auto& k : p) s += (s.empty() ? "" : ".") + k;
    out.push_back(s);
  }
  return out;
}

// ---- image values ----

struct ImageCase {
  // Also used as the test's name suffix, so it must be unique within the table and made of
  // letters, digits or underscores, as GoogleTest requires of parameterised names.
  std::string title;
  ComponentName name;
  // Changes applied on top of defaults(); nullptr leaves the defaults as they are.
  Setup setup;
  // The expected pairs in the order in which the component emits them; an empty list means the
  // component has no images.
  Pairs want;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the title for the
// parameter; without it the struct would be dumped as raw bytes in the test output.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.title; }

class ImageValues : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageValues, RegistryProjectAndNames) {
  Options o;
  defaults(o);
  // The check is needed because calling an empty std::function throws std::bad_function_call.
  if (GetParam().setup) GetParam().setup(o);
  Component c = build(o, GetParam().name);
  // imageSetValues() uses the length of ImageNameValues to decide where the images start, so that
  // length is checked by itself first. A missing or extra image name then shows as a wrong count
  // as well as a differing list.
  EXPECT_EQ(c.ImageNameValues.size(), GetParam().want.size());
  EXPECT_EQ(imageSetValues(c), GetParam().want);
}

// These two setups are shared by several tables below; a case that needs a further change writes
// its own lambda and sets the flag there again.
Setup openSource = [](Options& o) { o.InstallOpenSource = true; };
Setup fips = [](Options& o) { o.UseFIPSImages = true; };

// The cases pin how an image path is put together: registry, then the project if the registry is a
// private one, then the image name. The private US registry gives US + "/cert-manager/" +
// "cert-manager-webhook", while the open-source registry takes no project and gives OpenSource +
// "/cert-manager-webhook". FIPS names end in "-fips", and for some components they also lose the
// "cert-manager-" prefix, as in "csi-driver-fips".
std::vector<ImageCase> imageCases() {
  const std::string cm = US + "/cert-manager/";
  return {
      {"CertManagerUS",
       names::CertManager,
       nullptr,
       {{"acmesolver.image.repository", cm + "cert-manager-acmesolver"},
        {"cainjector.image.repository", cm + "cert-manager-cainjector"},
        {"image.repository", cm + "cert-manager-controller"},
        {"startupapicheck.image.repository", cm + "cert-manager-startupapicheck"},
        {"webhook.image.repository", cm + "cert-manager-webhook"}}},
      {"CertManagerEU",
       names::CertManager,
       [](Options& o) { o.Region = "eu"; },
       {{"acmesolver.image.repository", EU + "/cert-manager/cert-manager-acmesolver"},
        {"cainjector.image.repository", EU + "/cert-manager/cert-manager-cainjector"},
        {"image.repository", EU + "/cert-manager/cert-manager-controller"},
        {"startupapicheck.image.repository", EU + "/cert-manager/cert-manager-startupapicheck"},
        {"webhook.image.repository", EU + "/cert-manager/cert-manager-webhook"}}},
      {"CertManagerOpenSource",
       names::CertManager,
       openSource,
       {{"acmesolver.image.repository", OpenSource + "/cert-manager-acmesolver"},
        {"cainjector.image.repository", OpenSource + "/cert-manager-cainjector"},
        {"image.repository", OpenSource + "/cert-manager-controller"},
        {"startupapicheck.image.repository", OpenSource + "/cert-manager-startupapicheck"},
        {"webhook.image.repository", OpenSource + "/cert-manager-webhook"}}},
      {"CertManagerOldFIPS",
       names::CertManager,
       [](Options& o) {
         // Two naming rules meet here. Below 1.14 the startupapicheck chart value points at the
         // cert-manager-ctl image, and FIPS adds its suffix to that name, which gives
         // "cert-manager-ctl-fips".
         o.UseFIPSImages = true;
         o.ComponentGroup(names::CertManager)->Version = "v1.13.0";
       },
       {{"acmesolver.image.repository", cm + "cert-manager-acmesolver-fips"},
        {"cainjector.image.repository", cm + "cert-manager-cainjector-fips"},
        {"image.repository", cm + "cert-manager-controller-fips"},
        {"startupapicheck.image.repository", cm + "cert-manager-ctl-fips"},
        {"webhook.image.repository", cm + "cert-manager-webhook-fips"}}},
      {"CertManagerCtlBelow114Prerelease",
       names::CertManager,
       [](Options& o) { o.ComponentGroup(names::CertManager)->Version = "v1.13.9"; },
       {{"acmesolver.image.repository", cm + "cert-manager-acmesolver"},
        {"cainjector.image.repository", cm + "cert-manager-cainjector"},
        {"image.repository", cm + "cert-manager-controller"},
        {"startupapicheck.image.repository", cm + "cert-manager-ctl"},
        {"webhook.image.repository", cm + "cert-manager-webhook"}}},
      {"CertManagerStartupapicheckFrom114Alpha",
       names::CertManager,
       [](Options& o) { o.ComponentGroup(names::CertManager)->Version = "1.14.0-alpha.0"; },
       {{"acmesolver.image.repository", cm + "cert-manager-acmesolver"},
        {"cainjector.image.repository", cm + "cert-manager-cainjector"},
        {"image.repository", cm + "cert-manager-controller"},
        {"startupapicheck.image.repository", cm + "cert-manager-startupapicheck"},
        {"webhook.image.repository", cm + "cert-manager-webhook"}}},
      // The component's own registry wins over the global one and over open source.
      {"OwnRegistryWins",
       names::TrustManager,
       [](Options& o) {
         // Three sources compete: open source, the global registry and the component's own. The
         // own registry includes a path, "/mirror", which is kept as it is, and the image name
         // follows directly without the "trust-manager" project that the private registry would
         // get.
         o.InstallOpenSource = true;
         o.Custom.Registry = ImageRegistry("global.example.com");
         o.ComponentGroup(names::TrustManager)->Custom.Registry = ImageRegistry("own.example.com/mirror");
       },
       {{"defaultPackageImage.repository", "own.example.com/mirror/cert-manager-package-debian"},
        {"image.repository", "own.example.com/mirror/trust-manager"}}},
      {"GlobalRegistryBeatsOpenSource",
       names::CertManagerIstioCSR,
       [](Options& o) {
         // With no registry of its own, the component falls to the global one before open source
         // is considered, again without the "istio-csr" project segment.
         o.InstallOpenSource = true;
         o.Custom.Registry = ImageRegistry("global.example.com");
       },
       {{"image.repository", "global.example.com/cert-manager-istio-csr"}}},
      // A custom registry at a private registry's address still takes the project.
      {"CustomRegistryEqualToPrivate",
       names::CertManagerIstioCSR,
       [](Options& o) { o.Custom.Registry = ImageRegistry(EU); },
       {{"image.repository", EU + "/istio-csr/cert-manager-istio-csr"}}},
      {"IstioCSRFIPS", names::CertManagerIstioCSR, fips, {{"image.repository", US + "/istio-csr/istio-csr-fips"}}},
      {"CSIDriverUS",
       names::CertManagerCSIDriver,
       nullptr,
       {{"image.repository", US + "/csi-driver/cert-manager-csi-driver"},
        {"livenessProbeImage.repository", US + "/csi-driver/livenessprobe"},
        {"nodeDriverRegistrarImage.repository", US + "/csi-driver/csi-node-driver-registrar"}}},
      {"CSIDriverOpenSource",
       names::CertManagerCSIDriver,
       openSource,
       {{"image.repository", OpenSource + "/cert-manager-csi-driver"}}},
      {"CSIDriverFIPSTooOldStillNamesFIPSImages",
       names::CertManagerCSIDriver,
       [](Options& o) {
         // The version is below the FIPS limit of this component, which InitialisationErrors below
         // expects to be reported as an error. The image names are still formed with the FIPS
         // rule, so the error does not change or empty this list.
         o.UseFIPSImages = true;
         o.ComponentGroup(names::CertManagerCSIDriver)->Version = "v0.6.9";
       },
       {{"image.repository", US + "/csi-driver/csi-driver-fips"},
        {"livenessProbeImage.repository", US + "/csi-driver/livenessprobe-fips"},
        {"nodeDriverRegistrarImage.repository", US + "/csi-driver/csi-node-driver-registrar-fips"}}},
      {"CSIDriverSPIFFEUS",
       names::CertManagerCSIDriverSPIFFE,
       nullptr,
       {{"app.driver.livenessProbeImage.repository", US + "/csi-driver-spiffe/livenessprobe"},
        {"app.driver.nodeDriverRegistrarImage.repository", US + "/csi-driver-spiffe/csi-node-driver-registrar"},
        {"image.repository.approver", US + "/csi-driver-spiffe/cert-manager-csi-driver-spiffe-approver"},
        {"image.repository.driver", US + "/csi-driver-spiffe/cert-manager-csi-driver-spiffe"}}},
      {"CSIDriverSPIFFEOpenSource",
       names::CertManagerCSIDriverSPIFFE,
       openSource,
       {{"image.repository.approver", OpenSource + "/cert-manager-csi-driver-spiffe-approver"},
        {"image.repository.driver", OpenSource + "/cert-manager-csi-driver-spiffe"}}},
      {"CSIDriverSPIFFEFIPS",
       names::CertManagerCSIDriverSPIFFE,
       fips,
       {{"app.driver.livenessProbeImage.repository", US + "/csi-driver-spiffe/livenessprobe-fips"},
        {"app.driver.nodeDriverRegistrarImage.repository", US + "/csi-driver-spiffe/csi-node-driver-registrar-fips"},
        {"image.repository.approver", US + "/csi-driver-spiffe/csi-driver-spiffe-approver-fips"},
        {"image.repository.driver", US + "/csi-driver-spiffe/csi-driver-spiffe-fips"}}},
      {"TrustManagerFIPSKeepsPackageImage",
       names::TrustManager,
       fips,
       {{"defaultPackageImage.repository", US + "/trust-manager/cert-manager-package-debian"},
        {"image.repository", US + "/trust-manager/trust-manager-fips"}}},
      {"ApproverPolicyFIPSKeepsNormalImage",
       names::CertManagerApproverPolicy,
       fips,
       {{"image.repository", US + "/cert-manager-approver-policy/cert-manager-approver-policy"}}},
      {"ApproverPolicyOpenSource",
       names::CertManagerApproverPolicy,
       openSource,
       {{"image.repository", OpenSource + "/cert-manager-approver-policy"}}},
      {"ApproverPolicyPlusOpenSourceUnchanged",
       names::ApproverPolicyPlus,
       openSource,
       {{"cert-manager-approver-policy.image.repository", US + "/zelkor-approver-policy/approver-policy-plus"}}},
      {"ApproverPolicyPlusFIPS",
       names::ApproverPolicyPlus,
       fips,
       {{"cert-manager-approver-policy.image.repository", US + "/zelkor-approver-policy/approver-policy-plus-fips"}}},
      {"EnhancedIssuerEU",
       names::ZelkorEnhancedIssuer,
       [](Options& o) { o.Region = "eu"; },
       {{"zelkorEnhancedIssuer.manager.image.repository", EU + "/zelkor-issuer/zelkor-enhanced-issuer"}}},
      {"EnhancedIssuerFIPS",
       names::ZelkorEnhancedIssuer,
       fips,
       {{"zelkorEnhancedIssuer.manager.image.repository", US + "/zelkor-issuer/zelkor-enhanced-issuer-fips"}}},
      {"AgentCustomRegion",
       names::ZelkorKubernetesAgent,
       [](Options& o) { o.Region = "custom"; },
       {{"image.repository", US + "/zelkor-agent/zelkor-agent"}}},
      {"QuilletFixedRegistryInEU",
       names::Quillet,
       [](Options& o) { o.Region = "eu"; },
       {{"deployment.image", QuilletRegistry + "/quillet"}}},
      {"AWSFixedRegistry",
       names::AWSPrivateCAIssuer,
       openSource,
       {{"image.repository", AWSRegistry + "/cert-manager-aws-privateca-issuer"}}},
      {"AWSGlobalRegistry",
       names::AWSPrivateCAIssuer,
       [](Options& o) { o.Custom.Registry = ImageRegistry("mirror.example.com"); },
       {{"image.repository", "mirror.example.com/cert-manager-aws-privateca-issuer"}}},
      {"OpenshiftRoutesOpenSource",
       names::OpenshiftRoutes,
       openSource,
       {{"image.repository", RoutesOpenSource + "/cert-manager-openshift-routes"}}},
      {"OpenshiftRoutesFIPS",
       names::OpenshiftRoutes,
       fips,
       {{"image.repository", US + "/openshift-routes/openshift-routes-fips"}}},
      {"ConnectionHasNoImages", names::ZelkorConnection, openSource, {}},
  };
}

// The generator passed last names each test after its case's title instead of its index, so a
// failure or a filter refers to the case directly.
INSTANTIATE_TEST_SUITE_P(Components, ImageValues, testing::ValuesIn(imageCases()),
                         [](const auto& test) { return test.param.title; });

// ---- relations ----

struct RelationCase {
  // The cases are filled by position, so a field that is added or moved here must be matched in
  // the table of CatalogueDefaults; the two neighbouring component lists have the same type, and
  // swapping them would still compile.
  ComponentName name;
  std::vector<ComponentName> needs;
  std::vector<ComponentName> conflicts;
  bool intolerant;
  // Empty means that the component sets no minimum version.
  std::string minVersion;
  // The project inserted after a private registry in image paths. It is empty for the connection,
  // which has no images, and for Quillet and the AWS issuer, whose registries are fixed ones that
  // take no project.
  std::string project;
  std::string registry;
};

// Builds each component from untouched defaults and compares it with the relations written out
// here. Needs and conflicts are compared as ordered lists, so the order in the catalogue matters
// too. The conflict between the two approver policies is declared on both sides, and a change to
// one side has to be matched on the other.
TEST(ComponentRelations, CatalogueDefaults) {
  const std::vector<RelationCase> cases = {
      {names::ApproverPolicyPlus,
       {names::CertManager, names::ZelkorConnection},
       {names::CertManagerApproverPolicy},
       true,
       "v0.7.0",
       "zelkor-approver-policy",
       US},
      {names::CertManager, {}, {}, false, "", "cert-manager", US},
      {names::CertManagerApproverPolicy,
       {names::CertManager},
       {names::ApproverPolicyPlus},
       true,
       "",
       "cert-manager-approver-policy",
       US},
      {names::CertManagerCSIDriver, {names::CertManager}, {}, false, "", "csi-driver", US},
      {names::CertManagerCSIDriverSPIFFE, {names::CertManager}, {}, true, "", "csi-driver-spiffe", US},
      {names::CertManagerIstioCSR, {names::CertManager}, {}, false, "", "istio-csr", US},
      {names::TrustManager, {names::CertManager, names::AnyApprover}, {}, false, "v0.6.0", "trust-manager", US},
      {names::ZelkorConnection, {}, {}, false, "", "", ""},
      {names::ZelkorEnhancedIssuer,
       {names::CertManager, names::ZelkorConnection},
       {},
       false,
       "",
       "zelkor-issuer",
       US},
      {names::ZelkorKubernetesAgent, {names::ZelkorConnection}, {}, false, "", "zelkor-agent", US},
      {names::Quillet, {names::CertManager, names::AnyApprover}, {}, false, "", "", QuilletRegistry},
      {names::AWSPrivateCAIssuer, {names::CertManager}, {}, false, "", "", AWSRegistry},
      {names::OpenshiftRoutes, {names::CertManager}, {}, false, "", "openshift-routes", US},
  };
  // New options are made in each round because building a component can write to them, as the
  // openshift-routes version cases below show.
  for (const RelationCase& want : cases) {
    SCOPED_TRACE(want.name.String());
    Options o;
    defaults(o);
    // The names are given in reverse alphabetical order, so a constructor that sorted the values
    // files would fail the check below. Order matters because Helm lets later values files
    // override earlier ones.
    o.ComponentGroup(want.name)->ValuesFiles = {"b.yaml", "a.yaml"};
    Component c = build(o, want.name);
    EXPECT_EQ(c.Name, want.name);
    EXPECT_EQ(c.Chart, want.name.String());
    EXPECT_EQ(c.Version, DefaultVersions().at(want.name));
    EXPECT_THAT(c.ValuesFiles, ElementsAre("b.yaml", "a.yaml"));
    EXPECT_EQ(c.Needs, want.needs);
    EXPECT_EQ(c.Conflicts, want.conflicts);
    EXPECT_EQ(c.DefaultApproverIntolerant, want.intolerant);
    EXPECT_EQ(c.MinVersion, want.minVersion);
    EXPECT_EQ(c.HarborProject, want.project);
    EXPECT_EQ(c.Registry.String(), want.registry);
    EXPECT_FALSE(c.InitialisationError.has_value());
    // The same shared record as the catalogue's, not a copy.
    EXPECT_EQ(c.Repo, DefaultChartRepositories().at(want.name));
  }
}

// Trust-manager and Quillet normally need cert-manager and some approver. With cert-manager's
// default approver switched on, that second need has to go, otherwise the release would still ask
// for a separate approver component.
TEST(ComponentRelations, DefaultApproverDropsTheApproverNeed) {
  for (const ComponentName& name : {names::TrustManager, names::Quillet}) {
    Options o;
    defaults(o);
    o.EnableDefaultApprover = true;
    EXPECT_THAT(build(o, name).Needs, ElementsAre(names::CertManager)) << name.String();
  }
}

// ---- chart repositories ----

struct RepoCase {
  std::string title;
  ComponentName name;
  Setup setup;
  // The name of the chosen repository, which is the part before the slash in the chart reference.
  std::string wantRepo;
  // The version expected after building, which can differ from the one in the options beforehand.
  std::string wantVersion;
};

void PrintTo(const RepoCase& c, std::ostream* os) { *os << c.title; }

class ChartRepository : public testing::TestWithParam<RepoCase> {};

// Fills the name and URL and leaves the remaining fields, such as credentials and the CA file, at
// their defaults.
RepositorySpec customRepo(std::string name, std::string url) {
  RepositorySpec r;
  r.name = std::move(name);
  r.url = std::move(url);
  return r;
}

// Checks the chosen repository through the chart reference, which joins the repository's name, a
// slash and the component's name. The version is checked in the component and again in the
// options, since a constructor that rewrites it must keep the two in step.
TEST_P(ChartRepository, Choice) {
  Options o;
  defaults(o);
  if (GetParam().setup) GetParam().setup(o);
  Component c = build(o, GetParam().name);
  // An ASSERT ends the test here, before the chart reference is asked for from a component without
  // a repository.
  ASSERT_TRUE(c.Repo);
  EXPECT_EQ(c.FullChartRef(), GetParam().wantRepo + "/" + GetParam().name.String());
  EXPECT_EQ(c.Version, GetParam().wantVersion);
  // The options hold the version the release installs.
  EXPECT_EQ(o.ComponentGroup(GetParam().name)->Version, GetParam().wantVersion);
}

// Switches on open source as well, so each case that uses this setup also shows that a custom
// repository takes precedence over the open-source one.
Setup globalRepo = [](Options& o) {
  o.InstallOpenSource = true;
  o.Custom.Repository = customRepo("custom", "https://charts.example.com");
};

// The cases go through the order of choice: the component's own repository, the global one, the
// open-source one, then the default. The openshift-routes cases add a version rule: from the
// open-source repository "v0.6.0" becomes "0.6.0", and "0.5.0" stays as it is. With a custom or
// the default repository the "v" is kept, even when the open-source flag is set.
INSTANTIATE_TEST_SUITE_P(
    Components, ChartRepository,
    testing::Values(
        RepoCase{"Default", names::CertManager, nullptr, "zelkor-charts", "v1.15.3"},
        RepoCase{"OpenSource", names::TrustManager, openSource, "cert-manager", "v0.12.0"},
        RepoCase{"OpenSourceUnchanged", names::Quillet, openSource, "zelkor-quillet", "v1.5.0"},
        RepoCase{"AWSDefault", names::AWSPrivateCAIssuer, nullptr, "aws-privateca-issuer", "v1.3.0"},
        RepoCase{"GlobalBeatsOpenSource", names::CertManagerCSIDriver, globalRepo, "custom", "v0.10.1"},
        RepoCase{"OwnBeatsGlobal", names::CertManager,
                 [](Options& o) {
                   // Starts from the global setup and adds an own repository, so that own, global
                   // and open-source candidates are all present at once.
                   globalRepo(o);
                   o.ComponentGroup(names::CertManager)->Custom.Repository =
                       customRepo("custom-cert-manager", "oci.example.com/c");
                 },
                 "custom-cert-manager", "v1.15.3"},
        RepoCase{"ConnectionGlobal", names::ZelkorConnection, globalRepo, "custom", "v0.1.0"},
        RepoCase{"RoutesOpenSourceDropsV", names::OpenshiftRoutes, openSource, "cert-manager-github-oci", "0.6.0"},
        RepoCase{"RoutesOpenSourceWithoutV", names::OpenshiftRoutes,
                 [](Options& o) {
                   o.InstallOpenSource = true;
                   o.ComponentGroup(names::OpenshiftRoutes)->Version = "0.5.0";
                 },
                 "cert-manager-github-oci", "0.5.0"},
        RepoCase{"RoutesCustomKeepsV", names::OpenshiftRoutes, globalRepo, "custom", "v0.6.0"},
        RepoCase{"RoutesDefaultKeepsV", names::OpenshiftRoutes, nullptr, "zelkor-charts", "v0.6.0"}),
    [](const auto& test) { return test.param.title; });

// What --install-open-source changes, component by component: the chart
// repository and the image registry where the component has open-source ones.
TEST(ChartRepository, OpenSourceSubstitutionsOfEveryComponent) {
  struct Want {
    ComponentName name;
    std::string repo;
    std::string registry;
  };
  // Listed here are also the components that the flag leaves alone, such as approver-policy-plus,
  // so an open-source substitute that appeared for one of them by accident would fail the test.
  const std::vector<Want> wants = {
      {names::ApproverPolicyPlus, "zelkor-charts", US},
      {names::CertManager, "cert-manager", OpenSource},
      {names::CertManagerApproverPolicy, "cert-manager", OpenSource},
      {names::CertManagerCSIDriver, "cert-manager", OpenSource},
      {names::CertManagerCSIDriverSPIFFE, "cert-manager", OpenSource},
      {names::CertManagerIstioCSR, "cert-manager", OpenSource},
      {names::TrustManager, "cert-manager", OpenSource},
      {names::ZelkorConnection, "zelkor-charts", ""},
      {names::ZelkorEnhancedIssuer, "zelkor-charts", US},
      {names::ZelkorKubernetesAgent, "zelkor-charts", US},
      {names::Quillet, "zelkor-quillet", QuilletRegistry},
      {names::AWSPrivateCAIssuer, "aws-privateca-issuer", AWSRegistry},
      {names::OpenshiftRoutes, "cert-manager-github-oci", RoutesOpenSource},
  };
  // A component missing from the list has no open-source substitutes: it
  // keeps the repository and registry it has without the flag.
  for (const ComponentName& name : AllComponents()) {
    SCOPED_TRACE(name.String());
    Options plain;
    defaults(plain);
    Component without = build(plain, name);
    // The fallback expectation is taken from a build without the flag, then replaced below if the
    // component is in the list. A newly added component is thereby covered at once: it must either
    // stay unchanged under the flag or get a line in the list.
    Want want{name, without.Repo->name, without.Registry.String()};
    auto listed = std::ranges::find(wants, name, &Want::name);
    if (listed != wants.end()) want = *listed;

    // A second Options object keeps the two builds apart, since the first build may have changed
    // its own options, and the flag must be set before the component is made.
    Options o;
    defaults(o);
    o.InstallOpenSource = true;
    Component c = build(o, name);
    EXPECT_EQ(c.Repo->name, want.repo);
    EXPECT_EQ(c.Registry.String(), want.registry);
  }
}

// Compares the whole record by value, so a field lost on the way from the options to the component
// shows up: credentials, the CA file and the trailing slash of the URL all have to arrive
// unchanged. This is a plain TEST that does not use the fixture of the same name; the
// parameterised suite is registered as "Components/ChartRepository", so the names do not clash.
TEST(ChartRepository, CustomEntryIsCopiedWhole) {
  Options o;
  defaults(o);
  RepositorySpec repo = customRepo("custom", "https://charts.example.com/sub/");
  repo.username = "user";
  repo.password = "pass";
  repo.caFile = "ca.pem";
  o.Custom.Repository = repo;
  EXPECT_EQ(*build(o, names::CertManager).Repo, repo);
}

// ---- initialisation errors ----

struct InitCase {
  std::string title;
  ComponentName name;
  Setup setup;
  std::string want;  // "" for none
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.title; }

class InitialisationErrors : public testing::TestWithParam<InitCase> {};

// Building succeeds even for a refused combination: build() unwraps the result, and the problem is
// found in the component's InitialisationError. The test compares the full text, or checks that
// there is no error when the expected text is empty.
TEST_P(InitialisationErrors, Text) {
  Options o;
  defaults(o);
  if (GetParam().setup) GetParam().setup(o);
  Component c = build(o, GetParam().name);
  if (GetParam().want.empty()) {
    // Dereferencing the optional is fine in this position because the streamed message is
    // evaluated only if the expectation fails, and in that case an error is present.
    EXPECT_FALSE(c.InitialisationError.has_value()) << c.InitialisationError->Text();
  } else {
    ASSERT_TRUE(c.InitialisationError.has_value());
    EXPECT_EQ(c.InitialisationError->Text(), GetParam().want);
  }
}

// Returns a setup that changes one component's version. The name and version are captured by value
// because the setup runs long after this function has returned, when references to its parameters
// would dangle.
Setup version(const ComponentName& name, std::string v) {
  return [name, v](Options& o) { o.ComponentGroup(name)->Version = v; };
}

// Like version(), but with FIPS images switched on too, for limits that apply to that combination
// alone.
Setup fipsAt(const ComponentName& name, std::string v) {
  return [name, v](Options& o) {
    o.UseFIPSImages = true;
    o.ComponentGroup(name)->Version = v;
  };
}

// The cases sit on both sides of each version limit. The csi-driver limit applies only together
// with FIPS: v0.6.9 fails with it and passes without. Prereleases are treated differently by
// component: csi-driver-spiffe refuses v0.6.0-rc.1 as older than v0.6.0, while istio-csr accepts
// v0.11.0-alpha.0 as meeting v0.11.0.
INSTANTIATE_TEST_SUITE_P(
    Components, InitialisationErrors,
    testing::Values(
        InitCase{"ApproverPolicyFIPS", names::CertManagerApproverPolicy, fips,
                 "FIPS images are not supported for cert-manager-approver-policy, please use approver-policy-plus "
                 "instead"},
        InitCase{"AgentFIPS", names::ZelkorKubernetesAgent, fips, "FIPS images are not supported for zelkor-agent"},
        InitCase{"QuilletFIPS", names::Quillet, fips, "FIPS images are not supported for Quillet"},
        InitCase{"AWSFIPS", names::AWSPrivateCAIssuer, fips,
                 "FIPS images are not supported for AWS Private CA Issuer"},
        InitCase{"CSIDriverFIPSOld", names::CertManagerCSIDriver, fipsAt(names::CertManagerCSIDriver, "v0.6.9"),
                 "csi-driver only supports FIPS images from v0.7.0+ due to a bug with FIPS in older versions"},
        InitCase{"CSIDriverFIPSFrom07", names::CertManagerCSIDriver, fipsAt(names::CertManagerCSIDriver, "v0.7.0"),
                 ""},
        InitCase{"CSIDriverOldWithoutFIPS", names::CertManagerCSIDriver,
                 version(names::CertManagerCSIDriver, "v0.6.9"), ""},
        InitCase{"SPIFFEOld", names::CertManagerCSIDriverSPIFFE, version(names::CertManagerCSIDriverSPIFFE, "v0.5.9"),
                 "csi-driver-spiffe version must be v0.6.0 or higher - runtime configuration support is required"},
        InitCase{"SPIFFEOldFIPS", names::CertManagerCSIDriverSPIFFE,
                 fipsAt(names::CertManagerCSIDriverSPIFFE, "v0.6.0-rc.1"),
                 "csi-driver-spiffe version must be v0.6.0 or higher - runtime configuration support is required"},
        InitCase{"SPIFFEFIPS", names::CertManagerCSIDriverSPIFFE, fips, ""},
        InitCase{"IstioCSROld", names::CertManagerIstioCSR, version(names::CertManagerIstioCSR, "v0.10.0"),
                 "istio-csr version must be v0.11.0 or higher - pure runtime configuration support is required"},
        InitCase{"IstioCSR011Alpha", names::CertManagerIstioCSR,
                 version(names::CertManagerIstioCSR, "v0.11.0-alpha.0"), ""},
        InitCase{"FIPSAllowed", names::OpenshiftRoutes, fips, ""}),
    [](const auto& test) { return test.param.title; });

// ---- set values and values documents ----

struct ResolverCase {
  std::string title;
  ComponentName name;
  Setup setup;
  // The set values in front of the images, in the order in which they are emitted; the image
  // values have their own table above.
  Pairs wantFixed;
  std::string wantDocs;  // JSON, read as YAML
};

void PrintTo(const ResolverCase& c, std::ostream* os) { *os << c.title; }

class Resolvers : public testing::TestWithParam<ResolverCase> {};

// Uses the namespace "certs" in place of the default "zelkor", so that a value built from the
// namespace is visible as such. The set values and the documents are resolved separately, as two
// calls on the same component.
TEST_P(Resolvers, SetValuesAndDocuments) {
  Options o;
  defaults(o);
  o.Namespace = "certs";
  if (GetParam().setup) GetParam().setup(o);
  Component c = build(o, GetParam().name);
  EXPECT_EQ(fixedSetValues(c), GetParam().wantFixed);
  EXPECT_EQ(documents(c), parsed(GetParam().wantDocs));
}

// Holds one mapping without list brackets, so a case can put "[" in front and either close the
// list or append a further document. Charts that keep pull secrets under another key write out
// their own text.
const std::string topSecrets = R"({"imagePullSecrets": [{"name": "zelkor-image-pull-secret"}]})";

// Covers what depends on version, on the default approver and on the namespace. Cert-manager at
// its default v1.15.3 uses "crds.enabled" and "disableAutoApproval", while v1.14.5 uses
// "installCRDs" and a controller argument. Istio-csr v0.11.2 names its config map under a
// different key from the default version and gives an empty issuer instead of disabling it. The
// namespace "certs" turns into the DNS name "cert-manager-istio-csr.certs.svc".
std::vector<ResolverCase> resolverCases() {
  return {
      {"CertManager",
       names::CertManager,
       nullptr,
       {{"crds.enabled", "true"}, {"global.leaderElection.namespace", "certs"}},
       R"([{"global": {"imagePullSecrets": [{"name": "zelkor-image-pull-secret"}]}},
           {"disableAutoApproval": true}])"},
      {"CertManagerDefaultApprover",
       names::CertManager,
       [](Options& o) { o.EnableDefaultApprover = true; },
       {{"crds.enabled", "true"}, {"global.leaderElection.namespace", "certs"}},
       R"([{"global": {"imagePullSecrets": [{"name": "zelkor-image-pull-secret"}]}},
           {"approveSignerNames": []}])"},
      {"CertManagerOld",
       names::CertManager,
       version(names::CertManager, "v1.14.5"),
       {{"installCRDs", "true"}, {"global.leaderElection.namespace", "certs"}},
       R"([{"global": {"imagePullSecrets": [{"name": "zelkor-image-pull-secret"}]}},
           {"extraArgs": ["--controllers=*,-certificaterequests-approver"]}])"},
      {"ApproverPolicyPlus",
       names::ApproverPolicyPlus,
       nullptr,
       {{"zelkorConnection.include", "false"}},
       R"([{"cert-manager-approver-policy": {"imagePullSecrets": [{"name": "zelkor-image-pull-secret"}]}},
           {"cert-manager-approver-policy": {"app": {"approveSignerNames": []}}}])"},
      {"ApproverPolicy",
       names::CertManagerApproverPolicy,
       nullptr,
       {},
       "[" + topSecrets + R"(, {"app": {"approveSignerNames": []}}])"},
      {"CSIDriver", names::CertManagerCSIDriver, nullptr, {}, "[" + topSecrets + "]"},
      {"CSIDriverSPIFFE",
       names::CertManagerCSIDriverSPIFFE,
       nullptr,
       {{"app.runtimeIssuanceConfigMap", "csi-driver-spiffe-ca"},
        {"app.trustDomain", R"({{ requiredEnv "CSI_DRIVER_SPIFFE_TRUST_DOMAIN" }})"}},
       "[" + topSecrets + R"(, {"app": {"issuer": {"name": "", "kind": "", "group": ""}}}])"},
      {"IstioCSR",
       names::CertManagerIstioCSR,
       nullptr,
       {{"app.runtimeConfiguration.name", "istio-csr-ca"},
        {"app.tls.trustDomain", R"({{ requiredEnv "ISTIO_TRUST_DOMAIN" }})"},
        {"app.tls.istiodCertificateEnable", "dynamic"}},
       "[" + topSecrets + R"(, {"app": {"certmanager": {"issuer": {"enabled": false}},
                                        "tls": {"certificateDNSNames": ["cert-manager-istio-csr.certs.svc"]}}}])"},
      {"IstioCSRBefore012",
       names::CertManagerIstioCSR,
       version(names::CertManagerIstioCSR, "v0.11.2"),
       {{"app.runtimeIssuanceConfigMap", "istio-csr-ca"},
        {"app.tls.trustDomain", R"({{ requiredEnv "ISTIO_TRUST_DOMAIN" }})"},
        {"app.tls.istiodCertificateEnable", "dynamic"}},
       "[" + topSecrets +
           R"(, {"app": {"certmanager": {"issuer": {"name": "", "kind": "", "group": ""}},
                         "tls": {"certificateDNSNames": ["cert-manager-istio-csr.certs.svc"]}}}])"},
      {"TrustManager",
       names::TrustManager,
       nullptr,
       {{"app.trust.namespace", "certs"},
        {"app.webhook.tls.approverPolicy.enabled", "true"},
        {"app.webhook.tls.approverPolicy.certManagerNamespace", "certs"}},
       "[" + topSecrets + "]"},
      {"TrustManagerDefaultApprover",
       names::TrustManager,
       [](Options& o) { o.EnableDefaultApprover = true; },
       {{"app.trust.namespace", "certs"}},
       "[" + topSecrets + "]"},
      {"EnhancedIssuer",
       names::ZelkorEnhancedIssuer,
       nullptr,
       {{"zelkorConnection.include", "false"}},
       R"([{"global": {"imagePullSecrets": [{"name": "zelkor-image-pull-secret"}]}}])"},
      {"Agent",
       names::ZelkorKubernetesAgent,
       nullptr,
       {{"config.clientId", R"({{ env "ZELKOR_KUBERNETES_AGENT_CLIENT_ID" }})"},
        {"config.server", std::string(settings::ApiUrlUS())}},
       "[" + topSecrets + "]"},
      {"Quillet",
       names::Quillet,
       [](Options& o) { o.AcceptQuilletTOS = true; },
       {{"acceptTerms", "true"},
        {"deployment.zelkorClientID", R"({{ requiredEnv "QUILLET_ZELKOR_CLIENT_ID" }})"},
        {"deployment.zelkorCredentialsSecretName", "zelkor-credentials"},
        {"deployment.mlock", "false"},
        {"crd.approver.subject.namespace", "certs"},
        {"crd.approver.subject.name", "cert-manager-approver-policy"}},
       R"([{"deployment": {"imagePullSecrets": [{"name": "zelkor-image-pull-secret"}]}}])"},
      {"QuilletDefaultApprover",
       names::Quillet,
       [](Options& o) {
         // The terms have to be accepted in this case too, or resolving the documents would fail.
         // The default approver then changes just the approver's subject name, from
         // "cert-manager-approver-policy" to "cert-manager"; the namespace stays that of the
         // options.
         o.AcceptQuilletTOS = true;
         o.EnableDefaultApprover = true;
       },
       {{"acceptTerms", "true"},
        {"deployment.zelkorClientID", R"({{ requiredEnv "QUILLET_ZELKOR_CLIENT_ID" }})"},
        {"deployment.zelkorCredentialsSecretName", "zelkor-credentials"},
        {"deployment.mlock", "false"},
        {"crd.approver.subject.namespace", "certs"},
        {"crd.approver.subject.name", "cert-manager"}},
       R"([{"deployment": {"imagePullSecrets": [{"name": "zelkor-image-pull-secret"}]}}])"},
      {"AWS", names::AWSPrivateCAIssuer, nullptr, {}, "[" + topSecrets + "]"},
      {"OpenshiftRoutes", names::OpenshiftRoutes, nullptr, {}, "[" + topSecrets + "]"},
      {"Connection", names::ZelkorConnection, nullptr, {}, "[]"},
      {"NoPullSecretsStillWritesTheList",
       names::AWSPrivateCAIssuer,
       [](Options& o) { o.ImagePullSecretNames.clear(); },
       {},
       R"([{"imagePullSecrets": []}])"},
      {"SeveralPullSecretsInOrder",
       names::CertManagerCSIDriver,
       [](Options& o) { o.ImagePullSecretNames = {"b", "a"}; },
       {},
       R"([{"imagePullSecrets": [{"name": "b"}, {"name": "a"}]}])"},
  };
}

INSTANTIATE_TEST_SUITE_P(Components, Resolvers, testing::ValuesIn(resolverCases()),
                         [](const auto& test) { return test.param.title; });

// The refusal comes from the values resolver and not from the build, which succeeds here. A caller
// therefore learns of unaccepted terms only when it resolves the documents and checks the result.
TEST(Resolvers, QuilletRefusesWithoutTerms) {
  Options o;
  defaults(o);
  Component c = build(o, names::Quillet);
  auto docs = c.Values(c);
  ASSERT_FALSE(docs.has_value());
  EXPECT_EQ(docs.error().Text(), "must accept quillet TOS to install quillet");
}

// The resolvers read the options when the release set is built, not when the
// component was made.
TEST(Resolvers, ReadOptionsWhenCalled) {
  Options o;
  defaults(o);
  // Built before the options are changed, so the component must still refer to this Options object
  // when its resolvers run. It would have failed on the terms if it had kept the values from this
  // moment.
  Component c = build(o, names::Quillet);
  o.Namespace = "later";
  o.AcceptQuilletTOS = true;
  o.ImagePullSecretNames = {"late-secret"};
  EXPECT_EQ(documents(c), parsed(R"([{"deployment": {"imagePullSecrets": [{"name": "late-secret"}]}}])"));
  // Index 4 is the fifth fixed value, after the terms, the client ID, the credentials secret and
  // mlock. A new value inserted ahead of it would move this position.
  EXPECT_EQ(fixedSetValues(c)[4], (std::pair<std::string, std::string>{"crd.approver.subject.namespace", "later"}));
}

// Shows when the warning is logged: not while building, but once for each time the documents are
// resolved. Two resolves therefore leave the same line twice in the buffer.
TEST(Resolvers, OldCertManagerWithDefaultApproverWarnsOnEveryResolve) {
  auto out = std::make_shared<platform::log::BufferWriter>();
  Options o;
  defaults(o);
  // Colours are switched off so that the captured output can be compared as plain text.
  o.ConfigureLogger(platform::log::New(platform::log::NewTextHandler(out, {.no_color = true})));
  o.EnableDefaultApprover = true;
  o.ComponentGroup(names::CertManager)->Version = "v1.13.0";
  Component c = build(o, names::CertManager);
  // Nothing may be logged yet. A warning at this point would mean that the choice of approver is
  // judged at build time, when the options can still change.
  EXPECT_EQ(out->String(), "");
  // One document remains, the pull secrets: this version gets no approver document when the
  // default approver is kept, whereas with the approver switched off it gets the extra controller
  // argument.
  EXPECT_EQ(documents(c).size(), 1u);
  EXPECT_EQ(documents(c).size(), 1u);
  const std::string line =
      "WRN The default approver is being used, but will only approve the core cert-manager signer names. To "
      "approve all signer names, please use cert-manager v1.15.0 or higher.\n";
  EXPECT_EQ(out->String(), line + line);
}

// ---- scheduling paths ----

struct PathCase {
  std::string title;
  ComponentName name;
  // Empty keeps the default version.
  std::string version;
  // Expected key paths in dotted form. An empty list means that the chart has no place for that
  // setting, so there is nowhere to write it.
  std::vector<std::string> tolerations, affinity, spread;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.title; }

class SchedulingPaths : public testing::TestWithParam<PathCase> {};

// Builds at the given version and compares the three path lists separately, because a chart may
// support some of the settings and not others, or gain them in a later version.
TEST_P(SchedulingPaths, ByVersion) {
  Options o;
  defaults(o);
  if (!GetParam().version.empty()) o.ComponentGroup(GetParam().name)->Version = GetParam().version;
  Component c = build(o, GetParam().name);
  EXPECT_EQ(dotted(c.TolerationPaths), GetParam().tolerations);
  EXPECT_EQ(dotted(c.AffinityPaths), GetParam().affinity);
  EXPECT_EQ(dotted(c.TopologySpreadConstraintPaths), GetParam().spread);
}

// Index 0 holds tolerations, 1 affinity and 2 topology spread constraints; the table uses them for
// charts that take these settings at the top level of their values.
const std::vector<std::string> topLevel[3] = {{"tolerations"}, {"affinity"}, {"topologySpreadConstraints"}};

// Where paths depend on the version, the cases stand directly on both sides of the change:
// approver-policy-plus moves its keys up from "app.webhook" at v0.14.0, approver-policy at 0.13.0,
// and the enhanced issuer gains affinity and spread constraints at v0.13.3. The version "0.13.0"
// also shows that a missing "v" does not disturb the comparison.
INSTANTIATE_TEST_SUITE_P(
    Components, SchedulingPaths,
    testing::Values(
        PathCase{"CertManager",
                 names::CertManager,
                 "",
                 {"tolerations", "webhook.tolerations", "cainjector.tolerations", "startupapicheck.tolerations"},
                 {"affinity", "webhook.affinity", "cainjector.affinity", "startupapicheck.affinity"},
                 {"topologySpreadConstraints", "webhook.topologySpreadConstraints",
                  "cainjector.topologySpreadConstraints", "startupapicheck.topologySpreadConstraints"}},
        PathCase{"ApproverPolicyPlusOld",
                 names::ApproverPolicyPlus,
                 "v0.13.9",
                 {"cert-manager-approver-policy.app.webhook.tolerations"},
                 {"cert-manager-approver-policy.app.webhook.affinity"},
                 {"cert-manager-approver-policy.app.webhook.topologySpreadConstraints"}},
        PathCase{"ApproverPolicyPlus",
                 names::ApproverPolicyPlus,
                 "v0.14.0",
                 {"cert-manager-approver-policy.tolerations"},
                 {"cert-manager-approver-policy.affinity"},
                 {"cert-manager-approver-policy.topologySpreadConstraints"}},
        PathCase{"ApproverPolicyOld",
                 names::CertManagerApproverPolicy,
                 "v0.12.9",
                 {"app.webhook.tolerations"},
                 {"app.webhook.affinity"},
                 {"app.webhook.topologySpreadConstraints"}},
        PathCase{"ApproverPolicy", names::CertManagerApproverPolicy, "0.13.0", topLevel[0], topLevel[1],
                 topLevel[2]},
        PathCase{"CSIDriver", names::CertManagerCSIDriver, "", topLevel[0], topLevel[1], {}},
        PathCase{"CSIDriverSPIFFE", names::CertManagerCSIDriverSPIFFE, "", topLevel[0], topLevel[1], topLevel[2]},
        PathCase{"IstioCSR", names::CertManagerIstioCSR, "", topLevel[0], topLevel[1], topLevel[2]},
        PathCase{"TrustManager", names::TrustManager, "", topLevel[0], topLevel[1], topLevel[2]},
        PathCase{"Connection", names::ZelkorConnection, "", {}, {}, {}},
        PathCase{"EnhancedIssuerOld", names::ZelkorEnhancedIssuer, "v0.13.2", {"zelkorEnhancedIssuer.tolerations"},
                 {}, {}},
        PathCase{"EnhancedIssuer",
                 names::ZelkorEnhancedIssuer,
                 "v0.13.3",
                 {"zelkorEnhancedIssuer.tolerations"},
                 {"zelkorEnhancedIssuer.affinity"},
                 {"zelkorEnhancedIssuer.topologySpreadConstraints"}},
        PathCase{"Agent", names::ZelkorKubernetesAgent, "", topLevel[0], topLevel[1], topLevel[2]},
        PathCase{"Quillet",
                 names::Quillet,
                 "",
                 {"deployment.tolerations"},
                 {"deployment.affinity"},
                 {"deployment.topologySpreadConstraints"}},
        PathCase{"AWS", names::AWSPrivateCAIssuer, "", topLevel[0], topLevel[1], topLevel[2]},
        PathCase{"OpenshiftRoutes", names::OpenshiftRoutes, "", topLevel[0], topLevel[1], {}}),
    [](const auto& test) { return test.param.title; });

// ---- the agent's control-plane address ----

struct ServerCase {
  // All four are filled by position; an empty zcpRegion or serverURL stands for an option that was
  // not given.
  std::string region, zcpRegion, serverURL, want;
};

// An explicit server URL wins and is used unchanged, including its trailing slash. Otherwise the
// control-plane region decides if it is given, and the general region if not: region "us" with
// control-plane region "eu" gives the EU address. Unlike the values in ReadOptionsWhenCalled, this
// one is settled while the component is built.
TEST(AgentServer, ChosenWhenBuilt) {
  const std::string us(settings::ApiUrlUS()), eu(settings::ApiUrlEU());
  for (const ServerCase& sc : std::vector<ServerCase>{
           {"us", "", "", us},
           {"us", "eu", "", eu},
           {"eu", "", "", eu},
           {"custom", "us", "", us},
           // The comparison is exact: post-processing lower-cases the flag.
           {"us", "EU", "", us},
           {"eu", "eu", "https://cp.example.com/", "https://cp.example.com/"},
       }) {
    Options o;
    defaults(o);
    o.Region = sc.region;
    o.ZCPRegion = sc.zcpRegion;
    o.ZCPServerURL = sc.serverURL;
    Component c = build(o, names::ZelkorKubernetesAgent);
    o.ZCPRegion = "eu";  // too late: the address is fixed
    // Index 1 is "config.server", which follows "config.clientId".
    EXPECT_EQ(fixedSetValues(c)[1].second, sc.want) << sc.region << "/" << sc.zcpRegion << "/" << sc.serverURL;
  }
}

// ---- istio-csr extra objects ----

class ExtraObjects : public testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so the directory and the options start
  // fresh and changes do not carry over.
  void SetUp() override { defaults(opts_); }

  std::string write(const std::string& name, const std::string& content) { return tmp_.Write(name, content).string(); }

  // Must stay declared before dir_, because members are initialised in declaration order and dir_
  // is read from this object.
  testutil::TempDir tmp_;
  const std::filesystem::path dir_ = tmp_.path();
  // Kept in the fixture, so the options outlive the components built in the test bodies, whose
  // resolvers read them later.
  Options opts_;
};

const std::string issuerYAML = "apiVersion: cert-manager.io/v1\nkind: Issuer\nmetadata:\n  name: istio-ca\n";

// A readable file has two effects: the component also needs InstallLast, and a third document
// carries the objects. The file's text goes in as one string in the "extraObjects" list and is not
// parsed, so its line breaks and formatting are kept.
TEST_F(ExtraObjects, LoadedIntoTheLastRelease) {
  opts_.CertManagerIstioCSRExtraObjectsFile = write("extra.yaml", issuerYAML);
  EXPECT_EQ(loadExtraObjects(opts_).value(), issuerYAML);

  Component c = build(opts_, names::CertManagerIstioCSR);
  EXPECT_FALSE(c.InitialisationError.has_value());
  EXPECT_THAT(c.Needs, ElementsAre(names::CertManager, names::InstallLast));
  yaml::Value docs = documents(c);
  // Stops the test before the index below, which would be out of range if the third document were
  // missing.
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs.AsSequence()[2], yaml::Value(yaml::Map{{"extraObjects", yaml::Sequence{issuerYAML}}}));
}

// An empty file is treated like no file: no error, no extra document and no InstallLast need, so
// the release keeps its usual place in the order.
TEST_F(ExtraObjects, EmptyFileAddsNothing) {
  opts_.CertManagerIstioCSRExtraObjectsFile = write("empty.yaml", "");
  Component c = build(opts_, names::CertManagerIstioCSR);
  EXPECT_FALSE(c.InitialisationError.has_value());
  EXPECT_THAT(c.Needs, ElementsAre(names::CertManager));
  EXPECT_EQ(documents(c).size(), 2u);
}

TEST_F(ExtraObjects, NoFileConfigured) {
  EXPECT_EQ(loadExtraObjects(opts_).value(), "");
}

TEST_F(ExtraObjects, UnreadableFiles) {
  struct Case {
    std::string path, want;
    int errnum;
  };
  // Built at run time because the temporary directory's path is part of the expected message.
  const std::string missing = (dir_ / "missing.yaml").string();
  for (const Case& tc : {
           // The two cases fail at different steps: the missing file when it is opened, the
           // directory only when it is read, since a directory can be opened read-only on POSIX
           // systems.
           Case{missing, "failed to read extra objects file: open " + missing + ": no such file or directory", ENOENT},
           Case{dir_.string(), "failed to read extra objects file: read " + dir_.string() + ": is a directory", EISDIR},
       }) {
    opts_.CertManagerIstioCSRExtraObjectsFile = tc.path;
    auto loaded = loadExtraObjects(opts_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().Text(), tc.want);
    // The system error number has to survive the added message text, so that callers can still
    // tell the causes apart without parsing the message.
    EXPECT_EQ(platform::text::ErrnoOf(loaded.error()), tc.errnum);

    // The same failure seen through a component: the text is stored as the initialisation error,
    // InstallLast is not added, and Validate() puts the component's name in front of it.
    Component c = build(opts_, names::CertManagerIstioCSR);
    ASSERT_TRUE(c.InitialisationError.has_value());
    EXPECT_EQ(c.InitialisationError->Text(), tc.want);
    EXPECT_THAT(c.Needs, ElementsAre(names::CertManager));
    EXPECT_EQ(c.Validate().error().Text(), "component \"cert-manager-istio-csr\" failed to initialize: " + tc.want);
  }
}

// Before 0.12 the file is refused without being read, so a missing file adds
// no read error of its own.
TEST_F(ExtraObjects, TooOldForExtraObjects) {
  opts_.CertManagerIstioCSRExtraObjectsFile = (dir_ / "missing.yaml").string();
  // v0.10.0 is below both limits, so two errors are expected, joined by a line break and in this
  // order. The path points to a file that does not exist, and a read attempt would show up as a
  // third message.
  opts_.ComponentGroup(names::CertManagerIstioCSR)->Version = "v0.10.0";
  Component c = build(opts_, names::CertManagerIstioCSR);
  ASSERT_TRUE(c.InitialisationError.has_value());
  EXPECT_EQ(c.InitialisationError->Text(),
            "istio-csr version must be v0.11.0 or higher - pure runtime configuration support is required\n"
            "cannot use istio-csr extraObjects before v0.12.0");
  EXPECT_THAT(c.Needs, ElementsAre(names::CertManager));

  // v0.11.0 satisfies the runtime configuration limit but not the one for extra objects, which
  // leaves one error. The file now exists and has content, so the refusal can only come from the
  // version; the two usual documents remain and the extra one is left out.
  opts_.ComponentGroup(names::CertManagerIstioCSR)->Version = "v0.11.0";
  opts_.CertManagerIstioCSRExtraObjectsFile = write("extra.yaml", issuerYAML);
  c = build(opts_, names::CertManagerIstioCSR);
  ASSERT_TRUE(c.InitialisationError.has_value());
  EXPECT_EQ(c.InitialisationError->Text(), "cannot use istio-csr extraObjects before v0.12.0");
  EXPECT_THAT(c.Needs, ElementsAre(names::CertManager));
  EXPECT_EQ(documents(c).size(), 2u);
}

}  // namespace
}  // namespace zelctl::manifestgen
