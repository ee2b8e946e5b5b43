/*
 * Runs the fake helm program found under FAKE_HELM_DIR as a child process and checks its output,
 * its exit and the log it keeps. The fixture gives each test a temporary directory for the
 * program's state and log, so releases installed by one test do not show up in another, while
 * calls within a test build on each other. helm() runs one command and gathers what came back, and
 * logLines() reads the log afterwards. Tests steer the program through entries in env_, which
 * apply to the calls made after they are set.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process/process.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
namespace process = zelctl::platform::process;
using nlohmann::json;

// How the process ended is kept apart from what it printed: error holds the runner's text, such as
// "exit status 1", and stays empty on success, while err holds the program's stderr.
struct Outcome {
  bool ok;
  std::string error;
  std::string out;
  std::string err;
};

class FakeHelmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {{"FAKE_HELM_STATE", (dir_ / "state").string()}, {"FAKE_HELM_LOG", (dir_ / "log").string()}};
  }

  // Returns only once the process has ended, which is why the test of a held call runs it on a
  // thread of its own. A failing exit is reported in the Outcome and does not fail the test by
  // itself.
  Outcome helm(std::vector<std::string> args, std::optional<std::string> stdin_data = std::nullopt) {
    process::Command cmd;
    // FAKE_HELM_DIR has to be defined by the build as a string naming the directory that holds the
    // helm program.
    cmd.program = std::string(FAKE_HELM_DIR) + "/helm";
    cmd.args = std::move(args);
    // Copied anew for each call, so a test can change env_ between two calls and leave the first
    // unaffected.
    cmd.env = env_;
    cmd.stdin_data = std::move(stdin_data);
    Outcome o;
    // Output may arrive in several pieces, so the writers append. They refer to the local Outcome,
    // which outlives the run.
    cmd.stdout_writer = [&](std::string_view s) { o.out.append(s); };
    cmd.stderr_writer = [&](std::string_view s) { o.err.append(s); };
    auto r = process::Run(cmd);
    o.ok = r.has_value();
    if (!r) o.error = r.error().Text();
    return o;
  }

  // The log holds one JSON document per line. A missing log reads as no calls, while a malformed
  // line makes json::parse throw and fails the test.
  std::vector<json> logLines() {
    std::vector<json> out;
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  zelctl::testutil::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it: members are initialised in the order
  // of declaration.
  const fs::path dir_ = tmp_.path();
  std::map<std::string, std::string> env_;
};

TEST_F(FakeHelmTest, ListHonoursSelectorAndPrintsHelmFields) {
  ASSERT_TRUE(helm({"upgrade", "--install", "a", "oci://reg/charts/cert-manager", "--version=v1.15.3",
                    "--namespace=ns1", "--labels=example.com/owner=zelctl"})
                  .ok);
  // The same install with the other spellings of the flags, "--version v" for "--version=v" and
  // "-n" for "--namespace=". Being the second for this release, it should make revision 2.
  ASSERT_TRUE(helm({"upgrade", "--install", "a", "oci://reg/charts/cert-manager", "--version", "v1.15.3",
                    "-n", "ns1", "--labels=example.com/owner=zelctl"})
                  .ok);
  ASSERT_TRUE(helm({"upgrade", "--install", "b", "oci://reg/charts/b", "--namespace=ns2",
                    "--labels=example.com/owner=other"})
                  .ok);
  ASSERT_TRUE(helm({"upgrade", "--install", "c", "oci://reg/charts/c"}).ok);

  Outcome listed = helm({"list", "--all-namespaces", "-o", "json", "--selector=example.com/owner==zelctl"});
  ASSERT_TRUE(listed.ok) << listed.err;
  json arr = json::parse(listed.out);
  ASSERT_EQ(arr.size(), 1u);
  EXPECT_EQ(arr[0]["name"], "a");
  EXPECT_EQ(arr[0]["namespace"], "ns1");
  // The chart field joins the last part of the chart reference to the version without its "v":
  // cert-manager and v1.15.3 give cert-manager-1.15.3.
  EXPECT_EQ(arr[0]["chart"], "cert-manager-1.15.3");
  // The revision is a JSON string, not a number.
  EXPECT_EQ(arr[0]["revision"], "2");
  EXPECT_EQ(arr[0]["status"], "deployed");
  EXPECT_THAT(arr[0]["updated"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)? "
                                      "\\+0000 UTC"));

  Outcome everything = helm({"list", "-A", "-o", "json"});
  // Four upgrades ran, but two were of release a, so three releases are listed, including c, which
  // has neither labels nor a namespace flag.
  EXPECT_EQ(json::parse(everything.out).size(), 3u);
}

TEST_F(FakeHelmTest, UninstallOfMissingReleaseFailsLikeHelm) {
  Outcome o = helm({"uninstall", "ghost", "--namespace", "ns"});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "exit status 1");
  EXPECT_EQ(o.err, "Error: uninstall: Release not loaded: ghost: release: not found\n");
}

// As helm does, the fake answers a request for help with its usage.
TEST_F(FakeHelmTest, AnswersHelp) {
  for (const char* ask : {"--help", "-h", "help"}) {
    Outcome o = helm({ask});
    EXPECT_TRUE(o.ok) << ask << ": " << o.error;
    EXPECT_TRUE(o.out.starts_with("usage: helm COMMAND")) << ask << ": " << o.out;
    EXPECT_EQ(o.err, "") << ask;
  }
}

TEST_F(FakeHelmTest, FlagsDependOnHelmMajorVersion) {
  EXPECT_TRUE(helm({"upgrade", "--install", "a", "oci://r/a", "--atomic"}).ok);
  // Only stderr is compared here, since the point is the wording of the refusal of a flag the
  // other major version knows.
  EXPECT_EQ(helm({"upgrade", "--install", "a", "oci://r/a", "--rollback-on-failure"}).err,
            "Error: unknown flag: --rollback-on-failure\n");
  EXPECT_EQ(helm({"version", "--short"}).out, "v3.17.3+ge4da497\n");

  env_["FAKE_HELM_VERSION"] = "v4";
  EXPECT_TRUE(helm({"upgrade", "--install", "a", "oci://r/a", "--rollback-on-failure"}).ok);
  EXPECT_EQ(helm({"upgrade", "--install", "a", "oci://r/a", "--atomic"}).err, "Error: unknown flag: --atomic\n");
  EXPECT_EQ(helm({"version", "--short"}).out, "v4.0.1+g2ea3e5c\n");
}

TEST_F(FakeHelmTest, ToldFailuresAndSignal) {
  env_["FAKE_HELM_FAIL_RELEASE"] = "bad";
  env_["FAKE_HELM_SIGINT_RELEASE"] = "dies";
  Outcome failed = helm({"upgrade", "--install", "bad", "oci://r/bad"});
  EXPECT_EQ(failed.error, "exit status 1");
  EXPECT_EQ(failed.err,
            "Error: UPGRADE FAILED: release bad failed: 2 errors occurred:\n\t* fake failure one\n\t* fake "
            "failure two\n\n");
  // Death by a signal has to reach the caller as a signal, distinct from a plain non-zero exit
  // status.
  EXPECT_EQ(helm({"upgrade", "--install", "dies", "oci://r/dies"}).error, "signal: interrupt");
  // Neither the failed release nor the interrupted one may leave a record behind, and an empty
  // list still prints as a JSON array.
  EXPECT_EQ(helm({"list", "-A", "-o", "json"}).out, "[]\n");
}

// The first call named waits until the test lets it go, then does its
// work; a second one of the same name does not wait.
TEST_F(FakeHelmTest, HoldsTheFirstNamedCallUntilLetGo) {
  env_["FAKE_HELM_HOLD"] = "upgrade:held";
  // The program creates the held file once it is waiting, and goes on when the test creates the go
  // file.
  env_["FAKE_HELM_HELD"] = (dir_ / "held").string();
  env_["FAKE_HELM_GO"] = (dir_ / "go").string();
  Outcome first;
  std::thread run([&] { first = helm({"upgrade", "--install", "held", "oci://r/held"}); });
  while (!fs::exists(dir_ / "held")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Until the join the checks are EXPECT, not ASSERT: a fatal failure would return from the test,
  // and destroying a thread that is still joinable ends the whole process.
  EXPECT_TRUE(helm({"upgrade", "--install", "other", "oci://r/other"}).ok);
  EXPECT_THAT(logLines(), ::testing::SizeIs(1)) << "the held call ended before it was let go";
  std::ofstream(dir_ / "go").put('\n');
  run.join();
  EXPECT_TRUE(first.ok) << first.err;
  EXPECT_TRUE(helm({"upgrade", "--install", "held", "oci://r/held"}).ok) << "a second call was held";
  // Lines appear in the order the calls finish, not the order they start: "other" is calls[0], the
  // held call calls[1] although it began first, and the repeated one calls[2].
  const std::vector<json> calls = logLines();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1]["args"][2], "held");
  EXPECT_EQ(calls[1]["held"], true);
  EXPECT_EQ(calls[1]["exit"], 0);
  EXPECT_FALSE(calls[2].contains("held"));
  // The held file carries the process id of the waiting call, which must match the one in its log
  // line.
  EXPECT_EQ(std::stoi(zelctl::testutil::ReadAll(dir_ / "held")), calls[1]["pid"].get<int>());
}

TEST_F(FakeHelmTest, RecordsArgumentsStdinAndValuesFiles) {
  std::ofstream(dir_ / "v.yaml") << "a: 1\n";
  ASSERT_TRUE(helm({"repo", "add", "stable", "https://charts.example", "--username", "u", "--password-stdin"},
                   "s3cret")
                  .ok);
  ASSERT_TRUE(helm({"upgrade", "--install", "x", "stable/x", "--values", (dir_ / "v.yaml").string()}).ok);
  Outcome unknown_repo = helm({"upgrade", "--install", "y", "nope/y"});
  EXPECT_EQ(unknown_repo.err, "Error: repo nope not found\n");

  auto lines = logLines();
  // The upgrade from the unknown repo failed, yet it is logged as well, hence three lines.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["args"][0], "repo");
  EXPECT_EQ(lines[0]["stdin"], "s3cret");
  EXPECT_EQ(lines[1]["values"][0]["content"], "a: 1\n");
  EXPECT_EQ(lines[1]["values"][0]["exists"], true);
  EXPECT_LE(lines[1]["start_ns"].get<long long>(), lines[1]["end_ns"].get<long long>());
}

// Each call records the watched directory's files as they were while it
// ran: regular files only, with their modes.
TEST_F(FakeHelmTest, RecordsTheWatchedDirectory) {
  // The sub directory is there to show that directories are left out of the record.
  fs::create_directories(dir_ / "watched" / "sub");
  std::ofstream(dir_ / "watched" / "doc.yaml") << "password: x\n";
  // Set explicitly so that the expected mode does not depend on the umask of the test run.
  fs::permissions(dir_ / "watched" / "doc.yaml", fs::perms(0600));
  env_["FAKE_HELM_WATCH_DIR"] = (dir_ / "watched").string();
  ASSERT_TRUE(helm({"version", "--short"}).ok);
  fs::remove(dir_ / "watched" / "doc.yaml");
  ASSERT_TRUE(helm({"version", "--short"}).ok);

  auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["watched"], json::parse(R"([{"name":"doc.yaml","mode":"0600","content":"password: x\n"}])"));
  // With nothing left to report, the field is an empty array and not absent.
  EXPECT_EQ(lines[1]["watched"], json::array());
}

}  // namespace
