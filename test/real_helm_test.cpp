// Runs the real helm program, when one is installed, to check that the engine
// and helm agree: a local chart renders through `tool template`, and every
// argument vector the engine gives helm gets past helm's own flag parser.
// Nothing here reaches a network or a cluster: the kubeconfig points at a
// closed local port and helm's homes are temporary directories.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process/process.hpp"
#include "test/harness.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const fs::path kChart = fs::path(ZEL_TEST_DIR) / "testdata" / "real-helm" / "chart";
const std::string kOwnerLabel = "zelkor.io/manifest-generator=zelctl";

// The first helm on PATH that is not the fake one; empty when there is none.
fs::path findRealHelm() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::error_code ec;
  const fs::path fake = fs::weakly_canonical(FAKE_HELM_DIR, ec);
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    if (fs::weakly_canonical(dir, ec) == fake) continue;
    fs::path candidate = fs::path(dir) / "helm";
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// A working directory with helm's homes, a kubeconfig whose only cluster is a
// closed port on this machine, and a values file of our own.
class RealHelmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    helm_ = findRealHelm();
    if (helm_.empty()) GTEST_SKIP() << "no real helm on PATH";
    ASSERT_TRUE(fs::is_regular_file(kChart / "Chart.yaml")) << kChart;
    for (const char* d : {"home", "cache", "config", "data", "tmp", "state"}) fs::create_directories(dir_.path() / d);
    kubeconfig_ = dir_.Write("kubeconfig",
                             "apiVersion: v1\n"
                             "kind: Config\n"
                             "clusters:\n"
                             "- name: closed\n"
                             "  cluster:\n"
                             "    server: https://127.0.0.1:1\n"
                             "contexts:\n"
                             "- name: closed-context\n"
                             "  context:\n"
                             "    cluster: closed\n"
                             "    user: nobody\n"
                             "current-context: closed-context\n"
                             "users:\n"
                             "- name: nobody\n"
                             "  user:\n"
                             "    token: not-a-secret\n");
  }

  // What keeps helm (real or fake) at home: no cluster, no user settings.
  std::map<std::string, std::string> helmEnv(const std::string& path) const {
    const fs::path& d = dir_.path();
    return {{"PATH", path},
            {"HOME", (d / "home").string()},
            {"TMPDIR", (d / "tmp").string()},
            {"KUBECONFIG", kubeconfig_.string()},
            {"HELM_CACHE_HOME", (d / "cache").string()},
            {"HELM_CONFIG_HOME", (d / "config").string()},
            {"HELM_DATA_HOME", (d / "data").string()}};
  }

  Outcome zelctl(std::vector<std::string> args, std::map<std::string, std::string> env) {
    Outcome o = RunZelctl(Invocation{std::move(args), std::move(env), dir_.path().string(), {}});
    for (const auto& e : fs::directory_iterator(dir_.path() / "tmp")) {
      ADD_FAILURE() << "left behind: " << e.path();
    }
    return o;
  }

  // Runs the real helm in the working directory, killed after a few seconds
  // so that a helm that does try to reach somewhere cannot hang the suite.
  Outcome realHelm(const std::vector<std::string>& args) const {
    process::Command cmd;
    cmd.program = "timeout";
    cmd.args = {"-s", "KILL", "15", helm_.string()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.inherit_env = false;
    cmd.env = helmEnv("/usr/bin:/bin");
    cmd.dir = dir_.path().string();
    return RunCommand(std::move(cmd));
  }

  // Every argument vector the fake helm was given, in order.
  std::vector<std::vector<std::string>> recordedCalls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_.path() / "calls.jsonl");
    for (std::string line; std::getline(in, line);) {
      out.push_back(nlohmann::json::parse(line)["args"].get<std::vector<std::string>>());
    }
    return out;
  }

  TempDir dir_;
  fs::path helm_;
  fs::path kubeconfig_;
};

TEST_F(RealHelmTest, ToolTemplateRendersALocalChartWithItsValues) {
  dir_.Write("doc.yaml",
             "releases:\n"
             "- name: hello\n"
             "  namespace: demo\n"
             "  chart: " + kChart.string() + "\n"
             "  values:\n"
             "  - greeting: hello from inline values\n"
             "  set:\n"
             "  - name: count\n"
             "    value: 7\n"
             "  - name: note\n"
             "    value: a,b\n"
             "  - name: path\n"
             "    value: 'C:\\dir'\n"
             "  - name: brace\n"
             "    value: '{x}'\n"
             "  - name: flag\n"
             "    value: 'false'\n");
  Outcome o = zelctl({"c", "k", "m", "tool", "template", "--file", "doc.yaml"},
                     helmEnv(helm_.parent_path().string() + ":/usr/bin:/bin"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("  name: hello-greeting\n"));
  EXPECT_THAT(o.out, HasSubstr("  greeting: \"hello from inline values\"\n"));
  // A number given with --set stays a number; texts arrive as written,
  // commas, backslashes and a leading brace included.
  EXPECT_THAT(o.out, HasSubstr("  count: \"7\"\n  countKind: \"int64\"\n"));
  EXPECT_THAT(o.out, HasSubstr("  note: \"a,b\"\n"));
  EXPECT_THAT(o.out, HasSubstr(R"(  path: "C:\\dir")" "\n"));
  EXPECT_THAT(o.out, HasSubstr("  brace: \"{x}\"\n"));
  // Manifests quote the booleans they set ('false'); the chart gets a boolean.
  EXPECT_THAT(o.out, HasSubstr("  flag: \"false\"\n  flagKind: \"bool\"\n"));
}

TEST_F(RealHelmTest, EveryArgumentVectorOfTheEngineParses) {
  dir_.Write("user-values.yaml", "greeting: from a user file\n");
  dir_.Write("doc.yaml",
             "helmDefaults:\n"
             "  verify: true\n"
             "  wait: true\n"
             "  waitForJobs: true\n"
             "  timeout: 120\n"
             "  force: true\n"
             "  atomic: true\n"
             "  cleanupOnFail: true\n"
             "  deleteWait: true\n"
             "  deleteTimeout: 60\n"
             "releases:\n"
             "- name: everything\n"
             "  namespace: flags\n"
             "  chart: " + kChart.string() + "\n"
             "  version: 0.1.0\n"
             "  values:\n"
             "  - greeting: inline\n"
             "  - user-values.yaml\n"
             "  set:\n"
             "  - name: count\n"
             "    value: 3\n"
             "  - name: note\n"
             "    value: a,b\n"
             "- name: retired\n"
             "  namespace: flags\n"
             "  chart: " + kChart.string() + "\n"
             "  installed: false\n");
  std::map<std::string, std::string> env = helmEnv(std::string(FAKE_HELM_DIR) + ":/usr/bin:/bin");
  env["FAKE_HELM_VERSION"] = "v4";
  env["FAKE_HELM_STATE"] = (dir_.path() / "state").string();
  env["FAKE_HELM_LOG"] = (dir_.path() / "calls.jsonl").string();
  const std::vector<std::string> kube = {"--kubeconfig", kubeconfig_.string(), "--kube-context", "closed-context"};

  std::vector<std::string> sync = {"c", "k", "m", "tool", "sync", "--file", "doc.yaml", "--no-hooks",
                                   "--sync-args", "--labels=" + kOwnerLabel};
  sync.insert(sync.end(), kube.begin(), kube.end());
  Outcome synced = zelctl(sync, env);
  ASSERT_EQ(synced.status, 0) << synced.err;

  std::vector<std::string> destroy = {"c", "k", "m", "tool", "destroy", "--file", "doc.yaml",
                                      "--deleteWait", "--deleteTimeout", "60", "--cascade", "foreground"};
  destroy.insert(destroy.end(), kube.begin(), kube.end());
  Outcome destroyed = zelctl(destroy, env);
  ASSERT_EQ(destroyed.status, 0) << destroyed.err;

  // zelctl's own listing of the releases it owns.
  Outcome deleted = zelctl({"c", "k", "delete"}, env);
  ASSERT_EQ(deleted.status, 0) << deleted.err;

  std::vector<std::vector<std::string>> calls = recordedCalls();
  std::vector<std::string> upgrade;
  for (const auto& c : calls) {
    if (!c.empty() && c[0] == "upgrade") upgrade = c;
  }
  // The document reached every option the engine can put on an upgrade.
  std::set<std::string> names;
  for (const auto& a : upgrade) names.insert(a.substr(0, a.find('=')));
  for (const char* want : {"--install", "--version", "--namespace", "--create-namespace", "--timeout",
                           "--rollback-on-failure", "--wait", "--wait-for-jobs", "--no-hooks", "--force-replace", "--verify",
                           "--cleanup-on-fail", "--values", "--set", "--labels",
                           "--kubeconfig", "--kube-context"}) {
    EXPECT_TRUE(names.contains(want)) << want << " missing from: " << joined(upgrade);
  }

  const fs::path stand_in = dir_.Write("stand-in-values.yaml", "greeting: stand-in\n");
  std::set<std::string> verbs;
  std::vector<std::string> deprecations;
  for (std::vector<std::string> args : calls) {
    if (args.empty()) continue;
    const std::string verb = args[0];
    if (verb != "upgrade" && verb != "uninstall" && verb != "list" && verb != "version") continue;
    verbs.insert(verb);
    // Generated values files are gone by now; helm gets a file of ours instead.
    for (std::string& a : args) {
      if (a.rfind("--values=", 0) == 0 && !fs::exists(dir_.path() / a.substr(9))) a = "--values=" + stand_in.string();
    }
    Outcome o = realHelm(args);
    const std::string err = lower(o.err);
    SCOPED_TRACE("helm " + joined(args) + "\nstatus " + std::to_string(o.status) + "\n" + o.err);
    for (const char* parse_error : {"unknown flag", "unknown shorthand", "flag needs an argument",
                                    "invalid argument", "accepts ", "requires ", "deprecated"}) {
      EXPECT_THAT(err, ::testing::Not(HasSubstr(parse_error)));
    }
    if (o.status != 0) {
      EXPECT_THAT(err, ::testing::AnyOf(HasSubstr("connection refused"), HasSubstr("cluster unreachable")));
    }
    if (verb == "version") {
      EXPECT_EQ(o.status, 0);
      EXPECT_THAT(o.out, MatchesRegex("v[0-9]+\\.[0-9]+\\.[0-9]+.*\n"));
    }
    std::stringstream lines(o.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("has been deprecated") != std::string::npos) deprecations.push_back(line);
    }
  }
  EXPECT_EQ(verbs, (std::set<std::string>{"list", "uninstall", "upgrade", "version"}));
  // Deprecated flags still parse; they are shown so that they get replaced.
  for (const auto& d : deprecations) std::cerr << "real helm: " << d << "\n";
}

}  // namespace
}  // namespace zelctl::test
