/*
 * Checks loading and writing of documents from both ends. The loading tests run YAML text through
 * ParseDocument and compare either the resulting records or the exact error text. The encoding
 * tests look at the value tree for the keys, their order and those left out. The last test joins
 * the two by emitting a document as text and loading it again. Some tests depend on environment
 * variables, because loading renders templates from the process environment.
 */
#include "platform/helmfile/document.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/yaml/emit.hpp"

namespace zelctl::platform::helmfile {
namespace {

// Mixes the spellings that are easy to misread: a quoted 'true', an unquoted version 1.10, a
// values entry given as a mapping beside one given as a path, and set values given as a template
// and as a number.
const char* const kManifest = R"(# Manifest generated with: zelctl components kubernetes manifest generate
repositories:
- name: zelkor-charts
  url: registry.example.com/charts
  oci: true
- name: cert-manager
  url: https://charts.example.com
commonLabels:
  example.com/manifest-generator: 'true'
releases:
- chart: zelkor-charts/cert-manager
  version: v1.15.3
  timeout: 600
  installed: true
  atomic: true
  name: cert-manager
  namespace: zelkor
  values:
  - crds:
      enabled: true
  - ha/cert-manager.values.yaml
  set:
  - name: config.clientId
    value: '{{ env "DOC_TEST_CLIENT_ID" }}'
  - name: replicas
    value: 2
- chart: zelkor-charts/trust-manager
  version: 1.10
  timeout: 600
  installed: true
  atomic: true
  needs:
  - cert-manager
  name: trust-manager
  namespace: zelkor
templates: {}
)";

TEST(DocumentTest, ParsesAGeneratedManifest) {
  ::setenv("DOC_TEST_CLIENT_ID", "12345", 1);
  // Templates are rendered during this call, so the variable is needed no longer than this and is
  // removed before an assertion can end the test.
  auto doc = ParseDocument(kManifest, "manifest.yaml");
  ::unsetenv("DOC_TEST_CLIENT_ID");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  ASSERT_EQ(doc->repositories.size(), 2u);
  // The initialisers go by member order: name, url, caFile, username, password, registryConfig,
  // oci. Reordering Repository would change what this line compares.
  EXPECT_EQ(doc->repositories[0], (Repository{"zelkor-charts", "registry.example.com/charts", "", "", "", "", true}));
  EXPECT_EQ(doc->commonLabels.at("example.com/manifest-generator"), "true");
  ASSERT_EQ(doc->releases.size(), 2u);
  const Release& cm = doc->releases[0];
  EXPECT_EQ(cm.chart, "zelkor-charts/cert-manager");
  EXPECT_EQ(cm.version, "v1.15.3");
  // The field is an optional, and an unset one is unequal to every number, so this checks presence
  // and value together.
  EXPECT_EQ(cm.timeout, 600);
  EXPECT_EQ(cm.installed, true);
  EXPECT_EQ(cm.atomic, true);
  EXPECT_EQ(cm.namespace_, "zelkor");
  ASSERT_EQ(cm.values.size(), 2u);
  EXPECT_TRUE(cm.values[0].IsMapping());
  // The path is kept as a text; loading the document does not open the values file.
  EXPECT_EQ(cm.values[1], yaml::Value("ha/cert-manager.values.yaml"));
  ASSERT_EQ(cm.set.size(), 2u);
  // The rendered value stays a text although it consists of digits, while the unquoted 2 below is
  // read as a number.
  EXPECT_EQ(cm.set[0].value, yaml::Value("12345"));
  EXPECT_EQ(cm.set[1].value, yaml::Value(2));
  // A version written as a number keeps its text.
  EXPECT_EQ(doc->releases[1].version, "1.10");
  EXPECT_EQ(doc->releases[1].needs, std::vector<std::string>{"cert-manager"});
}

TEST(DocumentTest, FailuresNameTheDocumentAndThePlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A rendering error starts with the document's name alone, while errors from decoding start with
  // "failed to load". A merge key is not expanded but refused like other unknown keys.
  const std::vector<Case> cases = {
      {"releases:\n- name: q\n  chart: r/q\n  set:\n  - name: id\n    value: '{{ requiredEnv \"DOC_TEST_UNSET\" }}'\n",
       "m.yaml: failed to render releases[0].set[0].value: required env var `DOC_TEST_UNSET` is not set"},
      {"releases:\n- name: q\n  chart: r/q\n  hooks: []\n", "failed to load m.yaml: unsupported key \"hooks\" in releases[0]"},
      {"releases:\n- <<: {chart: r/q}\n  name: q\n", "failed to load m.yaml: unsupported key \"<<\" in releases[0]"},
      {"bases: [x.yaml]\n", "failed to load m.yaml: unsupported key \"bases\" in the document"},
      {"releases:\n- name: q\n  timeout: soon\n", "failed to load m.yaml: cannot decode string into int64 at releases[0].timeout"},
      {"releases:\n- name: q\n  set:\n  - name: a\n    value: [1]\n",
       "failed to load m.yaml: cannot decode list into scalar at releases[0].set[0].value"},
      {"releases:\n- name: q\n  values:\n  - 3\n", "failed to load m.yaml: releases[0].values[0]: a values entry must be a mapping or a file path"},
      {"- a\n", "failed to load m.yaml: the document is not a mapping"},
  };
  for (const auto& c : cases) {
    auto doc = ParseDocument(c.text, "m.yaml");
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error().Text(), c.error);
  }
}

TEST(DocumentTest, TemplatesAreKeptUnrendered) {
  // The action here is no environment lookup, and it must come back exactly as written.
  auto doc = ParseDocument("templates:\n  default:\n    namespace: '{{ .Release.Name }}'\n", "m.yaml");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(*doc->templates.Get("default")->Get("namespace"), yaml::Value("{{ .Release.Name }}"));
}

// Returns the keys in the order they are written, so comparing with a list checks order as well as
// presence. It reads the value as a Record, the form that Encode produces.
std::vector<std::string> Keys(const yaml::Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.AsRecord()) keys.push_back(k);
  return keys;
}

TEST(DocumentTest, EncodeWritesKeysInOrderAndLeavesOutEmptyOnes) {
  Document doc;
  doc.repositories.push_back(Repository{"r", "registry.example.com/charts", "", "", "", "", true});
  doc.commonLabels["example.com/manifest-generator"] = "true";
  Release rel;
  rel.chart = "r/c";
  rel.version = "v1";
  rel.timeout = 600;
  rel.installed = true;
  rel.atomic = true;
  rel.name = "c";
  rel.namespace_ = "ns";
  // push_back stores a copy, so the changes to rel below shape the second release and leave the
  // first as it is.
  doc.releases.push_back(rel);
  rel.name = "d";
  rel.needs = {"c"};
  rel.values = {yaml::Map{{"a", 1}}, "file.yaml"};
  rel.set = {SetValue{"k", "v"}};
  doc.releases.push_back(rel);

  yaml::Value v = Encode(doc);
  // helmDefaults is missing because nothing in it has been set, while templates appears although
  // it is empty.
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"repositories", "commonLabels", "releases", "templates"}));
  EXPECT_EQ(*v.Get("templates"), yaml::Value(yaml::Map{}));
  // The four empty texts between url and oci are left out.
  EXPECT_EQ(Keys(v.Get("repositories")->AsSequence()[0]), (std::vector<std::string>{"name", "url", "oci"}));
  const auto& releases = v.Get("releases")->AsSequence();
  EXPECT_EQ(Keys(releases[0]),
            (std::vector<std::string>{"chart", "version", "timeout", "installed", "atomic", "name", "namespace"}));
  // needs appears between atomic and name, not at the end: position follows the field table, not
  // the order in which the members were assigned.
  EXPECT_EQ(Keys(releases[1]), (std::vector<std::string>{"chart", "version", "timeout", "installed", "atomic", "needs",
                                                         "name", "namespace", "values", "set"}));

  // Helm defaults appear once something is set, with their flags.
  doc.helmDefaults.timeout = 300;
  doc.helmDefaults.deleteTimeout = 300;
  yaml::Value with_defaults = Encode(doc);
  // Index 1 places the key after repositories and before commonLabels.
  EXPECT_EQ(Keys(with_defaults)[1], "helmDefaults");
  // The false flags are written along with the two timeouts. kubeContext, args and createNamespace
  // are missing because they are empty or unset.
  EXPECT_EQ(Keys(*with_defaults.Get("helmDefaults")),
            (std::vector<std::string>{"verify", "wait", "waitForJobs", "timeout", "force", "atomic", "cleanupOnFail",
                                      "deleteWait", "deleteTimeout"}));

  Document back;
  ASSERT_TRUE(yaml::DecodeValue(with_defaults, back).has_value());
  // Keys left out in writing come back as the members' defaults, so the whole document compares
  // equal.
  EXPECT_EQ(back, doc);
}

// A set value's text is left out when empty, like every other empty key,
// and a set value without one reads back as the empty text.
TEST(DocumentTest, SetValueWithoutText) {
  struct Case {
    SetValue set;
    yaml::Value want;
  };
  // Separates empty from merely falsy: the empty text and null lose their key, while false and "0"
  // keep it.
  const Case cases[] = {
      {SetValue{"ns", ""}, yaml::Record{{"name", "ns"}}},
      {SetValue{"ns", yaml::Value()}, yaml::Record{{"name", "ns"}}},
      {SetValue{"flag", false}, yaml::Record{{"name", "flag"}, {"value", false}}},
      {SetValue{"zero", "0"}, yaml::Record{{"name", "zero"}, {"value", "0"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.set), c.want) << c.set.name;

  // The first entry has no value key and the second an explicit null; both must load as the empty
  // text.
  auto doc = ParseDocument("releases:\n- {chart: r/c, name: c, set: [{name: a}, {name: b, value: ~}]}\n", "m.yaml");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(doc->releases[0].set, (std::vector<SetValue>{{"a", ""}, {"b", ""}}));
}

TEST(DocumentTest, ReleaseLeavesOutEveryEmptyKey) {
  Release orphan;
  orphan.chart = "<chart-name>";
  orphan.name = "x";
  EXPECT_EQ(Encode(orphan), yaml::Value(yaml::Record{{"chart", "<chart-name>"}, {"name", "x"}}));
  // A release with nothing set is written as a mapping without keys, since none of its fields is
  // Required.
  EXPECT_EQ(Encode(Release{}), yaml::Value(yaml::Record{}));
}

// What the generator writes, the engine reads back unchanged.
TEST(DocumentTest, EmittedDocumentLoadsBack) {
  Document doc;
  // The quote inside the password checks that the emitter escapes it in a way the parser can undo.
  doc.repositories.push_back(Repository{"r", "registry.example.com/charts", "ca.pem", "u", "p'w", "", true});
  doc.helmDefaults.timeout = 300;
  doc.commonLabels["example.com/manifest-generator"] = "true";
  Release rel;
  rel.chart = "r/c";
  rel.version = "1.10";
  rel.timeout = 600;
  rel.installed = true;
  rel.atomic = true;
  rel.needs = {"other"};
  rel.name = "c";
  rel.namespace_ = "ns";
  // The first text spans two lines and contains a colon with a blank, which could pass for a key.
  // "0123" must stay a text and keep its leading zero.
  rel.values = {yaml::Map{{"extra", "line one\nline: two\n"}, {"n", "0123"}}, "ha/c.values.yaml"};
  // The template is emitted as plain text and acts only when the document is loaded. Its variable
  // is expected to be unset.
  rel.set = {SetValue{"id", "{{ env \"DOC_TEST_NOT_SET\" }}"}, SetValue{"flag", true}};
  doc.releases.push_back(rel);
  auto text = yaml::Emit(Encode(doc));
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  auto back = ParseDocument(*text, "m.yaml");
  ASSERT_TRUE(back.has_value()) << back.error().Text() << "\n" << *text;
  // env gives the empty text for an unset variable, where requiredEnv fails. This is the one
  // expected difference after the round trip.
  rel.set[0].value = "";  // rendered
  // doc holds its own copy of the release, so the adjusted one has to be put back before the
  // comparison.
  doc.releases[0] = rel;
  EXPECT_EQ(*back, doc) << *text;
}

}  // namespace
}  // namespace zelctl::platform::helmfile
