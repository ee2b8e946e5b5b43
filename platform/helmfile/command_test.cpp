/*
 * Tests the command tree from argument list to output by running it against a fake helm, and tests
 * the console sink on its own. The fixture writes a document with one release into a temporary
 * directory and tells the fake, through environment variables, where to keep its state and its log
 * of calls. Run builds a new tree for each call and captures the two output streams. The tests
 * then compare those streams, the returned error or the logged helm arguments.
 */
#include "platform/helmfile/command.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::helmfile {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets its own temporary directory, so state that the fake records in one test is not
// seen by the next.
class CommandTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so TearDown removes both variables again.
  void SetUp() override {
    ::setenv("FAKE_HELM_STATE", (dir_ / "state").c_str(), 1);
    ::setenv("FAKE_HELM_LOG", (dir_ / "helm.log").c_str(), 1);
    file_ = tmp_.Write("m.yaml",
                       "repositories:\n- name: stable\n  url: https://charts.example.com\n"
                       "releases:\n- chart: stable/a\n  name: a\n  namespace: ns\n")
                .string();
  }
  void TearDown() override {
    ::unsetenv("FAKE_HELM_STATE");
    ::unsetenv("FAKE_HELM_LOG");
  }

  // New globals for each call mean that no flag value carries over to the next one. The streams
  // are cleared too and hold the last call's output only, while the fake's state stays in dir_, so
  // one call can build on another.
  errors::Result<void> Run(std::vector<std::string> args) {
    auto root = NewRootCommand(std::make_shared<GlobalOptions>());
    if (!root) return errors::Unexpected(root.error());
    out_.str("");
    err_.str("");
    return (*root)->Execute(std::any(), args, out_, err_).Status;
  }

  // Passed as --helm-binary so that the fake runs, and not a helm from the search path.
  std::string Helm() const { return std::string(FAKE_HELM_DIR) + "/helm"; }

  testutil::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it: members are initialised in
  // declaration order.
  const fs::path dir_ = tmp_.path();
  std::string file_;
  std::ostringstream out_, err_;
};

TEST_F(CommandTest, SyncRunsTheEngineWithTheFlags) {
  auto r = Run({"sync", "--file", file_, "--helm-binary", Helm(), "--concurrency", "2",
                "--sync-args=--labels=example.com/manifest-generator=zelctl", "--kube-context", "prod"});
  ASSERT_TRUE(r.has_value()) << r.error().Text() << err_.str();
  EXPECT_THAT(err_.str(), HasSubstr("Release \"a\" has been upgraded."));
  // The fields follow the message in alphabetical order, and the missing version shows as a quoted
  // empty text.
  EXPECT_THAT(err_.str(), HasSubstr("Upgrading release chart=stable/a namespace=ns release=a version=\"\"\n"));
  std::string calls = testutil::ReadAll(dir_ / "helm.log");
  // The sync argument and the context flag must stand next to each other in the logged call, which
  // shows that a command flag and a root flag both reach helm.
  EXPECT_THAT(calls, HasSubstr("\"--labels=example.com/manifest-generator=zelctl\",\"--kube-context=prod\""));
}

// What sync and destroy print is a log of their work and goes to standard
// error; what template prints is its result.
TEST_F(CommandTest, HelmOutputIsAResultOnlyForTemplate) {
  struct Case {
    std::string command;
    std::string helmSays;
    bool onStdout;
  };
  const Case cases[] = {
      {"sync", "Release \"a\" has been upgraded.", false},
      {"apply", "Release \"a\" has been upgraded.", false},
      {"template", "# Source: a/templates/configmap.yaml", true},
      {"destroy", "release \"a\" uninstalled", false},
  };
  for (const Case& c : cases) {
    auto r = Run({c.command, "-f", file_, "-b", Helm()});
    ASSERT_TRUE(r.has_value()) << c.command << ": " << r.error().Text();
    EXPECT_THAT(c.onStdout ? out_.str() : err_.str(), HasSubstr(c.helmSays)) << c.command;
    // Looks at the opposite stream, so output sent to both would fail as well.
    EXPECT_THAT(c.onStdout ? err_.str() : out_.str(), Not(HasSubstr(c.helmSays))) << c.command;
    // Log records must stay off standard output too, not just helm's line, so the stream has to be
    // entirely empty.
    if (!c.onStdout) {
      EXPECT_EQ(out_.str(), "") << c.command;
    }
  }
}

TEST_F(CommandTest, LogLevelAndQuiet) {
  ASSERT_TRUE(Run({"sync", "-f", file_, "-b", Helm(), "--log-level", "warn"}).has_value());
  EXPECT_THAT(err_.str(), Not(HasSubstr("Upgrading release")));
  // The level filters records but not helm's own output, which is still shown at warn.
  EXPECT_THAT(err_.str(), HasSubstr("Release \"a\" has been upgraded."));
  ASSERT_TRUE(Run({"sync", "-f", file_, "-b", Helm(), "--quiet"}).has_value());
  // Quiet removes both: the info records fall below warn, and helm's output is not passed on.
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(), "");
  auto bad = Run({"sync", "-f", file_, "-b", Helm(), "--log-level", "loud"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "invalid log level \"loud\": expected debug, info, warn or error");
}

TEST_F(CommandTest, FailuresComeBackWithValuesHidden) {
  // Replaces the fixture's document with a release whose chart is a local path and whose set value
  // must not show up in the error.
  std::ofstream(file_) << "releases:\n- chart: ./missing-chart\n  name: bad\n  set:\n  - name: token\n    value: x\n";
  ::setenv("FAKE_HELM_FAIL_RELEASE", "bad", 1);
  // The variable is cleared before the first ASSERT, because a failing ASSERT leaves the test at
  // once and would leave the variable set for later tests.
  auto r = Run({"sync", "-f", file_, "-b", Helm()});
  ::unsetenv("FAKE_HELM_FAIL_RELEASE");
  ASSERT_FALSE(r.has_value());
  // The name "token" stays readable while its value "x" becomes "***"; no flag is given, so this
  // is the default behaviour.
  EXPECT_THAT(r.error().Text(), HasSubstr("--set=token=***"));
}

TEST_F(CommandTest, ApplyIsHiddenAndSaysItIsSync) {
  ASSERT_TRUE(Run({"--help"}).has_value());
  EXPECT_THAT(out_.str(), HasSubstr("  sync "));
  EXPECT_THAT(out_.str(), HasSubstr("  destroy "));
  // The blanks around the name match a row of the command list, so the word "apply" inside a
  // description would not count.
  EXPECT_THAT(out_.str(), Not(HasSubstr("  apply ")));
  ASSERT_TRUE(Run({"apply", "--help"}).has_value());
  EXPECT_THAT(out_.str(), HasSubstr("This engine has no diff step: apply installs or upgrades every release\n"
                                    "exactly as sync does"));
}

TEST_F(CommandTest, DestroyAndVersion) {
  // Installs the release first, so that the fake's state holds something for destroy to uninstall.
  ASSERT_TRUE(Run({"sync", "-f", file_, "-b", Helm()}).has_value());
  ASSERT_TRUE(Run({"destroy", "-f", file_, "-b", Helm(), "--skip-charts", "--deleteWait", "--cascade=foreground"})
                  .has_value())
      << err_.str();
  std::string calls = testutil::ReadAll(dir_ / "helm.log");
  // The 300 seconds come from the default of --deleteTimeout, which is not given above.
  EXPECT_THAT(calls, HasSubstr("[\"uninstall\",\"a\",\"--namespace=ns\",\"--wait\",\"--timeout=300s\","
                               "\"--cascade=foreground\"]"));
  ASSERT_TRUE(Run({"version"}).has_value());
  EXPECT_EQ(out_.str(), "Version: v0.1.0\nV1 mode: true\nYAML library: yaml-cpp\n");
}

TEST(ConsoleSinkTest, FormatsRecordsForPeople) {
  std::string shown;
  Logger logger(ConsoleSink(Level::Info, [&](std::string_view s) { shown.append(s); }), "engine");
  logger.Debug("hidden");
  logger.Info("Adding repo", {{"name", "stable"}, {"url", "https://x"}});
  logger.Warn("Careful", {{"count", 2}, {"text", "two words"}});
  // The debug record leaves no trace, the number is written bare, and the text with a blank in it
  // is quoted.
  EXPECT_EQ(shown, "Adding repo name=stable url=https://x\nwarning: Careful count=2 text=\"two words\"\n");

  // Values from a document never reach the terminal raw: an escape sequence
  // in a namespace would set the window's title.
  shown.clear();
  logger.Info("Upgrading release", {{"release", "a"}, {"namespace", "x\x1b]0;owned\x07"}, {"chart", "c\r"}, {"v", ""}});
  // The carriage return, escape and bell characters appear as visible escapes inside quotes, and
  // the empty text as a quoted empty one. The plain "a" needs no quotes.
  EXPECT_EQ(shown, "Upgrading release chart=\"c\\r\" namespace=\"x\\x1b]0;owned\\a\" release=a v=\"\"\n");
}

}  // namespace
}  // namespace zelctl::platform::helmfile
