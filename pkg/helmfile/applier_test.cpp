/*
 * Runs the applier end to end against a fake helm executable put first on PATH, and checks what it
 * did from the helm calls recorded as JSON lines, the logger's text and the temporary documents
 * left behind. The fixture gives each test its own state directory, call log and TMPDIR through
 * environment variables, which are process-wide and so are reset afterwards. Tests set further
 * FAKE_HELM variables to make the fake fail, pause or print a chosen listing. Releases persist in
 * the state directory between the runs of a test, which is what lets later runs find orphans.
 */
#include "pkg/helmfile/applier.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::helmfile {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<fs::path> helmfilesIn(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("zelkor-components-")) found.push_back(e.path());
  }
  return found;
}

// Runs the applier against the fake helm with its own TMPDIR, release store
// and call log, and a logger whose output the test reads.
class ApplierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "state");
    // The fake's directory goes before the old PATH, so the default binary name "helm" resolves to
    // it. The old value is kept for TearDown.
    path_ = std::getenv("PATH");
    ::setenv("PATH", (std::string(FAKE_HELM_DIR) + ":" + path_).c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("FAKE_HELM_STATE", (root_ / "state").c_str(), 1);
    ::setenv("FAKE_HELM_LOG", (root_ / "calls.jsonl").c_str(), 1);
    logs_ = std::make_shared<platform::log::BufferWriter>();
    ctx_ = platform::log::ContextWithLogger(platform::context::Background(),
                                            platform::log::New(platform::log::NewTextHandler(logs_)));
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    // Includes variables that single tests set, so a failure asked for by one test does not reach
    // the next.
    for (const char* v : {"TMPDIR", "FAKE_HELM_STATE", "FAKE_HELM_LOG", "FAKE_HELM_FAIL_RELEASE",
                          "FAKE_HELM_FAIL_STDERR", "FAKE_HELM_LIST_OUTPUT"}) {
      ::unsetenv(v);
    }
  }

  // {"cert-manager", "zelkor"} becomes chart jetstack/cert-manager, version v1.0.0, in namespace
  // zelkor. Timeouts are left unset, so the applier's defaults apply.
  static ReleaseSet setOf(std::vector<std::pair<std::string, std::string>> releases) {
    ReleaseSet set;
    set.repositories.push_back({"jetstack", "https://charts.example.test", "", "", "", "", false});
    for (auto& [name, ns] : releases) {
      engine::Release r;
      r.chart = "jetstack/" + name;
      r.version = "v1.0.0";
      r.name = name;
      r.namespace_ = ns;
      set.releases.push_back(r);
    }
    return set;
  }

  ApplyResult apply(ReleaseSet set, std::vector<ApplyOption> options = {}) {
    std::ostringstream out;
    return ApplyZelkorComponentsFromHelmFile(ctx_, out, std::move(set), options);
  }

  // Every recorded helm call, as its argument list.
  std::vector<std::vector<std::string>> calls() {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(testutil::ReadAll(root_ / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      out.push_back(nlohmann::json::parse(line)["args"].get<std::vector<std::string>>());
    }
    return out;
  }

  // Keeps the order of the calls, so back() is the latest run of that verb. The verb is helm's
  // first argument.
  std::vector<std::vector<std::string>> callsOf(const std::string& verb) {
    std::vector<std::vector<std::string>> out;
    for (auto& c : calls()) {
      if (!c.empty() && c[0] == verb) out.push_back(c);
    }
    return out;
  }

  // Declared before root_, which is initialised from it.
  testutil::TempDir tmp_;
  const fs::path root_ = tmp_.path();
  std::string path_;
  std::shared_ptr<platform::log::BufferWriter> logs_;
  platform::context::Context ctx_;
};

TEST_F(ApplierTest, InvalidOwnerFailsBeforeAnythingRuns) {
  // A label value may have at most 63 characters and has to begin with a letter or digit; each
  // owner breaks one of these rules.
  for (const std::string& owner : {std::string(64, 'a'), std::string("-zelctl")}) {
    ApplyResult r = apply(setOf({{"cert-manager", "zelkor"}}), {Owner(owner)});
    ASSERT_FALSE(r.Status.has_value());
    EXPECT_THAT(r.Status.error().Text(), HasSubstr("owner label \"" + owner + "\" is invalid: ["));
  }
  // Neither a document nor a call log exists, so the refusal came before the first step. This is
  // checked ahead of the valid owner below, whose run does call helm to list.
  EXPECT_THAT(helmfilesIn(root_ / "tmp"), IsEmpty());
  EXPECT_FALSE(fs::exists(root_ / "calls.jsonl"));
  EXPECT_EQ(apply(setOf({}), {Owner("zelctl-installation-connect")}).Status.has_value(), true);
}

// Three runs share one release store. The third set holds cert-manager in another namespace, so
// both zelkor releases of the default owner are orphans, while agent, under its own owner, stays.
TEST_F(ApplierTest, InstallsWithOwnerLabelAndRemovesOnlyOwnOrphans) {
  ASSERT_TRUE(apply(setOf({{"cert-manager", "zelkor"}, {"trust-manager", "zelkor"}})).Status.has_value());
  // Another owner's release, and the same name in another namespace.
  ASSERT_TRUE(apply(setOf({{"agent", "zelkor"}}), {Owner("zelctl-installation-connect")}).Status.has_value());
  ASSERT_TRUE(apply(setOf({{"cert-manager", "other"}})).Status.has_value());  // removes both zelkor releases
  std::vector<std::vector<std::string>> uninstalls = callsOf("uninstall");
  ASSERT_EQ(uninstalls.size(), 2u);
  for (const auto& u : uninstalls) EXPECT_THAT(u, ::testing::Contains("--namespace=zelkor"));

  const std::string selector = "--selector=" + OwnerLabelKey() + "==zelctl";
  std::vector<std::vector<std::string>> lists = callsOf("list");
  ASSERT_FALSE(lists.empty());
  EXPECT_THAT(lists.front(), ElementsAre("list", "--all-namespaces", "-o", "json", selector));
  for (const auto& u : callsOf("upgrade")) {
    const bool connect = std::find(u.begin(), u.end(), "agent") != u.end();
    EXPECT_THAT(u, ::testing::Contains("--labels=" + OwnerLabelKey() + "=" +
                                       (connect ? "zelctl-installation-connect" : "zelctl")));
  }

  // delete: the empty set leaves the other owner's release alone.
  ApplyResult last = apply(ReleaseSet{});
  ASSERT_TRUE(last.Status.has_value());
  EXPECT_THAT(last.Releases, IsEmpty());
  // Two from the third run plus cert-manager in other; a fourth would mean that agent was removed.
  EXPECT_EQ(callsOf("uninstall").size(), 3u);
  EXPECT_THAT(logs_->String(), HasSubstr("No releases to apply"));
  EXPECT_THAT(logs_->String(), HasSubstr("Uninstalling orphan releases"));
  EXPECT_THAT(helmfilesIn(root_ / "tmp"), IsEmpty());
}

TEST_F(ApplierTest, MatchedReleasesAreReturnedAndKubeFlagsReachTheListing) {
  ASSERT_TRUE(apply(setOf({{"cert-manager", "zelkor"}}), {Kubeconfig("/k/config"), KubeContext("kind")}).Status);
  ApplyResult again = apply(setOf({{"cert-manager", "zelkor"}}), {Kubeconfig("/k/config"), KubeContext("kind")});
  ASSERT_TRUE(again.Status.has_value());
  ASSERT_EQ(again.Releases.size(), 1u);
  EXPECT_EQ(again.Releases[0].Name, "cert-manager");
  EXPECT_THAT(callsOf("list").back(), ElementsAre("list", "--all-namespaces", "-o", "json",
                                                  "--selector=" + OwnerLabelKey() + "==zelctl",
                                                  "--kubeconfig=/k/config", "--kube-context=kind"));
  EXPECT_THAT(logs_->String(), HasSubstr("No orphan releases to uninstall"));
}

// For a person at a terminal helm's messages are shown, on the writer the
// caller gives (the commands give their standard error).
TEST_F(ApplierTest, HelmOutputGoesToTheGivenWriter) {
  std::ostringstream shown;
  ASSERT_TRUE(ApplyZelkorComponentsFromHelmFile(ctx_, shown, setOf({{"cert-manager", "zelkor"}}), {IsCLI()}).Status);
  // The empty set removes the release again, so both messages land in one writer, and the quiet
  // run below is a fresh install.
  ASSERT_TRUE(ApplyZelkorComponentsFromHelmFile(ctx_, shown, ReleaseSet{}, {IsCLI()}).Status);
  EXPECT_THAT(shown.str(), HasSubstr("Release \"cert-manager\" does not exist. Installing it now.\n"));
  EXPECT_THAT(shown.str(), HasSubstr("release \"cert-manager\" uninstalled\n"));

  std::ostringstream quiet;
  ASSERT_TRUE(ApplyZelkorComponentsFromHelmFile(ctx_, quiet, setOf({{"cert-manager", "zelkor"}}), {}).Status);
  EXPECT_EQ(quiet.str(), "");
}

// The fake fails the install and prints several error lines. The engine wraps them in a longer
// report, from which ParseExitError picks the error out.
TEST_F(ApplierTest, EngineFailureIsShortenedAndDocumentRemoved) {
  ::setenv("FAKE_HELM_FAIL_RELEASE", "cert-manager", 1);
  ::setenv("FAKE_HELM_FAIL_STDERR", "Error: INSTALLATION FAILED: 2 errors occurred:\n\t* first\n\t* second\n", 1);
  ApplyResult r = apply(setOf({{"cert-manager", "zelkor"}}));
  ASSERT_FALSE(r.Status.has_value());
  // The engine indents helm's lines by two blanks; trimming takes them off the first line, while
  // the detail lines keep theirs.
  EXPECT_EQ(r.Status.error().Text(), "Error: INSTALLATION FAILED: 2 errors occurred:\n  \t* first\n  \t* second");
  // A failed apply returns before the listing, so no orphan is looked for or uninstalled.
  EXPECT_THAT(callsOf("list"), IsEmpty());
  EXPECT_THAT(helmfilesIn(root_ / "tmp"), IsEmpty());
}

// An interrupt starts no helm run: with the context cancelled the engine
// starts nothing and names what it left, and the listing is not started
// (a delete's empty set); a listing under way is killed and reads as the
// interrupt, never as "signal: killed". No document stays.
TEST_F(ApplierTest, AnInterruptStartsNoHelmRun) {
  struct Case {
    const char* name;
    ReleaseSet set;
    bool whileListing;  // cancelled once the listing waits, else before the run
    std::string want;
    std::vector<std::string> wantCalls;
  };
  const std::vector<Case> cases = {
      {"apply", setOf({{"cert-manager", "zelkor"}, {"trust-manager", "zelkor"}}), false,
       "releases not upgraded: \"zelkor/cert-manager\", \"zelkor/trust-manager\": context canceled", {}},
      {"delete", setOf({}), false, "context canceled", {}},
      {"delete, while listing", setOf({}), true, "context canceled", {"list"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no call log and no pause marker, so nothing from the case before can
    // be counted or end the wait early.
    fs::remove(root_ / "calls.jsonl");
    const fs::path paused = root_ / "paused";
    fs::remove(paused);
    if (c.whileListing) {
      ::setenv("FAKE_HELM_PAUSE", "list", 1);
      ::setenv("FAKE_HELM_PAUSED", paused.c_str(), 1);
    }
    auto [ctx, cancel] = platform::context::WithCancel(ctx_);
    // For the last case the thread polls until the marker has content, which shows that the fake's
    // listing has begun, and then cancels.
    std::thread canceller([&, cancel = cancel] {
      if (c.whileListing) {
        while (testutil::ReadAll(paused).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      cancel();
    });
    // Joined first, so the context is already cancelled when the run begins. In the other case
    // joining here would block for ever, as the listing has not started.
    if (!c.whileListing) canceller.join();
    std::ostringstream out;
    ApplyResult r = ApplyZelkorComponentsFromHelmFile(ctx, out, c.set);
    // A thread still joinable when destroyed ends the program, so it is joined before the
    // assertions, which may return early. The pause variables are cleared here for the same
    // reason, since TearDown leaves them set.
    if (canceller.joinable()) canceller.join();
    ::unsetenv("FAKE_HELM_PAUSE");
    ::unsetenv("FAKE_HELM_PAUSED");
    ASSERT_FALSE(r.Status.has_value());
    EXPECT_EQ(r.Status.error().Text(), c.want);
    EXPECT_TRUE(r.Status.error().Is(platform::context::Canceled()));
    std::vector<std::string> verbs;
    for (const auto& call : calls()) verbs.push_back(call.at(0));
    EXPECT_EQ(verbs, c.wantCalls);
    EXPECT_THAT(helmfilesIn(root_ / "tmp"), IsEmpty());
  }
}

// The time is in a form the listing decoder refuses, so the run fails after the release has been
// installed.
TEST_F(ApplierTest, InvalidListingFailsAfterApply) {
  ::setenv("FAKE_HELM_LIST_OUTPUT", R"([{"name":"x","namespace":"y","updated":"2023-03-05T14:07:09Z"}])", 1);
  ApplyResult r = apply(setOf({{"cert-manager", "zelkor"}}));
  ASSERT_FALSE(r.Status.has_value());
  // Returned as it is, without a prefix of the applier's own.
  EXPECT_EQ(r.Status.error().Text(),
            "expected a time like \"2006-01-02 15:04:05.999999999 -0700 MST\" for \"updated\", found "
            "\"2023-03-05T14:07:09Z\" at line 1, column 40");
  EXPECT_EQ(callsOf("upgrade").size(), 1u);
  EXPECT_THAT(helmfilesIn(root_ / "tmp"), IsEmpty());
}

// apply takes the set by value, so the defaults filled in by the first run do not show in set. The
// 120 below is the test's own and is kept in place of 300.
TEST_F(ApplierTest, DefaultTimeoutsFillOnlyZeroes) {
  ReleaseSet set = setOf({{"cert-manager", "zelkor"}});
  ASSERT_TRUE(apply(set).Status.has_value());
  EXPECT_THAT(callsOf("upgrade").back(), ::testing::Contains("--timeout=300s"));
  set.helmDefaults.timeout = 120;
  ASSERT_TRUE(apply(set).Status.has_value());
  EXPECT_THAT(callsOf("upgrade").back(), ::testing::Contains("--timeout=120s"));
}

TEST_F(ApplierTest, CreateHelmfileIsPrivateAndMakesRegistryConfigAbsolute) {
  ReleaseSet set = setOf({{"cert-manager", "zelkor"}});
  set.repositories[0].registryConfig = "config.json";
  auto file = createHelmfile(set);
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  EXPECT_THAT(file->path, ::testing::MatchesRegex((root_ / "tmp").string() + "/zelkor-components-[0-9a-f]{16}\\.yaml"));
  struct stat st{};
  ASSERT_EQ(::stat(file->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(testutil::ReadAll(file->path), HasSubstr("registryConfig: " + (fs::current_path() / "config.json").string()));
  ASSERT_TRUE(file->cleanup().has_value());
  EXPECT_FALSE(fs::exists(file->path));
}

TEST_F(ApplierTest, CreateHelmfileNeverReusesAFileAndReportsItsCleanup) {
  auto file = createHelmfile(setOf({{"cert-manager", "zelkor"}}));
  ASSERT_TRUE(file.has_value());
  // Somebody removed it under us: the cleanup says so and fails.
  ASSERT_EQ(::unlink(file->path.c_str()), 0);
  // The descriptor still closes, as an unlinked file stays open; the removal is the step that
  // fails.
  auto cleaned = file->cleanup();
  ASSERT_FALSE(cleaned.has_value());
  EXPECT_EQ(cleaned.error().Text(), "failed to remove temporary file \"" + file->path + "\": remove " + file->path +
                                        ": no such file or directory");

  // A directory that does not exist: the open failure, and nothing was run.
  ::setenv("TMPDIR", (root_ / "missing").c_str(), 1);
  // The document cannot be created, so the engine is not built and helm is not called.
  ApplyResult r = apply(setOf({{"cert-manager", "zelkor"}}));
  ASSERT_FALSE(r.Status.has_value());
  EXPECT_THAT(r.Status.error().Text(), ::testing::MatchesRegex("open .*/missing/zelkor-components-[0-9a-f]{16}\\.yaml: "
                                                               "no such file or directory"));
  EXPECT_FALSE(fs::exists(root_ / "calls.jsonl"));
}

TEST_F(ApplierTest, EmptyTmpdirMeansSlashTmp) {
  ::setenv("TMPDIR", "", 1);
  auto file = createHelmfile(setOf({}));
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->path.starts_with("/tmp/zelkor-components-"));
  // This document lies outside the test's own directory, so the test has to remove it.
  EXPECT_TRUE(file->cleanup().has_value());
}

}  // namespace
}  // namespace zelctl::helmfile
