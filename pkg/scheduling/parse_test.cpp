/*
 * Checks the YAML parsers for tolerations, topology spread constraints and affinities, and the
 * loaders that read the same documents from disk. Most rules are rows of a table: runCases feeds
 * each row's text to one parser and compares the whole error text, or expects success where none
 * is given. Separate tables pin down how members decode by type, since decoding comes before the
 * rules and its failure hides them. A few tests look at the decoded values, which the tables leave
 * aside. The file tests use a fixture with a temporary directory and build the expected messages
 * from the paths in it.
 */
#include "pkg/scheduling/parse.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/kube/validation.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::scheduling {
namespace {

// The texts of the Kubernetes name rules (their own tests hold them word for
// word); the scheduling rules around them are spelled out here.
const std::string kTwoSlashes =
    "a qualified name must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
    "alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for validation is "
    "'([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]') with an optional DNS subdomain prefix and '/' (e.g. "
    "'example.com/MyName')";
// The probe "-" is neither empty nor too long, so its first message is the one about the character
// pattern. Expected texts can then quote that rule without copying it. The pod affinity case with
// no topologyKey needs it after the message on the empty name part.
const std::string kNameRegex = platform::kube::IsQualifiedName("-").at(0);  // "name part must consist ..."
// The same probe for label values. A value can break two rules at once: 64 letters followed by '-'
// make 65 characters, which is over the limit of 63 and also ends in a character the pattern
// refuses. Such a value gives the length message first and this one second, while 'bad value' with
// its blank gives this one alone.
const std::string kLabelValueRegex = platform::kube::IsValidLabelValue("-").at(0);
// Expected for a metadata.name value in matchFields, which is held to the subdomain rule. Node_1
// would pass as a label value; as a subdomain it fails on the capital letter and the underscore.
const std::string kSubdomainRegex = platform::kube::IsDNS1123Subdomain("-").at(0);

// One table row. want is compared with the complete error text, so a row must list every error its
// document causes, in the order the parser reports them. As an empty want stands for success, a
// row cannot expect a failure with an empty message.
struct Case {
  std::string name;
  std::string yaml;
  std::string want;  // "" for a valid document
};

// Parse is a template parameter because the parsers return results with different value types.
// Only the success flag and the error text are used, so a row that expects success says nothing
// about what was decoded.
template <typename Parse>
void runCases(const std::vector<Case>& cases, Parse parse) {
  for (const auto& c : cases) {
    auto result = parse(c.yaml);
    if (c.want.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << (result ? "" : result.error().Text());
    } else {
      // The next check reads error(), which a successful result does not have, so this one has to
      // be fatal. ASSERT_FALSE returns from runCases, which must therefore return void, and the
      // rows after an unexpected success are not run.
      ASSERT_FALSE(result.has_value()) << c.name;
      // Equality also fixes the layout: a single error stands bare, while two or more are joined
      // by ", " inside square brackets.
      EXPECT_EQ(result.error().Text(), c.want) << c.name;
    }
  }
}

// Paths start at input[i], counted from zero, so a bad effect in the second entry is reported at
// input[1].effect. Problems with a value, either its form or its presence beside Exists, are
// reported under operator. An empty operator is accepted when a key is given: {key: a, effect:
// NoExecute, tolerationSeconds: 30} passes. A document with no entries gets its own message
// whether it is [], empty or only comments, and text that breaks the list's syntax fails even when
// it follows a good entry.
TEST(ParseTolerationsTest, Rules) {
  // One entry can collect several errors. Operator Foo without a key breaks two rules, because an
  // empty key demands Exists and Foo is not a known operator, so input[0].operator is reported
  // twice. Two messages about the form of one value are instead joined by ';' into a single error.
  // An unknown member such as colour is skipped, so a misspelt member name is not reported.
  runCases(
      {
          {"operator Foo without key",
           "- operator: Foo\n",
           "[input[0].operator: Invalid value: \"Foo\": operator must be Exists when `key` is empty, which means "
           "\"match all values and all keys\", input[0].operator: Unsupported value: \"Foo\": supported values: "
           "\"Equal\", \"Exists\"]"},
          {"only Exists tolerates everything", "- operator: Exists\n", ""},
          {"full toleration", "- {key: example.com/gpu, operator: Equal, value: 'yes', effect: NoExecute, "
                              "tolerationSeconds: 30}\n", ""},
          {"value too long", "- {key: a, operator: Equal, value: " + std::string(64, 'v') + "}\n",
           "input[0].operator: Invalid value: \"" + std::string(64, 'v') +
               "\": must be no more than 63 characters"},
          {"bad value messages joined by semicolons", "- {key: a, value: " + std::string(64, 'v') + "-}\n",
           "input[0].operator: Invalid value: \"" + std::string(64, 'v') + "-\": must be no more than 63 "
           "characters;" + kLabelValueRegex},
          {"tolerationSeconds without NoExecute", "- {key: a, effect: NoSchedule, tolerationSeconds: 30}\n",
           "input[0].effect: Invalid value: \"NoSchedule\": effect must be 'NoExecute' when `tolerationSeconds` "
           "is set"},
          {"tolerationSeconds with NoExecute", "- {key: a, effect: NoExecute, tolerationSeconds: 30}\n", ""},
          {"key with two slashes", "- {key: a/b/c, operator: Exists}\n",
           "input[0].key: Invalid value: \"a/b/c\": " + kTwoSlashes},
          {"Exists with a value", "- {key: k, operator: Exists, value: v}\n",
           "input[0].operator: Invalid value: {key: \"k\", operator: \"Exists\", value: \"v\", effect: \"\", "
           "tolerationSeconds: null}: value must be empty when `operator` is 'Exists'"},
          {"unknown effect", "- {key: k, effect: Sometimes}\n",
           "input[0].effect: Unsupported value: \"Sometimes\": supported values: \"NoSchedule\", "
           "\"PreferNoSchedule\", \"NoExecute\""},
          {"second entry", "- operator: Exists\n- {key: k, operator: Exists, effect: Never}\n",
           "input[1].effect: Unsupported value: \"Never\": supported values: \"NoSchedule\", "
           "\"PreferNoSchedule\", \"NoExecute\""},
          {"unknown members are ignored", "- {operator: Exists, colour: blue}\n", ""},
          {"empty list", "[]\n", "toleration array was empty"},
          {"empty document", "", "toleration array was empty"},
          {"comments only", "# nothing\n", "toleration array was empty"},
          {"mapping instead of list", "key: a\noperator: Exists\n", "failed to parse YAML as an array of tolerations"},
          {"not YAML", "- {key: a\n", "failed to parse YAML as an array of tolerations"},
          {"wrongly typed member", "- {key: a, tolerationSeconds: soon}\n",
           "failed to parse YAML as an array of tolerations"},
          {"list of texts", "- a\n", "failed to parse YAML as an array of tolerations"},
          {"list followed by a mapping", "- operator: Exists\nfoo: bar\n", "failed to parse YAML as an array of tolerations"},
          {"stray comma", ", - operator: Exists\n", "failed to parse YAML as an array of tolerations"},
      },
      ParseTolerations);
}

// Every member decodes by its JSON type: a number or a boolean where a text
// belongs fails the decoding as a string where a number belongs does, and
// null is the empty value.
TEST(ParseTolerationsTest, MembersDecodeByType) {
  // A wrong type and a syntax error share this text. It holds none of the decoder's detail, so
  // these rows show that decoding fails but not at which member.
  const std::string failed = "failed to parse YAML as an array of tolerations";
  // The plain scalars 5, true, 1.5 and 0x10 count as numbers and booleans; quoting keeps them
  // text, as '5' and 'true' show. The null entry decodes to a toleration with every member empty
  // and then fails on one rule only: an empty operator counts as not given, so the message on
  // unsupported operators that Foo gets does not follow.
  runCases(
      {
          {"key as number", "- {key: 5, operator: Exists}\n", failed},
          {"key as boolean", "- {key: true, operator: Exists}\n", failed},
          {"operator as number", "- {key: a, operator: 1}\n", failed},
          {"value as number", "- {key: a, value: 123}\n", failed},
          {"value as float", "- {key: a, value: 1.5}\n", failed},
          {"effect as number", "- {key: a, effect: 0x10}\n", failed},
          {"tolerationSeconds as text", "- {key: a, effect: NoExecute, tolerationSeconds: '30'}\n", failed},
          {"texts quoted", "- {key: '5', operator: Equal, value: 'true', effect: NoExecute, tolerationSeconds: 30}\n",
           ""},
          {"nulls", "- {key: ~, operator: Exists, value: null, effect: ~, tolerationSeconds: ~}\n", ""},
          {"null entry is the empty toleration", "- ~\n",
           "input[0].operator: Invalid value: \"\": operator must be Exists when `key` is empty, which means "
           "\"match all values and all keys\""},
      },
      ParseTolerations);
}

// Looks at the decoded values. The first entry has tolerationSeconds 0, which must come back as a
// set zero; the second leaves it out and must come back unset. The entries also have to keep the
// order of the document.
TEST(ParseTolerationsTest, ReturnsTheDecodedList) {
  auto result = ParseTolerations("- {key: a, operator: Equal, value: '1', effect: NoExecute, tolerationSeconds: 0}\n"
                                 "- operator: Exists\n");
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(*result, (std::vector<Toleration>{{"a", "Equal", "1", "NoExecute", 0}, {"", "Exists", "", "", {}}}));

  // A stream that opens with an empty document is read as YAML reads it.
  auto stream = ParseTolerations("---\n---\n- operator: Exists\n");
  // The first document, between the two --- lines, has no content. It must not end in the message
  // for an empty array: the list in the document after it is the one returned.
  ASSERT_TRUE(stream.has_value()) << stream.error().Text();
  EXPECT_EQ(*stream, (std::vector<Toleration>{{"", "Exists", "", "", {}}}));
}

// Duplicates are judged by topologyKey and whenUnsatisfiable together; maxSkew plays no part. An
// entry is reported once if a later one has the same pair, so with the pair at 0, 2 and 3 the
// errors name 0 and 2 but not 3. A missing maxSkew decodes to 0 and fails as a zero does. A policy
// written as '' is a set value and is refused, while one left out is accepted.
TEST(ParseTopologySpreadConstraintsTest, Rules) {
  // matchLabelKeys are checked as names even when labelSelector is absent: [app, a/b/c] gives the
  // error on the missing selector and a second one at index 1. A key that the selector also names
  // is an error at its index, here 1 for app in [tier, app]. Bad matchLabels keys are reported in
  // sorted order, although the document has z/y/x first. The maxSkew 4294967296 is 2^32, which
  // would become 0 if cut to 32 bits; it has to fail in decoding and not as a zero.
  runCases(
      {
          {"valid", "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: DoNotSchedule, minDomains: 2, "
                    "nodeAffinityPolicy: Honor, nodeTaintsPolicy: Ignore, labelSelector: {matchLabels: {app: x}}, "
                    "matchLabelKeys: [pod-template-hash]}\n", ""},
          {"missing maxSkew", "- {topologyKey: zone, whenUnsatisfiable: DoNotSchedule}\n",
           "input[0].maxSkew: Invalid value: 0: must be greater than zero"},
          {"negative maxSkew", "- {maxSkew: -2, topologyKey: zone, whenUnsatisfiable: DoNotSchedule}\n",
           "input[0].maxSkew: Invalid value: -2: must be greater than zero"},
          {"repeated key and action",
           "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: DoNotSchedule}\n"
           "- {maxSkew: 2, topologyKey: zone, whenUnsatisfiable: DoNotSchedule}\n"
           "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: ScheduleAnyway}\n",
           "input[0].{topologyKey, whenUnsatisfiable}: Duplicate value: \"{zone, DoNotSchedule}\""},
          {"three alike: each but the last reports it",
           "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: DoNotSchedule}\n"
           "- {maxSkew: 1, topologyKey: host, whenUnsatisfiable: DoNotSchedule}\n"
           "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: DoNotSchedule}\n"
           "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: DoNotSchedule}\n",
           "[input[0].{topologyKey, whenUnsatisfiable}: Duplicate value: \"{zone, DoNotSchedule}\", "
           "input[2].{topologyKey, whenUnsatisfiable}: Duplicate value: \"{zone, DoNotSchedule}\"]"},
          {"empty key and unknown action", "- {maxSkew: 1, whenUnsatisfiable: Later}\n",
           "[input[0].topologyKey: Required value: can not be empty, input[0].whenUnsatisfiable: Unsupported "
           "value: \"Later\": supported values: \"DoNotSchedule\", \"ScheduleAnyway\"]"},
          {"minDomains zero with ScheduleAnyway",
           "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: ScheduleAnyway, minDomains: 0}\n",
           "[input[0].minDomains: Invalid value: 0: must be greater than zero, input[0].minDomains: Invalid value: "
           "0: can only use minDomains if whenUnsatisfiable=DoNotSchedule, not ScheduleAnyway]"},
          {"inclusion policies",
           "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: DoNotSchedule, nodeAffinityPolicy: Always, "
           "nodeTaintsPolicy: ''}\n",
           "[input[0].nodeAffinityPolicy: Unsupported value: \"Always\": supported values: \"Honor\", \"Ignore\", "
           "input[0].nodeTaintsPolicy: Unsupported value: \"\": supported values: \"Honor\", \"Ignore\"]"},
          {"matchLabelKeys without selector",
           "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: DoNotSchedule, matchLabelKeys: [app, a/b/c]}\n",
           "[input[0].matchLabelKeys: Forbidden: must not be specified when labelSelector is not set, "
           "input[0].matchLabelKeys[1]: Invalid value: \"a/b/c\": " + kTwoSlashes + "]"},
          {"matchLabelKeys overlapping the selector",
           "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: DoNotSchedule, matchLabelKeys: [tier, app],\n"
           "   labelSelector: {matchExpressions: [{key: app, operator: Exists}]}}\n",
           "input[0].matchLabelKeys[1]: Invalid value: \"app\": exists in both matchLabelKeys and labelSelector"},
          {"selector values are tested",
           "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: DoNotSchedule,\n"
           "   labelSelector: {matchExpressions: [{key: app, operator: In, values: ['bad value']}]}}\n",
           "input[0].labelSelector.matchExpressions[0].values[0]: Invalid value: \"bad value\": " + kLabelValueRegex},
          {"selector label keys in sorted order",
           "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: DoNotSchedule,\n"
           "   labelSelector: {matchLabels: {z/y/x: '1', a/b/c: '2'}}}\n",
           "[input[0].labelSelector.matchLabels: Invalid value: \"a/b/c\": " + kTwoSlashes +
               ", input[0].labelSelector.matchLabels: Invalid value: \"z/y/x\": " +
               platform::kube::IsQualifiedName("z/y/x").at(0) + "]"},
          {"empty list", "[]", "topology spread constraint array was empty"},
          {"empty document", "", "topology spread constraint array was empty"},
          {"mapping", "maxSkew: 1\n", "failed to parse YAML as an array of topology spread constraints"},
          {"not YAML", "- maxSkew: [\n", "failed to parse YAML as an array of topology spread constraints"},
          {"wrongly typed", "- maxSkew: one\n", "failed to parse YAML as an array of topology spread constraints"},
          {"maxSkew beyond int32", "- maxSkew: 4294967296\n",
           "failed to parse YAML as an array of topology spread constraints"},
      },
      ParseTopologySpreadConstraints);
}

TEST(ParseTopologySpreadConstraintsTest, MembersDecodeByType) {
  const std::string failed = "failed to parse YAML as an array of topology spread constraints";
  // A valid constraint in block style that rows extend. An added member must start with two spaces
  // to line up with topologyKey and so belong to the same entry. As the head breaks no rule, what
  // is appended decides the row.
  const std::string head = "- maxSkew: 1\n  topologyKey: zone\n  whenUnsatisfiable: DoNotSchedule\n";
  // The quoted row uses a different key in each place: '1' in matchLabels, '2' in matchExpressions
  // and '4' in matchLabelKeys. A key shared by the selector and matchLabelKeys would fail the
  // overlap rule and hide what is tested. In the null row, minDomains counts as unset, so the rule
  // that it be above zero is not applied, and the label app gets an empty value, which is allowed.
  runCases(
      {
          {"maxSkew as text", "- {maxSkew: '1', topologyKey: zone, whenUnsatisfiable: DoNotSchedule}\n", failed},
          {"topologyKey as number", "- {maxSkew: 1, topologyKey: 5, whenUnsatisfiable: DoNotSchedule}\n", failed},
          {"whenUnsatisfiable as boolean", "- {maxSkew: 1, topologyKey: zone, whenUnsatisfiable: true}\n", failed},
          {"minDomains as text", head + "  minDomains: '2'\n", failed},
          {"nodeAffinityPolicy as number", head + "  nodeAffinityPolicy: 1\n", failed},
          {"nodeTaintsPolicy as boolean", head + "  nodeTaintsPolicy: false\n", failed},
          {"matchLabelKeys entry as number", head + "  labelSelector: {}\n  matchLabelKeys: [7]\n", failed},
          {"matchLabels value as number", head + "  labelSelector: {matchLabels: {app: 1}}\n", failed},
          {"match expression key as number",
           head + "  labelSelector: {matchExpressions: [{key: 1, operator: Exists}]}\n", failed},
          {"match expression operator as boolean",
           head + "  labelSelector: {matchExpressions: [{key: app, operator: false}]}\n", failed},
          {"match expression value as number",
           head + "  labelSelector: {matchExpressions: [{key: app, operator: In, values: [2]}]}\n", failed},
          {"texts quoted",
           head + "  nodeAffinityPolicy: Honor\n  labelSelector:\n    matchLabels: {'1': '1'}\n"
                  "    matchExpressions: [{key: '2', operator: In, values: ['3']}]\n  matchLabelKeys: ['4']\n",
           ""},
          {"nulls", head + "  minDomains: ~\n  nodeAffinityPolicy: ~\n  labelSelector: {matchLabels: {app: ~}}\n",
           ""},
      },
      ParseTopologySpreadConstraints);
}

// Validation paths begin with input, unlike the paths in decoding errors, which start at the root
// of the document, as in affinity.podAffinity.
const std::string kPodAffinityRequired = "input.podAffinity.requiredDuringSchedulingIgnoredDuringExecution[0]";
const std::string kAntiRequired = "input.podAntiAffinity.requiredDuringSchedulingIgnoredDuringExecution[0]";

TEST(ParseAffinitiesTest, Rules) {
  // Pod affinity terms follow other rules than spread constraints. The label value 'bad value' is
  // accepted in a term's labelSelector, and without a selector matchLabelKeys gets the one
  // Forbidden error and a/b/c is not reported. An empty topologyKey fails three times, once as
  // missing and twice as a name, each message being its own error. In the row with a repeated
  // selector key, tier is in both matchLabelKeys and the selector without an error, and app is
  // reported once, with the index placed directly on the term. Weights are tried one step outside
  // the range, at 0 and 101.
  runCases(
      {
          {"affinity inside a pod", "containers: [{name: c, image: x}]\naffinity:\n  nodeAffinity: {}\n", ""},
          {"only an empty nodeAffinity", "nodeAffinity: {}\n", ""},
          {"empty mapping", "{}\n", "parsed object was either not an affinity or was an empty affinity"},
          {"unrelated members", "colour: blue\n", "parsed object was either not an affinity or was an empty affinity"},
          {"empty affinity in a pod", "affinity: {}\n",
           "parsed object was either not an affinity or was an empty affinity"},
          {"empty document", "", "file appears to be empty of an invalid affinity"},
          {"null affinity", "affinity: ~\ncontainers: []\n", "file appears to be empty of an invalid affinity"},
          {"list document", "- nodeAffinity: {}\n", "failed to parse YAML affinity: cannot decode list into object"},
          {"not YAML", "nodeAffinity: {\n", "failed to parse YAML affinity: yaml: line 2, column 1: end of map flow not found"},
          {"stray comma", "{nodeAffinity: {}}, {}\n",
           "failed to parse YAML affinity: yaml: line 1, column 19: did not find expected node content"},
          {"wrongly typed", "nodeAffinity: []\n",
           "failed to parse YAML affinity: cannot decode list into object at nodeAffinity"},
          {"wrongly typed in a pod", "affinity:\n  podAffinity:\n    requiredDuringSchedulingIgnoredDuringExecution: x\n",
           "failed to parse YAML affinity: cannot decode string into list at "
           "affinity.podAffinity.requiredDuringSchedulingIgnoredDuringExecution"},
          {"required without terms", "nodeAffinity: {requiredDuringSchedulingIgnoredDuringExecution: {}}\n",
           "input.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms: Required value: "
           "must have at least one node selector term"},
          {"preferred weight zero",
           "nodeAffinity:\n  preferredDuringSchedulingIgnoredDuringExecution:\n  - weight: 0\n    preference: {}\n",
           "input.nodeAffinity.preferredDuringSchedulingIgnoredDuringExecution[0].weight: Invalid value: 0: must be "
           "in the range 1-100"},
          {"node selector operators",
           "nodeAffinity:\n  requiredDuringSchedulingIgnoredDuringExecution:\n    nodeSelectorTerms:\n"
           "    - matchExpressions:\n"
           "      - {key: a, operator: In}\n"
           "      - {key: b, operator: Exists, values: [x]}\n"
           "      - {key: c, operator: Gt, values: ['1', '2']}\n"
           "      - {key: a/b/c, operator: Near}\n"
           "      - {key: e, operator: Lt, values: ['9']}\n",
           "[input.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms[0]."
           "matchExpressions[0].values: Required value: must be specified when `operator` is 'In' or 'NotIn', "
           "input.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms[0]."
           "matchExpressions[1].values: Forbidden: may not be specified when `operator` is 'Exists' or "
           "'DoesNotExist', "
           "input.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms[0]."
           "matchExpressions[2].values: Required value: must be specified single value when `operator` is 'Lt' or "
           "'Gt', "
           "input.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms[0]."
           "matchExpressions[3].operator: Invalid value: \"Near\": not a valid selector operator, "
           "input.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms[0]."
           "matchExpressions[3].key: Invalid value: \"a/b/c\": " + kTwoSlashes + "]"},
          {"node field selectors",
           "nodeAffinity:\n  preferredDuringSchedulingIgnoredDuringExecution:\n  - weight: 5\n    preference:\n"
           "      matchFields:\n"
           "      - {key: metadata.name, operator: In, values: [Node_1]}\n"
           "      - {key: metadata.name, operator: NotIn, values: [a, b]}\n"
           "      - {key: spec.unschedulable, operator: Exists}\n",
           "[input.nodeAffinity.preferredDuringSchedulingIgnoredDuringExecution[0].preference.matchFields[0]."
           "values[0]: Invalid value: \"Node_1\": " + kSubdomainRegex + ", "
           "input.nodeAffinity.preferredDuringSchedulingIgnoredDuringExecution[0].preference.matchFields[1]."
           "values: Required value: must be only one value when `operator` is 'In' or 'NotIn' for node field "
           "selector, "
           "input.nodeAffinity.preferredDuringSchedulingIgnoredDuringExecution[0].preference.matchFields[2]."
           "operator: Invalid value: \"Exists\": not a valid selector operator, "
           "input.nodeAffinity.preferredDuringSchedulingIgnoredDuringExecution[0].preference.matchFields[2]."
           "key: Invalid value: \"spec.unschedulable\": not a valid field selector key]"},
          {"pod affinity term without topologyKey",
           "podAffinity:\n  requiredDuringSchedulingIgnoredDuringExecution:\n  - labelSelector: {}\n",
           "[" + kPodAffinityRequired + ".topologyKey: Required value: can not be empty, " + kPodAffinityRequired +
               ".topologyKey: Invalid value: \"\": name part must be non-empty, " + kPodAffinityRequired +
               ".topologyKey: Invalid value: \"\": " + kNameRegex + "]"},
          {"bad label value in a pod affinity selector is accepted",
           "podAffinity:\n  requiredDuringSchedulingIgnoredDuringExecution:\n"
           "  - topologyKey: zone\n    labelSelector:\n      matchExpressions: [{key: app, operator: In, values: ['bad value']}]\n",
           ""},
          {"bad operator in a namespace selector",
           "podAntiAffinity:\n  requiredDuringSchedulingIgnoredDuringExecution:\n"
           "  - topologyKey: zone\n    namespaceSelector: {matchExpressions: [{key: team, operator: Is}]}\n",
           kAntiRequired + ".namespaceSelector.matchExpressions[0].operator: Invalid value: \"Is\": not a valid "
           "selector operator"},
          {"namespace names",
           "podAntiAffinity:\n  requiredDuringSchedulingIgnoredDuringExecution:\n"
           "  - topologyKey: zone\n    namespaces: [good, a.b]\n",
           kAntiRequired + ".namespace: Invalid value: \"a.b\": must not contain dots"},
          {"label keys without selector",
           "podAntiAffinity:\n  requiredDuringSchedulingIgnoredDuringExecution:\n"
           "  - topologyKey: zone\n    matchLabelKeys: [a/b/c, x]\n    mismatchLabelKeys: [y]\n",
           "[" + kAntiRequired + ".matchLabelKeys: Forbidden: must not be specified when labelSelector is not set, " +
               kAntiRequired + ".mismatchLabelKeys: Forbidden: must not be specified when labelSelector is not set]"},
          {"label keys with selector",
           "podAntiAffinity:\n  requiredDuringSchedulingIgnoredDuringExecution:\n"
           "  - topologyKey: zone\n    labelSelector: {}\n    matchLabelKeys: [a/b/c, x]\n    mismatchLabelKeys: [x]\n",
           "[" + kAntiRequired + ".matchLabelKeys[0]: Invalid value: \"a/b/c\": " + kTwoSlashes + ", " +
               kAntiRequired + ".matchLabelKeys[1]: Invalid value: \"x\": exists in both matchLabelKeys and "
               "mismatchLabelKeys]"},
          {"matchLabelKeys repeating a selector key, reported once at the term",
           "podAntiAffinity:\n  requiredDuringSchedulingIgnoredDuringExecution:\n"
           "  - topologyKey: zone\n    matchLabelKeys: [app, tier, app]\n"
           "    labelSelector:\n      matchLabels: {app: x}\n"
           "      matchExpressions: [{key: app, operator: Exists}, {key: tier, operator: Exists},\n"
           "                         {key: app, operator: DoesNotExist}]\n",
           kAntiRequired + "[2]: Invalid value: \"app\": exists in both matchLabelKeys and labelSelector"},
          {"preferred pod affinity weight",
           "podAffinity:\n  preferredDuringSchedulingIgnoredDuringExecution:\n"
           "  - weight: 101\n    podAffinityTerm: {topologyKey: zone}\n",
           "input.podAffinity.preferredDuringSchedulingIgnoredDuringExecution[0].weight: Invalid value: 101: must "
           "be in the range 1-100"},
      },
      ParseAffinities);
}

// The decoder's message names the member that has the wrong type.
TEST(ParseAffinitiesTest, MembersDecodeByType) {
  const std::string failed = "failed to parse YAML affinity: ";
  const std::string required = "nodeAffinity:\n  requiredDuringSchedulingIgnoredDuringExecution:\n"
                               "    nodeSelectorTerms:\n    - ";
  // Ends after the dash, so a row starts with the term's first member. Further members need four
  // spaces to line up with it, because the dash and its blank follow two spaces of indent.
  const std::string term = "podAffinity:\n  requiredDuringSchedulingIgnoredDuringExecution:\n  - ";
  const std::string termPath = "podAffinity.requiredDuringSchedulingIgnoredDuringExecution[0].";
  // The messages tell an integer from another number: 5 is an integer, 1.5 a number. In values:
  // [no, false] the error is at index 1, so no is read as text and only false is a boolean. Gt
  // compares numbers, yet its value has to be written as text: [5] fails and ['5'] passes.
  runCases(
      {
          {"node requirement key as number", required + "matchExpressions: [{key: 1, operator: Exists}]\n",
           failed + "cannot decode integer into string at nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution."
                    "nodeSelectorTerms[0].matchExpressions[0].key"},
          {"node requirement operator as boolean", required + "matchExpressions: [{key: a, operator: true}]\n",
           failed + "cannot decode boolean into string at nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution."
                    "nodeSelectorTerms[0].matchExpressions[0].operator"},
          {"node requirement value as number", required + "matchExpressions: [{key: a, operator: Gt, values: [5]}]\n",
           failed + "cannot decode integer into string at nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution."
                    "nodeSelectorTerms[0].matchExpressions[0].values[0]"},
          {"node field value as number", required + "matchFields: [{key: metadata.name, operator: In, values: [1]}]\n",
           failed + "cannot decode integer into string at nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution."
                    "nodeSelectorTerms[0].matchFields[0].values[0]"},
          {"preferred weight as text",
           "nodeAffinity:\n  preferredDuringSchedulingIgnoredDuringExecution:\n  - {weight: '5', preference: {}}\n",
           failed + "cannot decode string into int32 at nodeAffinity.preferredDuringSchedulingIgnoredDuringExecution[0]."
                    "weight"},
          {"term topologyKey as number", term + "topologyKey: 5\n",
           failed + "cannot decode integer into string at " + termPath + "topologyKey"},
          {"term namespace as boolean", term + "topologyKey: zone\n    namespaces: [true]\n",
           failed + "cannot decode boolean into string at " + termPath + "namespaces[0]"},
          {"term matchLabelKeys entry as number", term + "topologyKey: zone\n    matchLabelKeys: [1]\n",
           failed + "cannot decode integer into string at " + termPath + "matchLabelKeys[0]"},
          {"term mismatchLabelKeys entry as float", term + "topologyKey: zone\n    mismatchLabelKeys: [1.5]\n",
           failed + "cannot decode number into string at " + termPath + "mismatchLabelKeys[0]"},
          {"term matchLabels value as number", term + "topologyKey: zone\n    labelSelector: {matchLabels: {a: 1}}\n",
           failed + "cannot decode integer into string at " + termPath + "labelSelector.matchLabels.a"},
          {"namespace selector value as boolean",
           term + "topologyKey: zone\n    namespaceSelector: {matchExpressions: [{key: a, operator: In, values: [no, "
                  "false]}]}\n",
           failed + "cannot decode boolean into string at " + termPath + "namespaceSelector.matchExpressions[0]."
                    "values[1]"},
          {"weighted term in a pod",
           "affinity:\n  podAntiAffinity:\n    preferredDuringSchedulingIgnoredDuringExecution:\n"
           "    - weight: 1\n      podAffinityTerm: {topologyKey: 0}\n",
           failed + "cannot decode integer into string at affinity.podAntiAffinity."
                    "preferredDuringSchedulingIgnoredDuringExecution[0].podAffinityTerm.topologyKey"},
          {"texts quoted", required + "matchExpressions: [{key: '1', operator: Gt, values: ['5']}]\n", ""},
          {"nulls", term + "topologyKey: zone\n    namespaces: ~\n    labelSelector: ~\n    matchLabelKeys: ~\n", ""},
      },
      ParseAffinities);
}

// Compares the whole Affinity, so the parts absent from the pod's affinity must stay unset, and
// the containers beside it must not matter.
TEST(ParseAffinitiesTest, PodBodyYieldsOnlyItsAffinity) {
  auto result = ParseAffinities(
      "containers: [{name: c, image: x}]\n"
      "affinity:\n"
      "  podAntiAffinity:\n"
      "    preferredDuringSchedulingIgnoredDuringExecution:\n"
      "    - weight: 10\n"
      "      podAffinityTerm: {topologyKey: kubernetes.io/hostname}\n");
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  Affinity want;
  // emplace() sets the optional part, which the push_back below needs; the other two parts stay
  // unset. In the term only the weight and the topologyKey are filled, so a selector or key list
  // that the parser set by itself would break the equality.
  want.PodAntiAffinity.emplace();
  WeightedPodAffinityTerm term;
  term.Weight = 10;
  term.PodAffinityTerm.TopologyKey = "kubernetes.io/hostname";
  want.PodAntiAffinity->PreferredDuringSchedulingIgnoredDuringExecution.push_back(term);
  EXPECT_EQ(*result, want);
}

// googletest builds a new fixture object for every test, so each test has a TempDir object of its
// own.
class LoadFileTest : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) { return tmp_.Write(name, content).string(); }

  testutil::TempDir tmp_;
  // Has to stay below tmp_: members are initialised in the order they are declared, and this one
  // calls tmp_.path().
  const std::filesystem::path dir_ = tmp_.path();
};

// A loader's message has two layers. The outer one names the file and tells whether reading or
// parsing failed, and the inner one gives the cause. A missing file and a directory fail in
// reading, an empty file and broken YAML in parsing.
TEST_F(LoadFileTest, ReadAndParseFailuresNameTheFile) {
  std::string missing = (dir_ / "missing.yaml").string();
  std::string directory = dir_.string();
  std::string empty = write("empty.yaml", "");
  std::string notYaml = write("bad.yaml", "nodeAffinity: [\n");

  auto tolerations = LoadTolerationsFile(missing);
  ASSERT_FALSE(tolerations.has_value());
  EXPECT_EQ(tolerations.error().Text(), "failed to read global tolerations from " + missing + ": open " + missing +
                                            ": no such file or directory");

  // A directory can be opened but not read, so the inner text says read where the missing file's
  // says open.
  auto affinity = LoadAffinitiesFile(directory);
  ASSERT_FALSE(affinity.has_value());
  EXPECT_EQ(affinity.error().Text(),
            "failed to read global affinites from " + directory + ": read " + directory + ": is a directory");

  // Reading an empty file succeeds. The failure comes from the parser, with the same text that the
  // table expects for an empty document.
  auto constraints = LoadTopologySpreadConstraintsFile(empty);
  ASSERT_FALSE(constraints.has_value());
  EXPECT_EQ(constraints.error().Text(),
            "failed to parse global topology spread constraints from " + empty +
                ": topology spread constraint array was empty");

  affinity = LoadAffinitiesFile(notYaml);
  ASSERT_FALSE(affinity.has_value());
  // rfind with start 0 can match only at the beginning, so a result of 0 means the text starts
  // with this prefix. The position and reason after it are left open here; the ParseAffinities
  // table fixes such details.
  EXPECT_EQ(affinity.error().Text().rfind("failed to parse global affinites from " + notYaml +
                                              ": failed to parse YAML affinity: yaml: line ",
                                          0),
            0u)
      << affinity.error().Text();
}

TEST_F(LoadFileTest, ReadsAValidFile) {
  auto tolerations = LoadTolerationsFile(write("t.yaml", "- operator: Exists\n"));
  ASSERT_TRUE(tolerations.has_value()) << tolerations.error().Text();
  EXPECT_EQ(tolerations->size(), 1u);
}

}  // namespace
}  // namespace zelctl::scheduling
