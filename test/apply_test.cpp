/*
 * Runs the zelctl binary end to end against a fake helm and checks the exit status, the two output
 * streams and what helm was asked to do. Evidence comes from two places: calls.jsonl, which holds
 * the arguments of helm's calls, and the fake's release store, read back by asking it for a
 * listing. Both last for a whole test, so several runs inside one test build on each other and
 * their order matters. A second, parameterised fixture starts zelctl in its own process group and
 * signals that group while helm is busy.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/harness.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The value after this key names the owner. Labels are set with a single `=`, while the listing's
// selector uses `==`.
const std::string kOwnerKey = "zelkor.io/manifest-generator";

// zelctl with the fake helm first on PATH, its own TMPDIR, release store and
// call log.
class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = FakeHelmEnvironment(dir_.path());
  }

  // Works on a copy of env_, so a failure switched on through extra does not carry over to the
  // next run. The working directory is dir_, which lets tests pass relative names such as
  // manifest.yaml.
  Outcome zelctl(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = env_;
    for (auto& [k, v] : extra) env[k] = v;
    Outcome o = RunZelctl(Invocation{std::move(args), env, dir_.path().string(), {}});
    // No run leaves its temporary documents behind, failures included.
    for (const auto& e : fs::directory_iterator(dir_.path() / "tmp")) {
      // ADD_FAILURE records and carries on, so each leftover is named and the caller still gets
      // its Outcome.
      ADD_FAILURE() << "left behind: " << e.path();
    }
    return o;
  }

  // Runs the fake helm directly, as another tool would.
  Outcome fakeHelm(std::vector<std::string> args) {
    platform::process::Command cmd;
    cmd.program = std::string(FAKE_HELM_DIR) + "/helm";
    cmd.args = std::move(args);
    // Sharing the store is what makes releases planted here visible to zelctl. The other settings
    // in env_ are not handed on.
    cmd.env = {{"FAKE_HELM_STATE", env_["FAKE_HELM_STATE"]}};
    return RunCommand(std::move(cmd));
  }

  // Plants a release that the command under test did not install; empty labels means no --labels
  // argument at all. ASSERT_EQ leaves only this helper, so after a failed install the calling test
  // still goes on.
  void installForeign(const std::string& name, const std::string& ns, const std::string& labels) {
    std::vector<std::string> args{"upgrade", "--install", name, "./chart", "--namespace=" + ns};
    if (!labels.empty()) args.push_back("--labels=" + labels);
    Outcome o = fakeHelm(args);
    ASSERT_EQ(o.status, 0) << o.err;
  }

  // Reads the log from its start each time, so the result covers all runs of the test so far, in
  // call order. A log that does not exist gives an empty list, which is how tests show that a verb
  // was not used.
  std::vector<std::vector<std::string>> calls(const std::string& verb) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_.path() / "calls.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto args = nlohmann::json::parse(line)["args"].get<std::vector<std::string>>();
      if (!args.empty() && args[0] == verb) out.push_back(args);
    }
    return out;
  }

  // name/namespace of every release the fake helm holds.
  std::vector<std::string> installed() {
    Outcome listing = fakeHelm({"list", "--all-namespaces", "-o", "json"});
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that yields a
    // value.
    EXPECT_EQ(listing.status, 0) << listing.err;
    std::vector<std::string> names;
    for (auto& r : nlohmann::json::parse(listing.out)) {
      names.push_back(r["name"].get<std::string>() + "/" + r["namespace"].get<std::string>());
    }
    // Sorting the joined text gives the expectations a fixed order. It also puts
    // "cert-manager-approver-policy/zelkor" before "cert-manager/zelkor", since '-' sorts before
    // '/'.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  // The base for each run; settings for a single run go into copies of it.
  std::map<std::string, std::string> env_;
};

TEST_F(ApplyTest, ApplyLabelsListsAndRemovesOnlyOwnOrphans) {
  Outcome first = zelctl({"c", "k", "apply", "--cert-manager"});
  ASSERT_EQ(first.status, 0) << first.err;
  // The escape codes are part of the match: the key is dimmed, and the value 1 follows the reset.
  EXPECT_THAT(first.err, HasSubstr("Applying releases \x1b[2mcount=\x1b[0m1\n"));
  EXPECT_THAT(first.err, HasSubstr("No orphan releases to uninstall\n"));
  ASSERT_EQ(calls("upgrade").size(), 1u);
  EXPECT_THAT(calls("upgrade")[0], Contains("--labels=" + kOwnerKey + "=zelctl"));
  // This selector keeps other owners' releases out of the search for orphans. Without it, the
  // releases planted below could be taken for zelctl's own.
  EXPECT_THAT(calls("list")[0], ElementsAre("list", "--all-namespaces", "-o", "json",
                                            "--selector=" + kOwnerKey + "==zelctl"));

  installForeign("cert-manager", "elsewhere", kOwnerKey + "=zelctl");  // same name, other namespace
  // Same key but another owner's value, so it has to survive each later run, the delete included.
  installForeign("agent", "zelkor", kOwnerKey + "=zelctl-installation-connect");
  installForeign("unlabelled", "zelkor", "");

  Outcome second = zelctl({"c", "k", "apply", "--trust-manager", "--approver-policy"});
  ASSERT_EQ(second.status, 0) << second.err;
  // cert-manager in zelkor is still wanted (a dependency); the one elsewhere is an orphan.
  EXPECT_THAT(calls("uninstall"),
              ElementsAre(ElementsAre("uninstall", "cert-manager", "--namespace=elsewhere", "--wait")));
  EXPECT_THAT(installed(), ElementsAre("agent/zelkor", "cert-manager-approver-policy/zelkor", "cert-manager/zelkor",
                                       "trust-manager/zelkor", "unlabelled/zelkor"));

  // Only cert-manager is wanted now. Of zelctl's own three releases, trust-manager and
  // cert-manager-approver-policy become orphans, hence count 2; agent and unlabelled are not
  // counted.
  Outcome third = zelctl({"c", "k", "apply", "--cert-manager"});
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_THAT(third.err, HasSubstr("Uninstalling orphan releases \x1b[2mcount=\x1b[0m2\n"));
  EXPECT_THAT(installed(), ElementsAre("agent/zelkor", "cert-manager/zelkor", "unlabelled/zelkor"));

  // delete behaves like an apply that wants nothing: it reports no releases to apply, and the
  // remaining cert-manager becomes an orphan.
  Outcome removed = zelctl({"c", "k", "delete"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_THAT(removed.err, HasSubstr("No releases to apply\n"));
  EXPECT_THAT(installed(), ElementsAre("agent/zelkor", "unlabelled/zelkor"));
}

// Standard output is for results: apply, delete, tool sync and tool destroy
// print none, helm's messages included; tool template prints the manifests.
TEST_F(ApplyTest, OnlyTemplatePrintsOnStandardOutput) {
  Outcome manifest = zelctl({"c", "k", "m", "generate", "--cert-manager"});
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  dir_.Write("manifest.yaml", manifest.out);
  struct Case {
    std::vector<std::string> args;
    std::string helmSays;
  };
  // The order matters, as the cases share one store: apply meets an empty one and so reports that
  // the release does not exist, delete removes what apply installed, and destroy removes what sync
  // installed.
  const Case cases[] = {
      {{"c", "k", "apply", "--cert-manager"}, "Release \"cert-manager\" does not exist. Installing it now.\n"},
      {{"c", "k", "delete"}, "release \"cert-manager\" uninstalled\n"},
      {{"c", "k", "m", "tool", "sync", "--file", "manifest.yaml"}, "Release \"cert-manager\" has been upgraded."},
      {{"c", "k", "m", "tool", "destroy", "--file", "manifest.yaml"}, "release \"cert-manager\" uninstalled\n"},
  };
  for (const Case& c : cases) {
    Outcome o = zelctl(c.args);
    ASSERT_EQ(o.status, 0) << c.args[2] << ": " << o.err;
    EXPECT_EQ(o.out, "") << c.args[2];
    EXPECT_THAT(o.err, HasSubstr(c.helmSays)) << c.args[2];
  }
  Outcome rendered = zelctl({"c", "k", "m", "tool", "template", "--file", "manifest.yaml"});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_THAT(rendered.out, HasSubstr("# Source: cert-manager/templates/configmap.yaml"));
  EXPECT_THAT(rendered.err, Not(HasSubstr("# Source:")));
}

TEST_F(ApplyTest, ApplyWithoutComponentsPrintsHelpAndTouchesNothing) {
  Outcome o = zelctl({"c", "k", "apply"});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.out, HasSubstr("Apply the specified Zelkor components into a Kubernetes cluster."));
  EXPECT_THAT(o.err, HasSubstr("no components requested for installation manifest"));
  // A missing log rules out calls of every verb, where an empty calls("upgrade") would speak for
  // one only.
  EXPECT_FALSE(fs::exists(dir_.path() / "calls.jsonl"));
}

TEST_F(ApplyTest, HelmErrorIsShortenedToItsOwnLines) {
  // The message has three lines. The first follows the ERR tag; the other two keep their tab and
  // gain two spaces of indent.
  Outcome o = zelctl({"c", "k", "apply", "--cert-manager"},
                     {{"FAKE_HELM_FAIL_RELEASE", "cert-manager"},
                      {"FAKE_HELM_FAIL_STDERR", "Error: UPGRADE FAILED: 2 errors occurred:\n\t* one\n\t* two\n"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("ERR\x1b[0m Error: UPGRADE FAILED: 2 errors occurred:\n  \t* one\n  \t* two\n"));
  // The upgrade comes before the listing of orphans, so a failed install ends the run before
  // anything could be uninstalled.
  EXPECT_THAT(calls("list"), IsEmpty());
}

TEST_F(ApplyTest, InterruptedHelmIsReportedAsSuch) {
  Outcome o = zelctl({"c", "k", "apply", "--cert-manager"}, {{"FAKE_HELM_SIGINT_RELEASE", "cert-manager"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("ERR\x1b[0m interrupted due to previous errors\n"));
}

// helm starts with the signals as zelctl started with them: what the caller
// asked zelctl to ignore (nohup's SIGHUP; the SIGINT and SIGQUIT of a
// script's background job) stays ignored, so that helm finishes its upgrade
// when that signal reaches the whole group, as it would under nohup by
// hand; what zelctl changed for itself (signals blocked, SIGPIPE ignored)
// is back at the default. A signal not ignored at start still ends the
// command, helm included.
struct SignalCase {
  // Also becomes the suffix of the test's name, so it must be unique and made of characters
  // GoogleTest accepts there.
  const char* name;
  int ignored;  // at zelctl's start, or 0
  int sent;     // to the whole group while helm upgrades, or 0
  // zelctl's expected exit status. 0 also selects the checks that helm finished its upgrade,
  // anything else the checks that it died.
  int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in SignalCase's namespace.
// Without it, failures would print the struct's raw bytes.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// ApplyTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class HelmSignalsTest : public ApplyTest, public ::testing::WithParamInterface<SignalCase> {
 protected:
  // The group of the helm whose command is verb, once it has started.
  pid_t groupOfHelm(const fs::path& started, const std::string& verb) {
    // Up to 1000 rounds with 10 ms pauses, about ten seconds in all. The file is reopened each
    // round because it may not exist yet, and verb is compared because other helm commands may be
    // recorded first.
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(started);
      for (std::string pid, command; in >> pid >> command;) {
        if (command == verb) return ::getpgid(std::stoi(pid));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
};

TEST_P(HelmSignalsTest, HelmStartsWithTheSignalsZelctlStartedWith) {
  const SignalCase& c = GetParam();
  const fs::path started = dir_.path() / "started";
  Invocation inv{{"c", "k", "apply", "--cert-manager"}, env_, dir_.path().string(), {}};
  // Keeps the upgrade running long enough for the polling below to find it and for the signal to
  // arrive midway.
  inv.env["FAKE_HELM_DELAY_MS"] = "1500";
  inv.env["FAKE_HELM_STARTED"] = started.string();
  // A session and process group of its own, as a terminal's job has, and
  // every signal at its default but the one ignored.
  inv.through = {"setsid", "env", "--default-signal"};
  // sigabbrev_np gives the name without its prefix, so SIGHUP becomes "--ignore-signal=HUP".
  if (c.ignored != 0) inv.through.push_back(std::string("--ignore-signal=") + sigabbrev_np(c.ignored));
  // The join below has no time limit of its own, so this is what ends a run that hangs.
  inv.kill_after = std::chrono::seconds(60);
  Outcome o;
  // RunZelctl blocks until zelctl ends, so it gets its own thread and leaves this one free to send
  // the signal. o belongs to that thread until the join.
  std::thread run([&] { o = RunZelctl(inv); });
  if (c.sent != 0) {
    const pid_t group = groupOfHelm(started, "upgrade");
    // These must stay EXPECT: an ASSERT would return while the thread is still joinable, and its
    // destructor would then terminate the whole test program.
    EXPECT_GT(group, 0);
    EXPECT_NE(group, ::getpgrp());
    // A negative pid addresses a whole group. The guard matters because a group of -1, from a
    // timeout, would signal process 1, and the test's own group would take down the test runner.
    if (group > 0 && group != ::getpgrp()) ::kill(-group, c.sent);
  }
  run.join();
  EXPECT_EQ(o.status, c.status) << o.err;

  // Signal n is bit n-1 of the mask: SIGHUP (1) gives 0x1, SIGINT (2) gives 0x2 and SIGQUIT (3)
  // gives 0x4. 0 stands for no signal and gives an empty mask.
  auto bit = [](int sig) { return sig == 0 ? std::uint64_t{0} : std::uint64_t{1} << (sig - 1); };
  // The C library sets the signals it keeps for itself (32, 33) as it likes.
  auto ours = [](const nlohmann::json& hex) {
    // 0x180000000 has bits 31 and 32 set, which are signals 32 and 33.
    return std::stoull(hex.get<std::string>(), nullptr, 16) & ~std::uint64_t{0x180000000};
  };
  std::ifstream log(dir_.path() / "calls.jsonl");
  int upgrades = 0;
  for (std::string line; std::getline(log, line);) {
    SCOPED_TRACE(line);
    const auto call = nlohmann::json::parse(line);
    // Checked for each logged helm call, not just the upgrade. Equality also catches extras: a
    // SIGPIPE left ignored would add 0x1000 and fail.
    EXPECT_EQ(ours(call["sigign"]), bit(c.ignored));
    EXPECT_EQ(ours(call["sigblk"]), 0u);
    if (call["args"][0] == "upgrade") {
      ++upgrades;
      EXPECT_EQ(call["exit"], 0);
    }
  }
  if (c.status == 0) {
    EXPECT_EQ(upgrades, 1);
    EXPECT_THAT(installed(), ElementsAre("cert-manager/zelkor"));
  } else {
    EXPECT_EQ(upgrades, 0) << "helm died of the signal before it logged its call";
    EXPECT_THAT(o.err, HasSubstr("ERROR:\n  signal: hangup\n"));
  }
}

// PlainHangUp is the counterpart of NohupHangUp: the same signal without the ignore ends helm,
// which shows that the signal really reaches it.
INSTANTIATE_TEST_SUITE_P(Starts, HelmSignalsTest,
                         ::testing::Values(SignalCase{"Plain", 0, 0, 0}, SignalCase{"NohupHangUp", SIGHUP, SIGHUP, 0},
                                           SignalCase{"BackgroundInterrupt", SIGINT, SIGINT, 0},
                                           SignalCase{"BackgroundQuit", SIGQUIT, SIGQUIT, 0},
                                           SignalCase{"PlainHangUp", 0, SIGHUP, 1}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) { return param.param.name; });

TEST_F(ApplyTest, EngineInfoShowsOnlyAtDebugOneStepBelowInfo) {
  Outcome quiet = zelctl({"c", "k", "apply", "--cert-manager"});
  ASSERT_EQ(quiet.status, 0);
  EXPECT_THAT(quiet.err, Not(HasSubstr("DBG")));
  Outcome verbose = zelctl({"c", "k", "apply", "--cert-manager", "--log-level", "debug"});
  ASSERT_EQ(verbose.status, 0);
  // Debug and info lie four steps apart, so three above debug is one below info.
  EXPECT_THAT(verbose.err, HasSubstr("DBG+3 "));
}

TEST_F(ApplyTest, FailuresOfHelmItself) {
  // delete suits these cases because it has nothing to install, so the listing is where each
  // failure shows. The first case replaces PATH and thereby drops the fake's directory; it relies
  // on the host having no helm in /usr/bin or /bin. In `{not json` the 'o' is the third character,
  // hence column 3.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* want;
  } cases[] = {
      {"helm missing", {{"PATH", "/usr/bin:/bin"}}, "exec: \"helm\": executable file not found in $PATH"},
      {"invalid listing", {{"FAKE_HELM_LIST_OUTPUT", "{not json"}},
       "ERR\x1b[0m invalid character 'o' at line 1, column 3\n"},
      {"listing fails", {{"FAKE_HELM_FAIL_COMMAND", "list"}}, "exit status 1"},
  };
  for (const Case& c : cases) {
    Outcome o = zelctl({"c", "k", "delete"}, c.env);
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_THAT(o.err, HasSubstr(c.want)) << c.name;
  }
}

// The manifest leaves out the empty set value; helm still gets it, as the
// empty text and not as null (which would drop the chart's own value).
TEST_F(ApplyTest, EmptySetValueReachesHelmAsTheEmptyText) {
  Outcome o = zelctl({"c", "k", "apply", "--cert-manager", "--namespace", ""});
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(calls("upgrade").size(), 1u);
  // Contains compares whole arguments, so the text must end right after the `=`; a `null` there
  // would not match.
  EXPECT_THAT(calls("upgrade")[0], Contains("--set=global.leaderElection.namespace="));
}

TEST_F(ApplyTest, InvalidValuesFileStopsBeforeHelmInstalls) {
  // No test step writes missing.yaml, so the name resolves to nothing in the working directory.
  Outcome o = zelctl({"c", "k", "apply", "--cert-manager", "--cert-manager-values-files", "missing.yaml"});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("missing.yaml"));
  EXPECT_THAT(calls("upgrade"), IsEmpty());
}

TEST_F(ApplyTest, EmptyKubeconfigFlagsAreAsIfNotGiven) {
  // Covers both spellings of an empty flag, `--flag=` and a separate empty argument. The exact
  // list below would fail on a stray `--kubeconfig=`.
  Outcome o = zelctl({"c", "k", "delete", "--kubeconfig=", "--kube-context", ""});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(calls("list"), ElementsAre(ElementsAre("list", "--all-namespaces", "-o", "json",
                                                     "--selector=" + kOwnerKey + "==zelctl")));
  Outcome given = zelctl({"c", "k", "delete", "--kubeconfig", "/k/config", "--kube-context=kind"});
  ASSERT_EQ(given.status, 0) << given.err;
  // The log still holds the first run's listing, so the last entry is the one to look at.
  EXPECT_THAT(calls("list").back(), ElementsAre("list", "--all-namespaces", "-o", "json",
                                                "--selector=" + kOwnerKey + "==zelctl", "--kubeconfig=/k/config",
                                                "--kube-context=kind"));
}

// apply lists its kubeconfig flags first, before the generator's unsorted
// flags; delete has only these two and lists its flags by name.
TEST_F(ApplyTest, KubeconfigFlagsInHelp) {
  // Cuts out the text between the two headings and takes the first `--` word of each line, up to
  // the next space: a line for `--kubeconfig string` gives `--kubeconfig`. The newline before
  // "Flags:" keeps the search from matching inside "Global Flags:".
  auto flagNames = [](const std::string& help) {
    std::vector<std::string> names;
    std::istringstream lines(help.substr(help.find("\nFlags:\n"), help.find("\nGlobal Flags:") - help.find("\nFlags:\n")));
    for (std::string line; std::getline(lines, line);) {
      if (auto at = line.find("--"); at != std::string::npos) names.push_back(line.substr(at, line.find(' ', at) - at));
    }
    return names;
  };
  Outcome del = zelctl({"c", "k", "delete", "--help"});
  ASSERT_EQ(del.status, 0);
  EXPECT_THAT(flagNames(del.out), ElementsAre("--help", "--kube-context", "--kubeconfig"));
  EXPECT_THAT(del.out, HasSubstr("      --kubeconfig string     Path to the kubeconfig file to use for CLI requests.\n"));
  EXPECT_THAT(del.out, HasSubstr("      --kube-context string   The name of the kubeconfig context to use\n"));
  Outcome apply = zelctl({"c", "k", "apply", "--help"});
  ASSERT_EQ(apply.status, 0);
  std::vector<std::string> applyFlags = flagNames(apply.out);
  // Guards begin() + 3 below, which would run past the end of a shorter list.
  ASSERT_GE(applyFlags.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(applyFlags.begin(), applyFlags.begin() + 3),
              ElementsAre("--kubeconfig", "--kube-context", "--namespace"));
}

TEST_F(ApplyTest, ToolListsOnlyItsPublicCommandsAndReportsItsVersion) {
  Outcome help = zelctl({"c", "k", "m", "tool", "--help"});
  ASSERT_EQ(help.status, 0);
  // Starts at the heading so that names in the text above it cannot satisfy or break the checks.
  // If the heading is absent, substr throws and the test fails.
  const std::string commands = help.out.substr(help.out.find("Available Commands:"));
  for (const char* shown : {"destroy", "diff", "init", "sync", "template"}) {
    // The blanks on both sides make this match a whole command name rather than part of a longer
    // word.
    EXPECT_THAT(commands, HasSubstr("  " + std::string(shown) + " "));
  }
  for (const char* hidden : {"  apply ", "  version "}) EXPECT_THAT(commands, Not(HasSubstr(hidden)));

  // Uses `helmfile` where the help was asked of `tool`, and shows that version still runs although
  // the list leaves it out.
  Outcome version = zelctl({"c", "k", "m", "helmfile", "version"});
  ASSERT_EQ(version.status, 0);
  EXPECT_THAT(version.err, ::testing::MatchesRegex("Version of embedded Helmfile tool: .+\n"
                                                   "Helmfile info: .+\nHelmfile info: .+\n"));
}

// A round trip: what generate prints is fed unchanged to sync, so a manifest that sync could not
// read would fail here.
TEST_F(ApplyTest, ToolSyncAppliesAGeneratedManifest) {
  Outcome manifest = zelctl({"c", "k", "m", "generate", "--cert-manager"});
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  dir_.Write("manifest.yaml", manifest.out);
  Outcome sync = zelctl({"c", "k", "m", "tool", "sync", "--file", "manifest.yaml"});
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_THAT(installed(), ElementsAre("cert-manager/zelkor"));
}

}  // namespace
}  // namespace zelctl::test
