#include "platform/helmfile/engine.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>

#include <re2/re2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/context/context.hpp"
#include "testing/fifo/fifo.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::helmfile {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Matches the standard error part of a failure text. The first group skips indented lines that
// don't begin with E, such as warnings ahead of the error; the second takes the "  Error: " line
// together with the bullet lines below it; the third holds just the last bullet. Callers that want
// the message therefore read group two.
const RE2 kStderrPattern(R"((?m)^STDERR:$\n(  [^E].*\n)*(  Error: .*$(\n  \t\* .*$)*))");
// Both lines are anchored at each end, so "signal: interrupt" counts only as the whole line right
// below "ERROR:" and not as a piece of some longer message.
const RE2 kInterruptPattern(R"((?m)^ERROR:$\n^  signal: interrupt$)");

// Variables that must be absent unless a test sets them. ENGINE_TEST_ID is among them because the
// requiredEnv case expects it to be unset. The state, log and TMPDIR variables are left out, as
// SetUp gives them a value for every test.
const char* const kFakeVars[] = {"FAKE_HELM_VERSION",  "FAKE_HELM_FAIL_RELEASE", "FAKE_HELM_FAIL_STDERR",
                                 "FAKE_HELM_SIGINT_RELEASE", "FAKE_HELM_FAIL_COMMAND", "FAKE_HELM_LIST_OUTPUT",
                                 "FAKE_HELM_DELAY_MS", "FAKE_HELM_PLUGINS", "ENGINE_TEST_ID"};

// Gives each test a directory of its own, with work as the working directory, tmp as TMPDIR, and
// helm.log and state for the fake helm. The documents lie beside work, not in it, so a relative
// path resolved against the wrong one of the two shows up.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "work");
    // Clears what the calling shell may have exported, since a leftover failure or delay setting
    // would change how the fake helm behaves.
    for (const char* v : kFakeVars) ::unsetenv(v);
    ::setenv("FAKE_HELM_STATE", (dir_ / "state").c_str(), 1);
    ::setenv("FAKE_HELM_LOG", (dir_ / "helm.log").c_str(), 1);
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    // Has to be read before the change of directory on the next line, because TearDown returns to
    // it.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_ / "work");
  }

  void TearDown() override {
    // Leaves the temporary directory while it still exists: tmp_ is a member and is destroyed only
    // after TearDown has run.
    fs::current_path(old_cwd_);
    for (const char* v : kFakeVars) ::unsetenv(v);
    ::unsetenv("FAKE_HELM_STATE");
    ::unsetenv("FAKE_HELM_LOG");
    ::unsetenv("TMPDIR");
  }

  // Names are relative to the test's directory, not to the working directory, so a file that the
  // engine should find by a relative path is written as "work/...". Writing a name again replaces
  // the content and keeps the path, which several tests use to change the document between two
  // runs.
  std::string Write(const std::string& name, const std::string& content) { return tmp_.Write(name, content).string(); }

  // Names the fake helm by its full path, so PATH plays no part except in the tests that replace
  // helmBinary. Both sinks capture the fixture and append, so a test that runs several engines
  // finds the output of all of them in logs_ and out_.
  GlobalOptions Options(const std::string& file) {
    GlobalOptions o;
    o.helmBinary = std::string(FAKE_HELM_DIR) + "/helm";
    o.file = file;
    // Nothing is added between records: the line break that LogsOneJsonObjectPerLine splits on has
    // to arrive as part of the line.
    o.logger = std::make_shared<Logger>([this](std::string_view line) { logs_.append(line); });
    o.output = [this](std::string_view text) { out_.append(text); };
    return o;
  }

  // Reads the log afresh each time, in the order the records were written. When the file doesn't
  // exist the stream fails at once and the result is empty, which is how the tests establish that
  // helm was not run at all.
  std::vector<json> Calls() {
    std::vector<json> calls;
    std::ifstream in(dir_ / "helm.log");
    for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
    return calls;
  }

  // The calls whose first argument is command.
  std::vector<json> Calls(const std::string& command) {
    std::vector<json> out;
    for (const json& c : Calls()) {
      // Relies on each record having at least one argument, as indexing a const json array is not
      // bounds checked.
      if (c["args"][0] == command) out.push_back(c);
    }
    return out;
  }

  std::vector<std::string> Args(const json& call) { return call["args"].get<std::vector<std::string>>(); }

  // The release named by an upgrade or uninstall call.
  static std::string ReleaseOf(const json& call) {
    const auto& args = call["args"];
    // The name's position depends on the command: "upgrade --install NAME ..." has it at index 2,
    // "uninstall NAME ..." at index 1. Other commands must not be passed here.
    return args[0] == "upgrade" ? args[2].get<std::string>() : args[1].get<std::string>();
  }

  // Sorts by start time instead of trusting the log, whose lines need not be in starting order
  // when runs overlap. Releases with no order between them may come out either way round, so tests
  // compare the whole list only where concurrency is one.
  std::vector<std::string> ReleaseOrder(const std::string& command) {
    std::vector<json> calls = Calls(command);
    std::sort(calls.begin(), calls.end(),
              [](const json& a, const json& b) { return a["start_ns"].get<long long>() < b["start_ns"].get<long long>(); });
    std::vector<std::string> names;
    for (const json& c : calls) names.push_back(ReleaseOf(c));
    return names;
  }

  testutil::TempDir tmp_;
  // Must stay below tmp_: members are initialised in the order they are declared, and this one
  // reads tmp_.
  const fs::path dir_ = tmp_.path();
  fs::path old_cwd_;
  std::string logs_;
  std::string out_;
};

// Builds one list entry whose chart is "stable/" plus the name, so the document needs the
// repository in kRepo. extra is pasted in as it is: its lines need two blanks of indentation and a
// closing line break. Release("b", "  needs: [a]\n") gives four lines, the last being the needs.
std::string Release(const std::string& name, const std::string& extra = "") {
  return "- chart: stable/" + name + "\n  name: " + name + "\n  namespace: ns\n" + extra;
}

// Ends with a line break so that the next top-level key can follow directly. Its three lines also
// count towards the position expected in the invalid UTF-8 check.
const char* const kRepo = "repositories:\n- name: stable\n  url: https://charts.example.com\n";

// Each helm run is stretched to 400 ms so that runs started together clearly overlap, while b,
// which needs a, can't begin until a's run is over.
TEST_F(EngineTest, SyncOrdersByNeedsAndRunsIndependentReleasesTogether) {
  ::setenv("FAKE_HELM_DELAY_MS", "400", 1);
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a") +
                                         Release("b", "  needs: [a]\n") + Release("c") + Release("d"));
  Engine engine(Options(file));
  ASSERT_TRUE(engine.Sync(SyncOptions{}).has_value()) << logs_;

  std::map<std::string, json> by_release;
  for (const json& c : Calls("upgrade")) by_release[ReleaseOf(c)] = c;
  ASSERT_EQ(by_release.size(), 4u);
  auto start = [&](const std::string& r) { return by_release[r]["start_ns"].get<long long>(); };
  auto end = [&](const std::string& r) { return by_release[r]["end_ns"].get<long long>(); };
  EXPECT_GE(start("b"), end("a"));
  // a, c and d need nothing and ran at the same time.
  EXPECT_LT(start("c"), end("a"));
  EXPECT_LT(start("d"), end("a"));
  // Two runs overlap when each begins before the other ends. The checks above show c and d
  // beginning before a ended; this one rules out that c had already finished by the time a began.
  EXPECT_LT(start("a"), end("c"));
  // The repository came first.
  EXPECT_EQ(Calls()[0]["args"][0], "version");
  // The record right after the version query is the repository, so it was added before any upgrade
  // started.
  EXPECT_EQ(Args(Calls()[1]), (std::vector<std::string>{"repo", "add", "stable", "https://charts.example.com",
                                                        "--force-update"}));
}

// The document lists z, y, x and z needs y. z can't go first, so y runs; that frees z, which
// stands before x in the document and is therefore picked next, giving y, z, x and not y, x, z.
TEST_F(EngineTest, ConcurrencyOneRunsReleasesOneAtATimeInDocumentOrder) {
  ::setenv("FAKE_HELM_DELAY_MS", "50", 1);
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("z", "  needs: [y]\n") +
                                         Release("y") + Release("x"));
  Engine engine(Options(file));
  SyncOptions options;
  options.concurrency = 1;
  ASSERT_TRUE(engine.Sync(options).has_value()) << logs_;
  EXPECT_EQ(ReleaseOrder("upgrade"), (std::vector<std::string>{"y", "z", "x"}));
  auto calls = Calls("upgrade");
  std::sort(calls.begin(), calls.end(),
            [](const json& a, const json& b) { return a["start_ns"].get<long long>() < b["start_ns"].get<long long>(); });
  // Starts at 1 because each run is compared with the one before it: none may begin until its
  // predecessor has ended.
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_GE(calls[i]["start_ns"].get<long long>(), calls[i - 1]["end_ns"].get<long long>());
  }
}

// Pins the complete upgrade command line, including the order of its flags. The release's timeout
// of 600 wins over the default of 300, and the sync's wait wins over "wait: false" in
// helmDefaults. The value a,b\c reaches helm as a\,b\\c, since a bare comma would end the value in
// --set. Between v3 and v4 just one flag differs: --atomic becomes --rollback-on-failure.
TEST_F(EngineTest, UpgradeArgumentsForHelm3AndHelm4) {
  Write("work/user-values.yaml", "replicas: 3\n");
  std::string doc = std::string(kRepo) +
                    "helmDefaults:\n  timeout: 300\n  deleteTimeout: 300\n  wait: false\n"
                    "releases:\n"
                    "- chart: stable/cert-manager\n"
                    "  version: v1.15.3\n"
                    "  timeout: 600\n"
                    "  installed: true\n"
                    "  atomic: true\n"
                    "  name: cert-manager\n"
                    "  namespace: zelkor\n"
                    "  values:\n"
                    "  - crds: {enabled: true}\n"
                    "  - user-values.yaml\n"
                    "  set:\n"
                    "  - name: text\n"
                    "    value: 'a,b\\c'\n"
                    "  - name: flag\n"
                    "    value: true\n";
  std::string file = Write("m.yaml", doc);
  for (const std::string version : {"v3", "v4"}) {
    ::setenv("FAKE_HELM_VERSION", version.c_str(), 1);
    // Without this the second pass would also count the first pass's calls and find two upgrades
    // and two version queries. Removing a file that isn't there, as on the first pass, is no
    // error.
    fs::remove(dir_ / "helm.log");
    GlobalOptions global = Options(file);
    global.kubeconfig = "/home/u/.kube/config";
    global.kubeContext = "prod";
    Engine engine(global);
    SyncOptions options;
    options.wait = true;
    options.waitForJobs = true;
    options.syncArgs = "--labels=example.com/manifest-generator=zelctl";
    ASSERT_TRUE(engine.Sync(options).has_value()) << logs_;
    auto upgrades = Calls("upgrade");
    ASSERT_EQ(upgrades.size(), 1u);
    std::vector<std::string> args = Args(upgrades[0]);
    ASSERT_GE(args.size(), 12u);
    // The inline values go to a temporary file whose name can't be known beforehand, so it is
    // taken from the actual arguments and put into the expected list. Its place ahead of
    // user-values.yaml is still checked, as the entries of the document keep their order. The size
    // check above guards index 11.
    std::string temp_values = args[11].substr(std::string("--values=").size());
    EXPECT_EQ(args, (std::vector<std::string>{
                        "upgrade", "--install", "cert-manager", "stable/cert-manager", "--version=v1.15.3",
                        "--namespace=zelkor", "--create-namespace", "--timeout=600s",
                        version == "v3" ? "--atomic" : "--rollback-on-failure", "--wait", "--wait-for-jobs",
                        "--values=" + temp_values, "--values=" + (dir_ / "work" / "user-values.yaml").string(),
                        "--set=text=a\\,b\\\\c", "--set=flag=true",
                        "--labels=example.com/manifest-generator=zelctl", "--kubeconfig=/home/u/.kube/config",
                        "--kube-context=prod"}))
        << version;
    // helm was asked for its version once.
    EXPECT_EQ(Calls("version").size(), 1u);
  }
}

// b is the failing release and stands last, so its failure can't keep a from starting and both
// calls are there to inspect.
TEST_F(EngineTest, InlineValuesAreTemporaryPrivateFiles) {
  ::setenv("FAKE_HELM_FAIL_RELEASE", "b", 1);
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" +
                                         Release("a", "  values:\n  - {k: v, n: 1}\n") +
                                         Release("b", "  values:\n  - {k: w}\n"));
  Engine engine(Options(file));
  ASSERT_FALSE(engine.Sync(SyncOptions{}).has_value());
  std::map<std::string, json> values;
  // The record holds the file's state while helm was running. It can't be looked at directly here,
  // because the engine has deleted it by the time Sync returns.
  for (const json& c : Calls("upgrade")) values[ReleaseOf(c)] = c["values"][0];
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values["a"]["exists"], true);
  EXPECT_EQ(values["a"]["mode"], "0600");
  // Inline values are written as compact JSON with a closing line break, which helm can read
  // because JSON is valid YAML.
  EXPECT_EQ(values["a"]["content"], "{\"k\":\"v\",\"n\":1}\n");
  EXPECT_THAT(values["a"]["path"].get<std::string>(), ::testing::StartsWith((dir_ / "tmp").string() + "/"));
  EXPECT_EQ(values["b"]["exists"], true);
  // Gone afterwards, for the failed release too.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// Covers both ways of signing in: "helm repo add" for an ordinary repository and "helm registry
// login" for one marked oci. caFile and registryConfig are relative in the document and must reach
// helm as paths under the working directory.
TEST_F(EngineTest, CredentialsReachHelmOnlyOnStandardInput) {
  std::string file = Write("m.yaml",
                           "repositories:\n"
                           "- name: private\n  url: https://charts.example.com/private\n"
                           "  username: robot\n  password: s3cret-http\n  caFile: ca.pem\n"
                           "- name: oci\n  url: registry.example.com/charts/\n"
                           "  username: robot\n  password: s3cret-oci\n  registryConfig: config.json\n  oci: true\n"
                           "releases:\n"
                           "- chart: oci/agent\n  version: 1.0.0\n  name: agent\n  namespace: ns\n");
  Engine engine(Options(file));
  ASSERT_TRUE(engine.Sync(SyncOptions{}).has_value()) << logs_;
  std::string work = (dir_ / "work").string();
  for (const json& call : Calls()) {
    // Both passwords contain "s3cret", so a single search covers the two of them in the arguments
    // of every call, and below in the log.
    for (const std::string& arg : Args(call)) EXPECT_THAT(arg, Not(HasSubstr("s3cret"))) << call.dump();
  }
  EXPECT_THAT(logs_, Not(HasSubstr("s3cret")));
  auto repo = Calls("repo");
  ASSERT_EQ(repo.size(), 1u);
  EXPECT_EQ(Args(repo[0]),
            (std::vector<std::string>{"repo", "add", "private", "https://charts.example.com/private", "--force-update",
                                      "--username=robot", "--ca-file=" + work + "/ca.pem", "--password-stdin"}));
  // An exact comparison: the password is sent without a line break after it.
  EXPECT_EQ(repo[0]["stdin"], "s3cret-http");
  auto login = Calls("registry");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(Args(login[0]), (std::vector<std::string>{"registry", "login", "registry.example.com", "--username=robot",
                                                      "--registry-config=" + work + "/config.json",
                                                      "--password-stdin"}));
  EXPECT_EQ(login[0]["stdin"], "s3cret-oci");
  auto upgrade = Args(Calls("upgrade").at(0));
  EXPECT_EQ(upgrade[3], "oci://registry.example.com/charts/agent");
  // The upgrade has to name the same registry config as the login, since that is where helm looks
  // up the credentials for pulling the chart.
  EXPECT_THAT(upgrade, ::testing::Contains("--registry-config=" + work + "/config.json"));
}

// The same file name exists in the working directory and beside the document with different
// content, so resolving against the wrong base gives "a: 2" and not merely a missing file.
TEST_F(EngineTest, RelativeValuesFilesResolveAgainstTheWorkingDirectory) {
  Write("work/values.yaml", "a: 1\n");
  Write("elsewhere/values.yaml", "a: 2\n");
  std::string file = Write("elsewhere/m.yaml", std::string(kRepo) + "releases:\n" +
                                                   Release("a", "  values:\n  - values.yaml\n"));
  Engine engine(Options(file));
  ASSERT_TRUE(engine.Sync(SyncOptions{}).has_value()) << logs_;
  EXPECT_EQ(Calls("upgrade").at(0)["values"][0]["content"], "a: 1\n");
}

// Each of these problems must be found before the first helm run, so that a faulty document leaves
// the cluster untouched. The texts are compared in full because they are what the user sees.
TEST_F(EngineTest, FailuresBeforeHelmRuns) {
  struct Case {
    std::string name;
    std::string releases;
    std::string error;
  };
  std::string m = (dir_ / "m.yaml").string();
  // In "unreadable values file" and "release name beginning with -" the first release is sound and
  // the second is at fault, which shows that the whole document is checked before work on any
  // release begins.
  const std::vector<Case> cases = {
      {"requiredEnv", Release("q", "  set:\n  - name: id\n    value: '{{ requiredEnv \"ENGINE_TEST_ID\" }}'\n"),
       m + ": failed to render releases[0].set[0].value: required env var `ENGINE_TEST_ID` is not set"},
      {"cycle", Release("a", "  needs: [b]\n") + Release("b", "  needs: [a]\n"),
       "the needs of the releases form a cycle: \"a\" -> \"b\" -> \"a\""},
      {"unknown need", Release("a", "  needs: [cert-manager]\n"),
       "release \"a\" needs \"cert-manager\", which is not a release of this document"},
      {"unknown function", Release("a", "  version: '{{ .Values.v }}'\n"),
       m + ": failed to render releases[0].version: unsupported template action \"{{ .Values.v }}\": only "
           "{{ env \"NAME\" }} and {{ requiredEnv \"NAME\" }} are supported"},
      {"unreadable values file", Release("a") + Release("b", "  values:\n  - missing.yaml\n"),
       "release \"b\": cannot read values file: open " + (dir_ / "work" / "missing.yaml").string() +
           ": no such file or directory"},
      // Helm would wait for ever on a FIFO's writer; a directory is no file.
      {"values file that is a FIFO", Release("a", "  values:\n  - fifo\n"),
       "release \"a\": cannot read values file: open " + (dir_ / "work" / "fifo").string() +
           ": not a regular file"},
      // Names that helm would read as flags are refused before it runs.
      {"release name beginning with -", Release("a") + "- chart: stable/b\n  name: --debug\n",
       m + ": the release name \"--debug\" begins with \"-\": helm would take it for a flag"},
      {"chart beginning with -", "- chart: -x\n  name: a\n",
       m + ": release \"a\": the chart \"-x\" begins with \"-\": helm would take it for a flag"},
      {"values file that is a directory", Release("a", "  values:\n  - adir\n"),
       "release \"a\": cannot read values file: read " + (dir_ / "work" / "adir").string() + ": is a directory"},
  };
  // This directory and the FIFO must exist before the loop; otherwise their cases would fail with
  // "no such file or directory" and not with the errors they expect.
  fs::create_directory(dir_ / "work" / "adir");
  testutil::Fifo fifo(dir_ / "work" / "fifo", testutil::Fifo::Blocks::Reader);
  for (const auto& c : cases) {
    std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + c.releases);
    Engine engine(Options(file));
    auto r = engine.Sync(SyncOptions{});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Text(), c.error) << c.name;
    // The log is not removed between cases: as none of them may run helm, it must still be missing
    // after each one.
    EXPECT_TRUE(Calls().empty()) << c.name;
  }
  EXPECT_FALSE(fifo.Fired());

  const std::pair<std::string, std::string> repositories[] = {
      {"repositories:\n- name: -r\n  url: https://charts.example.com\n",
       m + ": the repository name \"-r\" begins with \"-\": helm would take it for a flag"},
      {"repositories:\n- name: r\n  url: oci://--insecure/charts\n  oci: true\n",
       m + ": repository \"r\": the registry \"--insecure\" begins with \"-\": helm would take it for a flag"},
  };
  for (const auto& [repos, error] : repositories) {
    std::string file = Write("m.yaml", repos + "releases:\n" + Release("a"));
    auto r = Engine(Options(file)).Sync(SyncOptions{});
    ASSERT_FALSE(r.has_value()) << repos;
    EXPECT_EQ(r.error().Text(), error);
    EXPECT_TRUE(Calls().empty());
  }

  // Bytes that are not UTF-8 are refused, not replaced.
  std::string latin1 = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("caf\xe9"));
  auto refused = Engine(Options(latin1)).Sync(SyncOptions{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "failed to parse " + m + ": yaml: line 5, column 20: invalid UTF-8");
  EXPECT_TRUE(Calls().empty());

  auto missing = Engine(Options((dir_ / "none.yaml").string())).Sync(SyncOptions{});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "failed to read document: open " + (dir_ / "none.yaml").string() + ": no such file or directory");
}

// The engine passes over empty YAML documents at the head of the file and uses the first one with
// content. A document with no releases is a success that is merely logged.
TEST_F(EngineTest, DocumentsMayOpenWithEmptyOnes) {
  std::string file = Write("m.yaml", "---\n---\n" + std::string(kRepo) + "releases:\n" + Release("a"));
  ASSERT_TRUE(Engine(Options(file)).Sync(SyncOptions{}).has_value()) << logs_;
  EXPECT_EQ(Calls("upgrade").size(), 1u);
  Write("m.yaml", "---\n---\nreleases: []\n");
  ASSERT_TRUE(Engine(Options(file)).Sync(SyncOptions{}).has_value()) << logs_;
  EXPECT_THAT(logs_, HasSubstr("No releases to sync"));
}

TEST_F(EngineTest, HelmMissingFromPath) {
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a"));
  GlobalOptions global = Options(file);
  global.helmBinary = "zelctl-test-no-helm";
  auto r = Engine(global).Sync(SyncOptions{});
  ASSERT_FALSE(r.has_value());
  // The version query is the first helm run of a sync, so a missing executable shows up there.
  // Init reports the same cause under a different heading.
  EXPECT_EQ(r.error().Text(),
            "failed to determine the helm version: exec: \"zelctl-test-no-helm\": executable file not found in $PATH");
}

TEST_F(EngineTest, HelmFoundOnPath) {
  // Copied into a string at once, because the pointer getenv returns may no longer be valid after
  // setenv changes the variable.
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (std::string(FAKE_HELM_DIR) + ":" + old_path).c_str(), 1);
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a"));
  GlobalOptions global = Options(file);
  global.helmBinary = "helm";
  // The result is kept and PATH restored before anything is asserted: a failing ASSERT leaves the
  // test body at once, and TearDown doesn't put PATH back.
  auto r = Engine(global).Sync(SyncOptions{});
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(Calls("upgrade").size(), 1u);
}

TEST_F(EngineTest, HelmFailureTextAndWhatRunsAfterIt) {
  ::setenv("FAKE_HELM_FAIL_RELEASE", "b", 1);
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a") + Release("b") +
                                         Release("c", "  needs: [b]\n") + Release("d", "  needs: [a]\n"));
  GlobalOptions global = Options(file);
  // Hides the values of --set in the reported command: the text below shows "token=***", keeping
  // the name but not "hidden".
  global.stripArgsValuesOnExitError = true;
  Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a") +
                      Release("b", "  set:\n  - name: token\n    value: hidden\n") + Release("c", "  needs: [b]\n") +
                      Release("d", "  needs: [a]\n"));
  Engine engine(global);
  SyncOptions options;
  // One at a time makes the outcome fixed: a succeeds, then b fails. c can't run because it needs
  // b, but d needs only a and was free to start, so its absence shows that a failure holds back
  // unrelated releases too.
  options.concurrency = 1;
  auto r = engine.Sync(options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "failed to upgrade release \"b\" in namespace \"ns\"\n"
            "COMMAND:\n"
            "  " + std::string(FAKE_HELM_DIR) + "/helm upgrade --install b stable/b --namespace=ns --create-namespace "
            "--set=token=***\n"
            "ERROR:\n"
            "  exit status 1\n"
            "STDERR:\n"
            "  Error: UPGRADE FAILED: release b failed: 2 errors occurred:\n"
            "  \t* fake failure one\n"
            "  \t* fake failure two");
  std::string g1, g2, g3;
  // Three targets are passed because RE2 fills them in the order of the groups; only the second,
  // the error with its bullets, is of interest.
  ASSERT_TRUE(RE2::PartialMatch(r.error().Text(), kStderrPattern, &g1, &g2, &g3));
  EXPECT_EQ(g2, "  Error: UPGRADE FAILED: release b failed: 2 errors occurred:\n  \t* fake failure one\n  \t* fake "
                "failure two");
  // a ran before b; after b's failure nothing else started.
  EXPECT_EQ(ReleaseOrder("upgrade"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(EngineTest, InterruptedHelm) {
  ::setenv("FAKE_HELM_SIGINT_RELEASE", "a", 1);
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a"));
  auto r = Engine(Options(file)).Sync(SyncOptions{});
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().Text(), HasSubstr("\nERROR:\n  signal: interrupt\nSTDERR:"));
  EXPECT_TRUE(RE2::PartialMatch(r.error().Text(), kInterruptPattern));
  // The two patterns must not both match one failure, or an interrupt couldn't be told from a helm
  // error. The text does have a "STDERR:" heading here, but no "  Error: " line follows it.
  EXPECT_FALSE(RE2::PartialMatch(r.error().Text(), kStderrPattern));
}

// Once stop is requested no further helm run starts: not the version
// query, a repository, a release or a rendering. The run under way
// finishes, and the failure names the releases left as a cancelled
// context's. Here the stop comes as the engine logs the step named.
TEST_F(EngineTest, NoHelmRunStartsOnceStopped) {
  // b and c both wait for a, so while a is running nothing else is ready. That keeps the expected
  // calls the same even in the case with a concurrency of 4.
  const std::string chain = Release("a") + Release("b", "  needs: [a]\n") + Release("c", "  needs: [a]\n");
  struct Case {
    const char* name;
    std::function<errors::Result<void>(Engine&)> run;
    std::string stopAt;  // a log message; empty: before the engine begins
    std::vector<std::string> wantCalls;
    std::string want;
    // Runs a complete sync beforehand, so that destroy has releases to remove.
    bool installedFirst = false;
  };
  // A stop that arrives while a step is being logged still lets that step's helm run go ahead,
  // which is why "Adding repo" leaves a repo call behind. In the destroy case b goes first, since
  // a has to wait for its dependents and b precedes c in the document; that leaves a and c to be
  // named.
  const std::vector<Case> cases = {
      {"sync, at the first release", [](Engine& e) { return e.Sync(SyncOptions{.concurrency = 4}); },
       "Upgrading release", {"version", "repo", "upgrade"},
       "releases not upgraded: \"ns/b\", \"ns/c\": context canceled"},
      {"sync, at the repository", [](Engine& e) { return e.Sync(SyncOptions{}); }, "Adding repo",
       {"version", "repo"}, "releases not upgraded: \"ns/a\", \"ns/b\", \"ns/c\": context canceled"},
      {"sync, before it begins", [](Engine& e) { return e.Sync(SyncOptions{}); }, "", {},
       "releases not upgraded: \"ns/a\", \"ns/b\", \"ns/c\": context canceled"},
      {"destroy, at the first release",
       [](Engine& e) { return e.Destroy(DestroyOptions{.concurrency = 1, .skipCharts = true}); }, "Deleting release",
       {"uninstall"}, "releases not deleted: \"ns/a\", \"ns/c\": context canceled", true},
      {"template, before it begins", [](Engine& e) { return e.Template(TemplateOptions{}); }, "", {},
       "releases not rendered: \"ns/a\", \"ns/b\", \"ns/c\": context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + chain);
    if (c.installedFirst) {
      ASSERT_TRUE(Engine(Options(file)).Sync(SyncOptions{}).has_value()) << logs_;
    }
    // Drops the calls of the previous case and of the preparing sync, so that wantCalls describes
    // the run under test alone.
    fs::remove(dir_ / "helm.log");
    // A new source for each case, as a stop once requested can't be taken back.
    std::stop_source stop;
    if (c.stopAt.empty()) stop.request_stop();
    GlobalOptions options = Options(file);
    options.stop = stop.get_token();
    // Replaces the logger from Options() with one that requests the stop from inside the engine's
    // own log call, which ties it to an exact step without any timing. It holds references to stop
    // and c, so the engine must not be used beyond this iteration.
    options.logger = std::make_shared<Logger>([&](std::string_view line) {
      logs_.append(line);
      if (!c.stopAt.empty() && json::parse(line)["msg"] == c.stopAt) stop.request_stop();
    });
    Engine engine(options);
    auto r = c.run(engine);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    // Callers recognise a cancellation through Is, not by its wording, so the cause has to survive
    // inside the longer message.
    EXPECT_TRUE(r.error().Is(context::Canceled()));
    std::vector<std::string> commands;
    for (const json& call : Calls()) {
      commands.push_back(call["args"][0]);
      EXPECT_EQ(call["exit"], 0) << "the run under way did not finish: " << call["args"];
    }
    EXPECT_EQ(commands, c.wantCalls);
  }
}

// Looks for a flag that comes from ApplyOptions, which shows that the options are handed on to the
// upgrade and not just that an upgrade takes place.
TEST_F(EngineTest, ApplyBehavesAsSync) {
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a"));
  ASSERT_TRUE(Engine(Options(file)).Apply(ApplyOptions{.noHooks = true}).has_value()) << logs_;
  EXPECT_THAT(Args(Calls("upgrade").at(0)), ::testing::Contains("--no-hooks"));
}

TEST_F(EngineTest, DestroyRemovesDependentsFirst) {
  std::string file = Write("m.yaml", std::string(kRepo) +
                                         "helmDefaults:\n  deleteTimeout: 120\n"
                                         "releases:\n" +
                                         Release("a") + Release("b", "  needs: [a]\n") + Release("c", "  needs: [b]\n") +
                                         Release("never-installed"));
  ASSERT_TRUE(Engine(Options(file)).Sync(SyncOptions{}).has_value()) << logs_;
  // The fake helm keeps a file per release, named after its namespace and name. Deleting this one
  // makes the release unknown to it; destroy still tries the uninstall, logs that the release is
  // not installed and succeeds.
  fs::remove(dir_ / "state" / "release_ns_never-installed.json");
  fs::remove(dir_ / "helm.log");

  DestroyOptions options;
  options.skipCharts = true;
  options.deleteWait = true;
  ASSERT_TRUE(Engine(Options(file)).Destroy(options).has_value()) << logs_;
  std::vector<std::string> order = ReleaseOrder("uninstall");
  // Gives the position in the starting order, or the list's size when the release is missing; the
  // size check that follows makes sure all four were run.
  auto pos = [&](const std::string& r) { return std::find(order.begin(), order.end(), r) - order.begin(); };
  ASSERT_EQ(order.size(), 4u);
  EXPECT_LT(pos("c"), pos("b"));
  EXPECT_LT(pos("b"), pos("a"));
  for (const json& c : Calls("uninstall")) {
    if (ReleaseOf(c) != "c") continue;
    // The timeout comes from deleteTimeout in helmDefaults and accompanies --wait, which
    // DestroyOptions asked for.
    EXPECT_EQ(Args(c), (std::vector<std::string>{"uninstall", "c", "--namespace=ns", "--wait", "--timeout=120s"}));
  }
  // Nothing but uninstalls: no version query, no repositories.
  EXPECT_EQ(Calls().size(), 4u);
  EXPECT_THAT(logs_, HasSubstr("\"msg\":\"Release is not installed\""));
}

// The first sync installs the release so that its state file exists and the second has something
// to remove. Neither the document nor the options ask for a wait, hence no --wait.
TEST_F(EngineTest, InstalledFalseUninstallsOnSync) {
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a"));
  ASSERT_TRUE(Engine(Options(file)).Sync(SyncOptions{}).has_value());
  Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a", "  installed: false\n"));
  ASSERT_TRUE(Engine(Options(file)).Sync(SyncOptions{}).has_value()) << logs_;
  EXPECT_EQ(Args(Calls("uninstall").at(0)), (std::vector<std::string>{"uninstall", "a", "--namespace=ns"}));
  EXPECT_FALSE(fs::exists(dir_ / "state" / "release_ns_a.json"));

}

// The document's deleteWait holds for these deletions as it does for
// destroy, and a sync asked to wait waits for its deletions too.
TEST_F(EngineTest, InstalledFalseHonoursTheDeleteWait) {
  struct Case {
    std::string defaults;
    bool wait;
    std::vector<std::string> want;
  };
  // Either source is enough to cause --wait: the last case has "deleteWait: false" in the document
  // and waits all the same because the sync asks for it. --timeout appears when a deleteTimeout is
  // given, so that case has none.
  const Case cases[] = {
      {"", false, {"uninstall", "a", "--namespace=ns"}},
      {"  deleteWait: true\n  deleteTimeout: 90\n", false,
       {"uninstall", "a", "--namespace=ns", "--wait", "--timeout=90s"}},
      {"  deleteTimeout: 90\n", true, {"uninstall", "a", "--namespace=ns", "--wait", "--timeout=90s"}},
      {"  deleteWait: false\n", true, {"uninstall", "a", "--namespace=ns", "--wait"}},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "helm.log");
    // "timeout: 5" is there in every case and must never appear in an uninstall, as it applies to
    // upgrades. It also keeps helmDefaults a mapping when the case adds nothing.
    std::string file = Write("m.yaml", std::string(kRepo) + "helmDefaults:\n" + c.defaults + "  timeout: 5\nreleases:\n" +
                                           Release("a", "  installed: false\n"));
    SyncOptions options;
    options.wait = c.wait;
    // Nothing was installed before, so the uninstall meets an unknown release each time and the
    // sync must still succeed.
    ASSERT_TRUE(Engine(Options(file)).Sync(options).has_value()) << logs_;
    ASSERT_EQ(Calls("uninstall").size(), 1u) << c.defaults;
    EXPECT_EQ(Args(Calls("uninstall")[0]), c.want) << c.defaults << " wait " << c.wait;
  }
}

TEST_F(EngineTest, LogsOneJsonObjectPerLine) {
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a"));
  ASSERT_TRUE(Engine(Options(file)).Sync(SyncOptions{}).has_value());
  std::istringstream lines(logs_);
  std::vector<json> records;
  // Parsing throws on a line that is not JSON, which fails the test, so this loop already checks
  // the format of every record.
  for (std::string line; std::getline(lines, line);) records.push_back(json::parse(line));
  ASSERT_FALSE(records.empty());
  bool upgraded = false;
  for (const json& r : records) {
    EXPECT_TRUE(r.contains("level") && r.contains("msg")) << r.dump();
    EXPECT_FALSE(r.contains("time") || r.contains("ts")) << r.dump();
    if (r["msg"] == "Release upgraded") {
      upgraded = true;
      EXPECT_EQ(r["level"], "info");
      EXPECT_EQ(r["release"], "a");
      EXPECT_TRUE(r["duration"].is_number_float());
    }
  }
  EXPECT_TRUE(upgraded) << logs_;
  // Helm's own output went to the output sink.
  EXPECT_THAT(out_, HasSubstr("Release \"a\" has been upgraded."));
}

TEST_F(EngineTest, QuietKeepsHelmOutputBack) {
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a"));
  GlobalOptions global = Options(file);
  global.quiet = true;
  ASSERT_TRUE(Engine(global).Sync(SyncOptions{}).has_value());
  // The same sync without quiet leaves helm's upgrade message in out_, as the test above shows.
  EXPECT_EQ(out_, "");
}

TEST_F(EngineTest, TemplateRendersEveryReleaseInOrder) {
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("b", "  needs: [a]\n") +
                                         Release("a", "  version: 1.2.3\n"));
  ASSERT_TRUE(Engine(Options(file)).Template(TemplateOptions{}).has_value()) << logs_;
  // b needs a and is rendered first nevertheless: rendering follows the document and ignores
  // needs. If b were missing, find would return npos, the largest value, and the check would fail;
  // the version checked next belongs to a and shows that a was rendered too.
  EXPECT_LT(out_.find("name: b"), out_.find("name: a"));
  EXPECT_THAT(out_, HasSubstr("version: \"1.2.3\""));
  EXPECT_TRUE(Calls("upgrade").empty());
}

TEST_F(EngineTest, DiffNeedsThePlugin) {
  std::string file = Write("m.yaml", std::string(kRepo) + "releases:\n" + Release("a"));
  auto missing = Engine(Options(file)).Diff(DiffOptions{});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "the helm-diff plugin is not installed: diff needs it (install it with \"helm plugin install\")");

  ::setenv("FAKE_HELM_PLUGINS", "diff=3.9.0", 1);
  ASSERT_TRUE(Engine(Options(file)).Diff(DiffOptions{}).has_value()) << logs_;
  // The fake plugin prints its arguments, so the output shows the command line it was given.
  // --allow-unreleased lets helm-diff handle a release that is not installed yet.
  EXPECT_THAT(out_, HasSubstr("fake diff: upgrade a stable/a --allow-unreleased --namespace=ns"));
}

TEST_F(EngineTest, InitChecksHelmAndReportsPlugins) {
  ::setenv("FAKE_HELM_PLUGINS", "secrets=4.6.0", 1);
  // The document's path is empty: Init looks only at helm and its plugins and loads nothing. A
  // missing diff plugin is logged as a warning and doesn't make it fail.
  ASSERT_TRUE(Engine(Options("")).Init(InitOptions{}).has_value()) << logs_;
  EXPECT_THAT(logs_, HasSubstr("\"msg\":\"Helm plugin is installed\",\"plugin\":\"secrets\""));
  EXPECT_THAT(logs_, HasSubstr("{\"level\":\"warn\",\"msg\":\"Helm plugin is not installed; diff needs it\""));
  EXPECT_TRUE(Calls("upgrade").empty());

  ::setenv("FAKE_HELM_VERSION", "v3.12.3+g3a31588", 1);
  auto old = Engine(Options("")).Init(InitOptions{});
  ASSERT_FALSE(old.has_value());
  // 3.12.3 is below 3.13.0 because the minor version decides, 12 against 13, whatever the patch
  // number. The leading "v" and the build suffix don't hinder the comparison, and the message
  // repeats the version as helm gave it.
  EXPECT_EQ(old.error().Text(), "helm v3.12.3+g3a31588 is too old: version 3.13.0 or later is required");

  GlobalOptions none = Options("");
  none.helmBinary = "zelctl-test-no-helm";
  auto missing = Engine(none).Init(InitOptions{});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "helm is not available: exec: \"zelctl-test-no-helm\": executable file not found in $PATH");
}

}  // namespace
}  // namespace zelctl::platform::helmfile
