/*
 * Runs real updates against a temporary directory holding an "old program", with a fake store in
 * place of the download and a captured log. After an update the tests look at the program's
 * content and at the number of directory entries, which shows whether a lock or a half-written
 * file was left behind. Competing updates are played by taking the same lock directly and letting
 * it go from a second thread. Separate tests cover the installation path and the default updater's
 * options.
 */
#include "pkg/updater/updater.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/log/log.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::updater {
namespace {

namespace fs = std::filesystem;
namespace errors = platform::errors;
using platform::context::Context;

// A store that hands out a fixed binary or error from FetchVerifiedBinary
// and records how it was asked.
class FakeStore : public releases::ArtefactStore {
 public:
  // Tests assign an error here to make the fetch fail; otherwise the fetch succeeds with this text
  // as the binary.
  errors::Result<std::string> binary = std::string("new program");
  std::vector<std::string> asked;

  errors::Result<std::string> FetchVerifiedBinary(const Context&, const std::string& name,
                                                  const std::string& binaryName, const std::string& version,
                                                  const std::string& os, const std::string& arch) override {
    // Recorded in parameter order, and overwritten by each call, so it shows the latest request
    // only.
    asked = {name, binaryName, version, os, arch};
    return binary;
  }
  errors::Result<std::string> FetchLatestReleaseArchive(const Context&, const std::string&, const std::string&,
                                                        const std::string&) override {
    return unused();
  }
  errors::Result<std::string> FetchLatestReleaseArchiveChecksum(const Context&, const std::string&,
                                                                const std::string&, const std::string&) override {
    return unused();
  }
  errors::Result<std::string> FetchLatestReleaseArchiveSignature(const Context&, const std::string&,
                                                                 const std::string&, const std::string&) override {
    return unused();
  }
  errors::Result<std::string> FetchLatestVerifiedBinary(const Context&, const std::string&, const std::string&,
                                                        const std::string&, const std::string&) override {
    return unused();
  }
  errors::Result<std::string> FetchReleaseArchive(const Context&, const std::string&, const std::string&,
                                                  const std::string&, const std::string&) override {
    return unused();
  }
  errors::Result<std::string> FetchReleaseArchiveChecksum(const Context&, const std::string&, const std::string&,
                                                          const std::string&, const std::string&) override {
    return unused();
  }
  errors::Result<std::string> FetchReleaseArchiveSignature(const Context&, const std::string&, const std::string&,
                                                           const std::string&, const std::string&) override {
    return unused();
  }
  errors::Result<platform::semver::Version> LatestAvailableVersion(const Context&) override {
    return errors::Unexpected("not used");
  }

 private:
  // The answer of the methods an update should not need: if UpdateTo began to call one of them,
  // the update would fail with this text.
  static errors::Result<std::string> unused() { return errors::Unexpected("not used"); }
};

// Gives each test a fresh directory with one file in it, a store that succeeds by default, and a
// context whose logger writes into log_.
class UpdateToTest : public ::testing::Test {
 protected:
  UpdateToTest() {
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before a test begins.
    std::ofstream(dir_.path() / "zelctl") << "old program";
    // As the program's text logger shows records: info without a level tag.
    auto dropInfoLevel = [](const std::vector<std::string>&, platform::log::Attr attr) -> platform::log::Attr {
      // Matches only the level attribute at info, which is replaced by an empty one; a debug
      // record keeps its level and shows as "DBG" in the expected log.
      const bool info = attr.key == "level" && attr.value.kind() == platform::log::Kind::Level &&
                        attr.value.AsLevel() == platform::log::LevelInfo;
      return info ? platform::log::Attr{} : attr;
    };
    // The writer appends to log_ through this fixture. log_ is declared before ctx_ and so is
    // destroyed after it, which keeps the target alive as long as the context that holds the
    // logger.
    auto logger = platform::log::New(
        platform::log::NewTextHandler(platform::log::FuncWriter([this](std::string_view s) { log_ += s; }),
                                      {.level = platform::log::LevelDebug, .replace_attr = dropInfoLevel}));
    ctx_ = platform::log::ContextWithLogger(platform::context::Background(), logger);
  }
  // Each call makes a new updater on the same store, so a change to store_->binary applies to the
  // next update.
  Updater updater() { return New(Options{"linux", "amd64", dir_.path().string(), store_, {}, kLockWait}); }

  testutil::TempDir dir_;
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  std::string log_;
  Context ctx_;
};

TEST_F(UpdateToTest, InstallsTheVerifiedBinaryWithTheRunningProgramsMode) {
  auto updated = updater().UpdateTo(ctx_, "zelctl", "latest");
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(testutil::ReadAll(dir_.path() / "zelctl"), "new program");
  // "latest" reaches the store as it was given: the updater does not resolve the version itself.
  EXPECT_EQ(store_->asked, (std::vector<std::string>{"zelctl", "zelctl", "latest", "linux", "amd64"}));
  auto mode = getCurrentBinaryFileMode();
  ASSERT_TRUE(mode);
  struct stat st {};
  ::stat((dir_.path() / "zelctl").c_str(), &st);
  // The mask 07777 drops the file type bits from st_mode and keeps the permission, set-id and
  // sticky bits, the part the running executable's mode is compared with.
  EXPECT_EQ(st.st_mode & 07777, *mode);
  // The exact text also fixes the order: the debug line follows only after the fetch has
  // succeeded.
  EXPECT_EQ(log_, "Fetching verified release...\nDBG Successfully fetched verified release!\n");
}

TEST_F(UpdateToTest, AFailedFetchLeavesTheInstallationAlone) {
  store_->binary = errors::Unexpected("checksum verification failed");
  auto updated = updater().UpdateTo(ctx_, "zelctl", "latest");
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().Text(), "checksum verification failed");
  EXPECT_EQ(testutil::ReadAll(dir_.path() / "zelctl"), "old program");
  // One entry means just the old program: neither a lock file nor a new binary was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(log_, "Fetching verified release...\n");
}

// Another update holding the replacement: this one waits its turn, and when
// the other does not finish in time it says so and touches nothing.
TEST_F(UpdateToTest, AnotherUpdateInProgress) {
  const std::string program = (dir_.path() / "zelctl").string();
  // A zero wait takes the lock now or fails, so from here on the test itself plays the other
  // update.
  auto other = platform::selfreplace::LockBeside(program, std::chrono::milliseconds(0), ctx_);
  ASSERT_TRUE(other) << other.error().Text();
  // A short wait, because the lock stays held throughout this first attempt and the update has to
  // run into the limit.
  Options options{"linux", "amd64", dir_.path().string(), store_, {}, std::chrono::milliseconds(100)};
  auto refused = New(options).UpdateTo(ctx_, "zelctl", "latest");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "another update is in progress");
  EXPECT_TRUE(refused.error().Is(ErrUpdateInProgress));
  EXPECT_EQ(testutil::ReadAll(program), "old program");

  // Lets the lock go after 150 ms: moving it into a local of the thread ends its life when the
  // thread's function returns. The update below has to wait that long, well within its limit of 5
  // seconds.
  std::thread finish([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    platform::selfreplace::Lock done = std::move(*other);
  });
  options.LockWait = std::chrono::seconds(5);
  auto updated = New(options).UpdateTo(ctx_, "zelctl", "latest");
  // Joined before the assertion that can leave the test, since destroying a thread that is still
  // joinable ends the process.
  finish.join();
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(testutil::ReadAll(program), "new program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

// An update interrupted while it waits for another one stops waiting at
// once with the interrupt's error, and replaces nothing.
TEST_F(UpdateToTest, AnInterruptEndsTheWaitForAnotherUpdate) {
  const std::string program = (dir_.path() / "zelctl").string();
  auto other = platform::selfreplace::LockBeside(program, std::chrono::milliseconds(0), ctx_);
  ASSERT_TRUE(other) << other.error().Text();
  auto [ctx, interrupt] = platform::context::WithCancel(ctx_);
  // The capture makes the thread's own copy of the cancel function. It fires after 100 ms, while
  // the update is waiting for the lock that the test holds.
  std::thread user([interrupt = interrupt] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    interrupt();
  });
  // Were the interrupt ignored, this would wait a minute for the other.
  Options options{"linux", "amd64", dir_.path().string(), store_, {}, std::chrono::minutes(1)};
  auto interrupted = New(options).UpdateTo(ctx, "zelctl", "latest");
  user.join();
  ASSERT_FALSE(interrupted);
  // The context's own error, not ErrUpdateInProgress: the caller can tell an interrupt from a wait
  // that ran out.
  EXPECT_EQ(interrupted.error().Text(), "context canceled");
  { platform::selfreplace::Lock gone = std::move(*other); }
  EXPECT_EQ(testutil::ReadAll(program), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

// The gate is asked once the release is verified and the lock is held, and
// the switch begins only when it answers yes: a refusal is the update's
// failure, and leaves the old program and nothing else.
TEST_F(UpdateToTest, TheSwitchBeginsOnlyWhenTheGateLetsIt) {
  const std::string program = (dir_.path() / "zelctl").string();
  std::vector<std::string> seen;  // what the directory held when the gate was asked
  // Makes a gate with a fixed answer that first notes the directory's file names. The answer is
  // captured by value because the parameter is gone by the time the gate runs, while seen is
  // shared by all gates made here.
  auto gate = [&](errors::Result<void> answer) {
    return [&seen, answer, this] {
      for (const auto& e : fs::directory_iterator(dir_.path())) seen.push_back(e.path().filename().string());
      // Directory iteration has no fixed order, so the names are sorted before they are compared.
      std::sort(seen.begin(), seen.end());
      return answer;
    };
  };

  store_->binary = errors::Unexpected("checksum verification failed");
  // This gate would say yes, so an empty list proves that the failed fetch ended the update before
  // the gate was asked.
  ASSERT_FALSE(updater().UpdateTo(ctx_, "zelctl", "latest", gate({})));
  EXPECT_THAT(seen, ::testing::IsEmpty()) << "asked before the release was verified";

  store_->binary = std::string("new program");
  auto refused = updater().UpdateTo(ctx_, "zelctl", "latest", gate(errors::Unexpected("context canceled")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "context canceled");
  // The lock file shows that the lock was already held, and the absence of any other name shows
  // that no new binary had been written beside the program yet.
  EXPECT_EQ(seen, (std::vector<std::string>{".zelctl.lock", "zelctl"}));
  EXPECT_EQ(testutil::ReadAll(program), "old program");
  // The refusal also removes the lock file: two entries while the gate ran, one afterwards.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  // The gates append, so without this the names from the refused update would still be in the
  // list.
  seen.clear();
  auto updated = updater().UpdateTo(ctx_, "zelctl", "latest", gate({}));
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(seen, (std::vector<std::string>{".zelctl.lock", "zelctl"}));
  EXPECT_EQ(testutil::ReadAll(program), "new program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

// The cases pair the system with the target directory: an explicit directory gives the same path
// for linux and windows, and an empty one follows the executable. "Windows" with a capital checks
// that the system's name is compared without regard to case.
TEST(InstallationPathTest, TargetPathOrTheExecutablesDirectory) {
  // Resolves the link to the test binary's real path, the directory expected when no target path
  // is set.
  const std::string exeDir = fs::canonical("/proc/self/exe").parent_path().string();
  struct Case {
    std::string os;
    std::string targetPath;
    std::string want;
  } cases[] = {
      {"linux", "/opt/bin", "/opt/bin/zelctl"},
      {"windows", "/opt/bin", "/opt/bin/zelctl"},
      {"linux", "", exeDir + "/zelctl"},
      {"darwin", "", exeDir + "/zelctl"},
      {"Windows", "", exeDir + "\\zelctl.exe"},
  };
  for (const Case& c : cases) {
    // No store is needed, since working out the path never touches it.
    auto path = New(Options{c.os, "amd64", c.targetPath, nullptr, {}, kLockWait}).getInstallationPath("zelctl");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, c.want) << c.os << " " << c.targetPath;
  }
}

// Holds for a linux/amd64 build only; on another target the first two expectations differ.
TEST(DefaultUpdaterTest, ThisBuildsTargetAndTheDefaultStore) {
  const Options& o = DefaultUpdater().options();
  EXPECT_EQ(o.TargetOS, "linux");
  EXPECT_EQ(o.TargetArch, "amd64");
  EXPECT_EQ(o.TargetPath, "");
  EXPECT_EQ(o.ArtifactStore, releases::Default());
}

}  // namespace
}  // namespace zelctl::updater
