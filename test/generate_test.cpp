/*
 * Runs the built zelctl as a child process with manifest generation flags and checks its exit
 * status, standard output and standard error. The output is judged in two ways: read back through
 * Python's YAML reader into JSON, which shows the type each value has for another program, or
 * compared byte for byte with stored manifests. Parsed manifests are then searched by release
 * name, and by the set values inside a release. The tests share only constants, and those that
 * need input files make a temporary working directory for them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test/harness.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ZEL_TEST_DIR has to be defined when this is compiled; the golden files and the fixtures are both
// found under it.
const fs::path kTestDir = fs::path(ZEL_TEST_DIR);
const fs::path kGoldenDir = kTestDir / "golden";
const fs::path kTestData = kTestDir / "testdata";

const std::vector<std::string> kGenerate = {"components", "kubernetes", "manifest", "generate"};

// The shared command is copied before the flags go after it, so kGenerate stays as it is. With no
// flags the result is the bare command, which NoComponentsPrintsHelpThenFails relies on.
std::vector<std::string> generate(std::vector<std::string> flags) {
  std::vector<std::string> args = kGenerate;
  args.insert(args.end(), flags.begin(), flags.end());
  return args;
}

// The error line the program logs when a command fails.
std::string errorLine(const std::string& text) { return "\x1b[91mERR\x1b[0m " + text + "\n"; }

// The manifest as an independent YAML reader sees it, as JSON (a value that
// JSON cannot hold, such as a date, fails the conversion).
json parseWithPython(const std::string& manifest) {
  platform::process::Command cmd;
  cmd.program = "python3";
  // Needs the yaml module installed for python3. It reads unquoted text by YAML 1.1 rules, where a
  // bare on becomes true, so a quote the program left out shows up as a changed type.
  cmd.args = {"-c", "import json, sys, yaml; print(json.dumps(yaml.safe_load(sys.stdin)))"};
  cmd.stdin_data = manifest;
  Outcome o = RunCommand(std::move(cmd));
  // A fatal assertion cannot be used in a function that returns a value. After a failure the
  // caller gets a JSON null, so the is_object checks in the tests fail as well.
  EXPECT_EQ(o.status, 0) << o.err;
  return o.status == 0 ? json::parse(o.out) : json();
}

// The result points into manifest, so it is valid only while that document lives unchanged. The
// first match wins, and null means there is none. The document must have "releases", and each
// release a "name", since operator[] on a const json requires the key to exist.
const json* releaseNamed(const json& manifest, const std::string& name) {
  for (const auto& r : manifest["releases"]) {
    if (r["name"] == name) return &r;
  }
  return nullptr;
}

// Gives back marker texts instead of failing, so that the comparison in the test shows what went
// wrong. A value written as a bare true reads back as a boolean and yields "<not a string>", which
// differs from the expected "true".
std::string setValue(const json& release, const std::string& name) {
  for (const auto& s : release["set"]) {
    if (s["name"] == name) return s["value"].is_string() ? s["value"].get<std::string>() : "<not a string>";
  }
  return "<missing>";
}

TEST(GenerateTest, CertManagerManifestReadsBack) {
  Outcome o = RunZelctl(generate({"--cert-manager"}));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(o.out, StartsWith("# Manifest generated with: zelctl components kubernetes manifest generate "
                                "--cert-manager\n# Zelkor Manifest Generator documentation: "));
  // The text ends with its own line break and the one printed after it.
  EXPECT_TRUE(o.out.ends_with("templates: {}\n\n"));

  json m = parseWithPython(o.out);
  ASSERT_TRUE(m.is_object());
  // The matcher below demands exactly these four keys in whatever order, so a new top-level key in
  // the manifest fails here until it is added.
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("repositories", "commonLabels", "releases", "templates"));
  ASSERT_EQ(m["commonLabels"].size(), 1u);
  // The label must be the text "true"; a boolean would not compare equal. The fields "installed"
  // and "atomic" further down are the opposite case and must be real booleans.
  EXPECT_EQ(m["commonLabels"].begin().value(), "true");
  EXPECT_EQ(m["templates"], json::object());
  const json* cm = releaseNamed(m, "cert-manager");
  ASSERT_NE(cm, nullptr);
  EXPECT_EQ((*cm)["version"], "v1.15.3");
  EXPECT_EQ((*cm)["timeout"], 600);
  EXPECT_EQ((*cm)["installed"], true);
  EXPECT_EQ((*cm)["atomic"], true);
  EXPECT_EQ(setValue(*cm, "crds.enabled"), "true");
  // The index matters: values documents are ordered, and the one holding global settings such as
  // the pull secrets stands at index 0, as the next test shows.
  EXPECT_EQ((*cm)["values"][1], json({{"disableAutoApproval", true}}));
}

// Without quotes the YAML reader would turn 1.10 into the number 1.1, 0x1F into 31, on into true,
// ~ into null and 007 into 7, while "- x" and "a: b" would become a list and a mapping and "#c" a
// comment.
TEST(GenerateTest, TextsThatLookLikeOtherValuesStayTexts) {
  Outcome o = RunZelctl(generate({"--cert-manager", "--cert-manager-version", "1.10", "--namespace", "0x1F",
                                  "--image-pull-secret-names", "on,~,007,1e3,- x,a: b,#c"}));
  ASSERT_EQ(o.status, 0) << o.err;
  json m = parseWithPython(o.out);
  const json* cm = releaseNamed(m, "cert-manager");
  ASSERT_NE(cm, nullptr);
  EXPECT_EQ((*cm)["version"], "1.10");
  EXPECT_EQ((*cm)["namespace"], "0x1F");
  EXPECT_EQ(setValue(*cm, "global.leaderElection.namespace"), "0x1F");
  // The set name depends on the chart version: 1.10 takes installCRDs, while v1.15.3 in the test
  // above takes crds.enabled.
  EXPECT_EQ(setValue(*cm, "installCRDs"), "true");
  // One object for each comma-separated piece of the flag, in the order given: "on,~" gives
  // {"name": "on"}, then {"name": "~"}. The space within "- x" has to survive.
  json secrets = json::array();
  for (const char* name : {"on", "~", "007", "1e3", "- x", "a: b", "#c"}) secrets.push_back({{"name", name}});
  EXPECT_EQ((*cm)["values"][0], json({{"global", {{"imagePullSecrets", secrets}}}}));
}

TEST(GenerateTest, AliasesCombine) {
  Outcome full = RunZelctl(generate({"--cert-manager"}));
  Outcome o = RunZelctl({"components", "kube", "m", "g", "--cert-manager"});
  ASSERT_EQ(o.status, 0) << o.err;
  // Only the echoed command line differs.
  EXPECT_EQ(o.out.substr(o.out.find("\nrepositories:")), full.out.substr(full.out.find("\nrepositories:")));
}

// Only one component is requested; the other two releases come in as its dependencies.
TEST(GenerateTest, DependenciesAndNeeds) {
  Outcome o = RunZelctl(generate({"--approver-policy-plus"}));
  ASSERT_EQ(o.status, 0) << o.err;
  json m = parseWithPython(o.out);
  std::vector<std::string> names;
  for (const auto& r : m["releases"]) names.push_back(r["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"approver-policy-plus", "cert-manager", "zelkor-connection"}));
  // A list of two plain strings makes a JSON array; only nested pairs would make an object. The
  // releases without dependencies must leave the key out altogether, not carry an empty list.
  EXPECT_EQ(m["releases"][0]["needs"], json({"cert-manager", "zelkor-connection"}));
  EXPECT_FALSE(m["releases"][1].contains("needs"));
  EXPECT_FALSE(m["releases"][2].contains("needs"));
}

TEST(GenerateTest, AgentClientIDAndServerByRegion) {
  Outcome us = RunZelctl(generate({"--zelkor-kubernetes-agent"}));
  ASSERT_EQ(us.status, 0) << us.err;
  json m = parseWithPython(us.out);
  const json* agent = releaseNamed(m, "zelkor-kubernetes-agent");
  ASSERT_NE(agent, nullptr);
  // The manifest carries the template expression itself, to be filled in when the manifest is
  // used, and not a value looked up while generating.
  EXPECT_EQ(setValue(*agent, "config.clientId"), "{{ env \"ZELKOR_KUBERNETES_AGENT_CLIENT_ID\" }}");
  const std::string usServer = setValue(*agent, "config.server");

  // Three ways to choose the region: the agent's flag, the environment variable and the general
  // flag. Between them they also show that EU and eu are both accepted.
  for (const Invocation& inv : {Invocation{generate({"--zelkor-kubernetes-agent", "--zcp-region", "EU"}), {}, {}, {}},
                                Invocation{generate({"--zelkor-kubernetes-agent"}), {{"ZEL_ZCP_REGION", "eu"}}, {}, {}},
                                Invocation{generate({"--zelkor-kubernetes-agent", "--region", "EU"}), {}, {}, {}}}) {
    Outcome eu = RunZelctl(inv);
    ASSERT_EQ(eu.status, 0) << eu.err;
    json e = parseWithPython(eu.out);
    const std::string euServer = setValue(*releaseNamed(e, "zelkor-kubernetes-agent"), "config.server");
    EXPECT_THAT(euServer, StartsWith("https://"));
    // Compared with the server of the run without a region, so the test proves that the region has
    // an effect without fixing either host name.
    EXPECT_NE(euServer, usServer);
  }
}

// The region is lower-cased letter by letter, not only in its ASCII letters.
TEST(GenerateTest, UnknownRegionIsReportedLowerCased) {
  Outcome o = RunZelctl(generate({"--cert-manager", "--region", "\u00c9X"}));
  ASSERT_EQ(o.status, 0) << o.err;
  // An unknown region is a warning, not an error: the run still exits with 0 and goes on with us.
  // In the text É has become é, which lower-casing A to Z alone would leave as it was.
  EXPECT_EQ(o.err,
            "\x1b[93mWRN\x1b[0m given region was not known; defaulting to default region "
            "\x1b[2mgivenRegion=\x1b[0m\u00e9x \x1b[2mdefaultRegion=\x1b[0mus\n");
}

TEST(GenerateTest, NoComponentsPrintsHelpThenFails) {
  Outcome help = RunZelctl(generate({"--help"}));
  ASSERT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("Generate a Zelkor Kubernetes Manifest and print it to STDOUT\n"));

  Outcome o = RunZelctl(generate({}));
  EXPECT_EQ(o.status, 1);
  // The help goes to standard output and the reason to standard error. This is the failure that
  // does print something on standard output, so it stays out of the table in the next test.
  EXPECT_EQ(o.out, help.out);
  EXPECT_EQ(o.err, errorLine("no components requested for installation manifest"));
}

TEST(GenerateTest, FailuresPrintNothingOnStandardOutput) {
  // plain-file stands where a directory is wanted, and empty.yaml parses but holds no constraints.
  // missing.yaml is named by some cases and must not be created here.
  TempDir dir;
  dir.Write("plain-file", "x");
  dir.Write("empty.yaml", "");
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  };
  // Error texts are compared whole, so a change of wording in the program has to be made here too.
  // In the last case the message quotes the flag as given, "plain-file/ha/", but mkdir names
  // plain-file, the part of the path that is in the way.
  const Case cases[] = {
      {{"--approver-policy-plus", "--approver-policy"},
       R"(cannot install component "approver-policy-plus"; component(s) [cert-manager-approver-policy] conflict with it)"},
      {{"--default-approver", "--csi-driver-spiffe"},
       "cannot add component cert-manager-csi-driver-spiffe when default approver is enabled"},
      {{"--trust-manager"},
       R"(component "trust-manager" needs an approver when the default approver is disabled but no approvers were installed)"},
      {{"--trust-manager-version", "v0.5.9", "--approver-policy"},
       R"(requested version "v0.5.9" for "trust-manager" is too low: minimum supported version is "v0.6.0")"},
      {{"--quillet", "--approver-policy"},
       R"(failed to compile values for "quillet": must accept quillet TOS to install quillet)"},
      {{"--zelkor-kubernetes-agent", "--use-fips-images"},
       R"(component "zelkor-kubernetes-agent" failed to initialize: FIPS images are not supported for zelkor-agent)"},
      {{"--istio-csr", "--istio-csr-extra-objects-file", "missing.yaml"},
       R"(component "cert-manager-istio-csr" failed to initialize: failed to read extra objects file: open missing.yaml: no such file or directory)"},
      {{"--istio-csr", "--istio-csr-extra-objects-file", "."},
       R"(component "cert-manager-istio-csr" failed to initialize: failed to read extra objects file: read .: is a directory)"},
      {{"--cert-manager", "--global-tolerations-file", "missing.yaml"},
       "failed to read global tolerations from missing.yaml: open missing.yaml: no such file or directory"},
      {{"--cert-manager", "--global-affinities-file", "."},
       "failed to read global affinites from .: read .: is a directory"},
      {{"--cert-manager", "--global-topology-spread-constraints-file", "empty.yaml"},
       "failed to parse global topology spread constraints from empty.yaml: topology spread constraint array was empty"},
      {{"--cert-manager", "--ha-values-dir", "plain-file"},
       R"(failed to ensure dir "plain-file" for writing HA values: mkdir plain-file: not a directory)"},
      {{"--cert-manager", "--ha-values-dir", "plain-file/ha/"},
       R"(failed to ensure dir "plain-file/ha/" for writing HA values: mkdir plain-file: not a directory)"},
  };
  for (const Case& c : cases) {
    // The temporary directory is the working directory, so the relative names in the flags, "."
    // among them, resolve inside it.
    Outcome o = RunZelctl(Invocation{generate(c.flags), {}, dir.path().string(), {}});
    EXPECT_EQ(o.status, 1) << c.want;
    EXPECT_EQ(o.out, "") << c.want;
    EXPECT_EQ(o.err, errorLine(c.want));
  }
}

TEST(GenerateTest, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempDir dir;
  fs::path locked = dir.Write("locked.yaml", "- operator: Exists\n");
  // Permissions are taken away only after the text is written. The text is a toleration list, so
  // the failure comes from opening the file and not from its content.
  fs::permissions(locked, fs::perms::none);
  Outcome o = RunZelctl(Invocation{generate({"--cert-manager", "--global-tolerations-file", "locked.yaml"}), {},
                                   dir.path().string(), {}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, errorLine("failed to read global tolerations from locked.yaml: open locked.yaml: permission denied"));
}

TEST(GenerateTest, HighAvailabilityValuesDirectory) {
  TempDir dir;
  Outcome o = RunZelctl(Invocation{generate({"--cert-manager", "--zelkor-connection", "--ha-values-dir", "./ha/",
                                             "--cert-manager-values-files", "mine.yaml,missing/too.yaml"}),
                                   {},
                                   dir.path().string(),
                                   {}});
  ASSERT_EQ(o.status, 0) << o.err;

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path() / "ha")) files.push_back(entry.path().filename());
  // Only cert-manager gets a file here, although zelkor-connection is installed too. With a single
  // expected name, the unspecified order of directory_iterator does not matter.
  EXPECT_EQ(files, std::vector<std::string>{"cert-manager.values.yaml"});
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "ha" / "cert-manager.values.yaml").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // the mode must be exactly 0600: readable and writable by the owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_THAT(testutil::ReadAll(dir.path() / "ha" / "cert-manager.values.yaml"), StartsWith("# IMPORTANT: "));

  // After the generated documents, before the user's files (which are only
  // named, never read).
  json m = parseWithPython(o.out);
  const json& values = (*releaseNamed(m, "cert-manager"))["values"];
  // Five entries: two generated documents at 0 and 1, the high-availability file at 2, and the two
  // user files at 3 and 4. The directory given as "./ha/" appears in its shortened form, "ha/".
  ASSERT_EQ(values.size(), 5u);
  EXPECT_TRUE(values[1].is_object());
  EXPECT_EQ(values[2], "ha/cert-manager.values.yaml");
  EXPECT_EQ(values[3], "mine.yaml");
  EXPECT_EQ(values[4], "missing/too.yaml");
  // A release may have no "values" at all, hence the empty default. A string entry would be a file
  // name, and this component was given none.
  for (const auto& v : (*releaseNamed(m, "zelkor-connection")).value("values", json::array())) {
    EXPECT_FALSE(v.is_string());
  }
}

// Whole manifests compared byte for byte. ZEL_UPDATE_GOLDEN=1 rewrites the
// files from the program's output (review the difference before keeping it).
TEST(GenerateTest, GoldenManifests) {
  struct Case {
    // Also the stem of the golden file: "fips" is compared with golden/fips.yaml, so names must be
    // unique.
    const char* name;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"cert-manager", {"--cert-manager"}},
      {"everything",
       {"--approver-policy-plus", "--cert-manager", "--csi-driver", "--csi-driver-spiffe", "--istio-csr",
        "--istio-csr-extra-objects-file", "extra-objects.yaml", "--trust-manager", "--zelkor-connection",
        "--zelkor-enhanced-issuer", "--zelkor-kubernetes-agent", "--quillet", "--accept-quillet-tos",
        "--aws-privateca-issuer", "--openshift-routes"}},
      {"open-source",
       {"--install-open-source", "--cert-manager", "--approver-policy", "--csi-driver", "--csi-driver-spiffe",
        "--istio-csr", "--trust-manager", "--openshift-routes"}},
      {"fips",
       {"--use-fips-images", "--approver-policy-plus", "--cert-manager", "--csi-driver", "--csi-driver-spiffe",
        "--istio-csr", "--trust-manager", "--zelkor-enhanced-issuer", "--openshift-routes"}},
      {"custom-registries",
       {"--custom-image-registry", "registry.example.com/mirror/", "--custom-chart-repository",
        "oci://charts.example.com/zelkor/", "--cert-manager", "--approver-policy",
        "--approver-policy-custom-image-registry", "other.example.com", "--trust-manager",
        "--trust-manager-custom-chart-repository", "https://helm.example.com/trust",
        "--trust-manager-custom-chart-repository-username", "robot", "--trust-manager-custom-chart-repository-password",
        "s3cret", "--trust-manager-custom-chart-repository-ca", "ca.pem", "--image-pull-secret-names",
        "pull-a,pull-b", "--namespace", "certs", "--region", "custom"}},
      {"scheduling",
       {"--cert-manager", "--zelkor-enhanced-issuer", "--csi-driver", "--global-tolerations-file", "tolerations.yaml",
        "--global-affinities-file", "affinity.yaml", "--global-topology-spread-constraints-file", "topology.yaml"}},
      {"agent-eu", {"--zelkor-kubernetes-agent", "--zcp-region", "EU"}},
      // A set value with an empty text has its name alone.
      {"empty-namespace", {"--cert-manager", "--approver-policy", "--trust-manager", "--namespace", ""}},
      // Values in their order: generated, scheduling, high-availability file,
      // then the user's files.
      {"ha-values",
       {"--approver-policy-plus", "--trust-manager", "--global-tolerations-file", "tolerations.yaml",
        "--ha-values-dir", "./ha/", "--cert-manager-values-files", "mine.yaml,../shared/cert-manager.yaml",
        "--trust-manager-values-files", "trust.yaml"}},
  };
  // Only the exact text 1 switches to rewriting; with another value, or none, the files are
  // compared.
  const char* update = std::getenv("ZEL_UPDATE_GOLDEN");
  for (const Case& c : cases) {
    // Each case runs in its own copy of the fixtures, so that files the
    // command writes stay out of the source tree.
    TempDir work;
    // Subdirectories of the fixtures are not copied, so a file that a case names in its flags has
    // to lie directly in testdata.
    for (const auto& entry : fs::directory_iterator(kTestData)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), work.path() / entry.path().filename());
    }
    Outcome o = RunZelctl(Invocation{generate(c.flags), {}, work.path().string(), {}});
    // Fatal, and placed before the rewrite below, so that a failed run cannot replace a golden
    // file with its partial output.
    ASSERT_EQ(o.status, 0) << c.name << ": " << o.err;
    // Warnings count as failures too. For custom-registries this means that the region "custom" is
    // accepted quietly, unlike an unknown one.
    EXPECT_EQ(o.err, "") << c.name;
    const fs::path golden = kGoldenDir / (std::string(c.name) + ".yaml");
    if (update != nullptr && std::string(update) == "1") {
      // Binary mode keeps the bytes as printed. The temporary stream closes at the end of this
      // statement, and the comparison is then skipped.
      std::ofstream(golden, std::ios::binary) << o.out;
      continue;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with ZEL_UPDATE_GOLDEN=1";
    EXPECT_EQ(o.out, testutil::ReadAll(golden)) << c.name;
    // Every golden is also valid YAML to an independent reader.
    EXPECT_TRUE(parseWithPython(o.out).is_object()) << c.name;
  }
}

}  // namespace
}  // namespace zelctl::test
