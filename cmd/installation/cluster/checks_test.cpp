/*
 * Runs verifyHelm against a fake helm whose behaviour is set through environment variables, and
 * once against a real one if present. Each run captures the log text, so the tests can tell a
 * silent pass from a pass with a warning. The fake also records its calls as one JSON object per
 * line, which shows whether the second question without --client was asked.
 */
#include "cmd/installation/cluster/checks.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/logging/logging.hpp"
#include "platform/log/log.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::cmd::installation::cluster {
namespace {

namespace context = platform::context;

// Must match the warning text in verifyHelm word for word, since the tests search the log for it.
constexpr char kWarning[] = "Could not determine the helm version present on the host";

// The check under a logger that keeps what it writes.
struct checkRun {
  platform::errors::Result<void> status;
  std::string logged;
};

checkRun runCheck(const std::map<std::string, std::string>& env) {
  checkRun run;
  // The writer keeps a reference to the local run, so the logger must not write after this
  // function returns.
  auto logger = logging::NewTextLogger(
      platform::log::FuncWriter([&run](std::string_view bytes) { run.logged.append(bytes); }),
      logging::ParseLevel("debug"));
  run.status = verifyHelm(logging::ContextWithLogger(context::Background(), logger), env);
  return run;
}

// The arguments of every call the fake helm recorded.
std::vector<std::vector<std::string>> calls(const std::filesystem::path& log) {
  // A log that does not exist reads as no calls, because getline fails at once on a stream that
  // could not be opened.
  std::vector<std::vector<std::string>> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    out.push_back(nlohmann::json::parse(line).at("args").get<std::vector<std::string>>());
  }
  return out;
}

TEST(VerifyHelmTest, FakeHelmVersions) {
  struct Case {
    std::string version;  // what the fake helm reports
    std::string failure;  // "" when the check passes
    bool warns;
    std::vector<std::vector<std::string>> calls;
  };
  const std::vector<std::string> client = {"version", "--client", "--short"};
  const std::vector<std::string> plain = {"version", "--short"};
  // The cases sit on both sides of the minimum 3.14.2: 3.14.1 fails, 3.14.2 itself passes, and its
  // release candidate fails. The messages show versions without the leading "v" but with the build
  // part, as in 3.14.1+g1234567.
  const Case cases[] = {
      {"v3.14.1+g1234567",
       "helm version is too low, the current version is 3.14.1+g1234567, the required version is 3.14.2", false,
       {client}},
      {"v3.14.2", "", false, {client}},
      {"v3.17.3+ge4da497", "", false, {client}},
      {"v3.14.2-rc.1", "helm version is too low, the current version is 3.14.2-rc.1, the required version is 3.14.2",
       false, {client}},
      // Helm 4 refuses --client; its plain answer is compared instead.
      {"v4", "", false, {client, plain}},
      {"v4.0.0-alpha.1", "", false, {client, plain}},
      {"a version nobody can read", "", true, {client}},
      // Helm 2 names the side before the version.
      {"Client: v2.17.0+ga690bad",
       "helm version is too low, the current version is 2.17.0+ga690bad, the required version is 3.14.2", false,
       {client}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // A new directory for each case keeps the calls of one case out of the log of the next.
    testutil::TempDir dir;
    const auto log = dir.path() / "calls.jsonl";
    // The fake's directory comes first on PATH, so it is found before a helm in the system
    // directories.
    checkRun run = runCheck({{"PATH", std::string(FAKE_HELM_DIR) + ":/usr/bin:/bin"},
                             {"FAKE_HELM_VERSION", c.version},
                             {"FAKE_HELM_LOG", log.string()}});
    if (c.failure.empty()) {
      EXPECT_TRUE(run.status) << run.status.error().Text();
    } else {
      // A failed ASSERT leaves the whole test, so later cases do not run; it is needed because
      // error() may be read only on a failed result.
      ASSERT_FALSE(run.status);
      EXPECT_EQ(run.status.error().Text(), c.failure);
    }
    // Compared in both directions: a missing warning fails the case, and so does an unexpected
    // one.
    EXPECT_EQ(run.logged.find(kWarning) != std::string::npos, c.warns) << run.logged;
    EXPECT_EQ(calls(log), c.calls);
  }
}

// A helm that fails for another reason than the flag is not asked again.
TEST(VerifyHelmTest, AFailingHelmOnlyWarns) {
  testutil::TempDir dir;
  const auto log = dir.path() / "calls.jsonl";
  checkRun run = runCheck({{"PATH", std::string(FAKE_HELM_DIR) + ":/usr/bin:/bin"},
                           {"FAKE_HELM_FAIL_COMMAND", "version"},
                           {"FAKE_HELM_LOG", log.string()}});
  EXPECT_TRUE(run.status) << run.status.error().Text();
  EXPECT_NE(run.logged.find(kWarning), std::string::npos) << run.logged;
  // One call proves that the retry depends on the "unknown flag: --client" text and not on failure
  // alone.
  EXPECT_EQ(calls(log).size(), 1u);
}

// PATH holds nothing but an empty directory, so the check ends at the lookup, before any helm is
// run.
TEST(VerifyHelmTest, NoHelmOnPath) {
  testutil::TempDir empty;
  checkRun run = runCheck({{"PATH", empty.path().string()}});
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Text(),
            "could not locate the Helm binary on your system. To run this command, you'll need to install Helm first. "
            "Here is a helpful guide: Helm Installation Documentation: https://helm.sh/docs/intro/install/.");
}

// The real helm 4, where this machine has one.
TEST(VerifyHelmTest, RealHelm4Passes) {
  // The test is skipped, not failed, on a machine without this file. HOME is a temporary
  // directory, which keeps the run away from the user's own home.
  const std::filesystem::path helm = "/usr/local/bin/helm";
  if (!std::filesystem::exists(helm)) GTEST_SKIP() << "no helm in /usr/local/bin";
  testutil::TempDir home;
  checkRun run = runCheck({{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home.path().string()}});
  EXPECT_TRUE(run.status) << run.status.error().Text();
  EXPECT_EQ(run.logged.find(kWarning), std::string::npos) << run.logged;
}

}  // namespace
}  // namespace zelctl::cmd::installation::cluster
