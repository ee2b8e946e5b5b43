#include "platform/selfreplace/selfreplace.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/process/process.hpp"
#include "platform/shutdown/shutdown.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::selfreplace {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// Programs of some size, so that a file cut short would show.
const std::string kOld = "#!/bin/sh\n# " + std::string(100000, 'o') + "\necho old\n";
const std::string kNew = "#!/bin/sh\n# " + std::string(150000, 'n') + "\necho new\n";

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The names in dir, sorted.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces the file at path with kNew under the lock, as the updater does.
errors::Result<void> lockedApply(const fs::path& path, mode_t mode, const Hooks& hooks = {}) {
  auto lock = LockBeside(path.string(), std::chrono::milliseconds(0), context::Background());
  if (!lock) return errors::Unexpected(lock.error());
  return Apply(*lock, kNew, path.string(), mode, hooks);
}

// What running the file prints, or nothing when it does not run.
std::string run(const fs::path& p) {
  process::Command cmd;
  cmd.program = p.string();
  auto out = process::Output(cmd);
  return out ? *out : "";
}

class ApplyTest : public ::testing::Test {
 protected:
  ApplyTest() : path_(dir_.path() / "zelctl") {
    std::ofstream(path_, std::ios::binary) << kOld;
    fs::permissions(path_, fs::perms(0755));
  }
  fs::path sibling(const char* name) const { return dir_.path() / name; }
  std::vector<std::string> names() const { return namesIn(dir_.path()); }

  TempDir dir_;
  fs::path path_;
};

TEST_F(ApplyTest, ReplacesTheFileWithTheExactMode) {
  const mode_t saved = ::umask(077);
  std::vector<Step> steps;
  auto applied = lockedApply(path_, 0751, Hooks{[&](Step s) { steps.push_back(s); }, nullptr});
  ::umask(saved);
  ASSERT_TRUE(applied) << applied.error().Text();
  EXPECT_EQ(testutil::ReadAll(path_), kNew);
  EXPECT_EQ(modeOf(path_), 0751u);
  EXPECT_EQ(run(path_), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"zelctl"});
  EXPECT_EQ(steps, (std::vector<Step>{Step::NewWritten, Step::OldKept, Step::Switched, Step::DirectorySynced,
                                      Step::Done}));
}

TEST_F(ApplyTest, StaleFilesAreReplacedAndLinksNotFollowed) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "target") << "keep me";
  fs::create_symlink(outside / "target", sibling(".zelctl.new"));
  std::ofstream(sibling(".zelctl.old")) << "stale";
  auto applied = lockedApply(path_, 0755);
  ASSERT_TRUE(applied) << applied.error().Text();
  EXPECT_EQ(testutil::ReadAll(path_), kNew);
  EXPECT_EQ(testutil::ReadAll(outside / "target"), "keep me");
  EXPECT_EQ(names(), (std::vector<std::string>{"outside", "zelctl"}));
}

TEST_F(ApplyTest, WithoutHardLinksTheTwoRenamesDoIt) {
  std::vector<Step> steps;
  Hooks hooks{[&](Step s) { steps.push_back(s); }, [](std::string_view call) { return call == "link" ? EPERM : 0; }};
  auto applied = lockedApply(path_, 0755, hooks);
  ASSERT_TRUE(applied) << applied.error().Text();
  EXPECT_EQ(testutil::ReadAll(path_), kNew);
  EXPECT_EQ(names(), std::vector<std::string>{"zelctl"});
  EXPECT_EQ(steps.size(), 5u);
}

TEST_F(ApplyTest, FailedSwitchesLeaveTheOldFileAndTheNewBytes) {
  const std::string d = dir_.path().string();
  struct Case {
    const char* name;
    std::vector<std::string> refused;
    std::string error;
    std::vector<std::string> left;  // the directory afterwards
    bool oldInPlace;
  } cases[] = {
      {"switch refused", {"rename-new"}, "rename " + d + "/.zelctl.new " + d + "/zelctl: permission denied",
       {".zelctl.new", "zelctl"}, true},
      {"switch refused, no hard links", {"link", "rename-new"},
       "rename " + d + "/.zelctl.new " + d + "/zelctl: permission denied", {".zelctl.new", "zelctl"}, true},
      {"old file cannot move", {"link", "rename-old"},
       "rename " + d + "/zelctl " + d + "/.zelctl.old: permission denied", {".zelctl.new", "zelctl"}, true},
      {"no way back", {"link", "rename-new", "rename-back"},
       "rename " + d + "/.zelctl.new " + d + "/zelctl: permission denied\nrename " + d + "/.zelctl.old " + d +
           "/zelctl: permission denied",
       {".zelctl.new", ".zelctl.old"}, false},
  };
  for (const Case& c : cases) {
    for (const auto& name : names()) fs::remove(dir_.path() / name);
    std::ofstream(path_, std::ios::binary) << kOld;
    Hooks hooks;
    hooks.Refuse = [&c](std::string_view call) {
      return std::find(c.refused.begin(), c.refused.end(), call) != c.refused.end() ? EACCES : 0;
    };
    auto applied = lockedApply(path_, 0755, hooks);
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error().Text(), c.error) << c.name;
    EXPECT_EQ(names(), c.left) << c.name;
    EXPECT_EQ(testutil::ReadAll(sibling(".zelctl.new")), kNew) << c.name;
    if (c.oldInPlace) {
      EXPECT_EQ(testutil::ReadAll(path_), kOld) << c.name;
    }
  }
}

TEST_F(ApplyTest, NoFileToReplace) {
  fs::remove(path_);
  auto applied = lockedApply(path_, 0755);
  ASSERT_FALSE(applied);
  const std::string d = dir_.path().string();
  EXPECT_EQ(applied.error().Text(), "rename " + d + "/zelctl " + d + "/.zelctl.old: no such file or directory");
  EXPECT_EQ(testutil::ReadAll(sibling(".zelctl.new")), kNew);
}

TEST_F(ApplyTest, NewFileThatCannotBeMade) {
  fs::create_directory(sibling(".zelctl.new"));
  auto applied = lockedApply(path_, 0755);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().Text(), "open " + sibling(".zelctl.new").string() + ": file exists");
  EXPECT_EQ(testutil::ReadAll(path_), kOld);
}

// Runs a replacement under the lock in a child process, which first runs
// setUp, and whose hooks call atStep at step; without hard links the swap
// takes the two renames. The child then runs afterwards and exits 0.
// Returns how the child ended.
int applyInChild(const fs::path& path, Step step, bool hardLinks, const std::function<void()>& atStep,
                 const std::function<void()>& setUp = {}, const std::function<void()>& afterwards = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (setUp) setUp();
    Hooks hooks;
    hooks.At = [step, &atStep](Step s) {
      if (s == step) atStep();
    };
    if (!hardLinks) hooks.Refuse = [](std::string_view call) { return call == "link" ? EPERM : 0; };
    (void)lockedApply(path, 0755, hooks);
    if (afterwards) afterwards();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Whatever instant the process is killed at, the directory holds a complete
// zelctl that runs: the old one or the new one.
TEST_F(ApplyTest, KilledAtAnyStepAWorkingFileRemains) {
  for (Step step : {Step::NewWritten, Step::OldKept, Step::Switched, Step::DirectorySynced, Step::Done}) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << kOld;
    int status = applyInChild(path_, step, true, [] { ::raise(SIGKILL); });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << static_cast<int>(step);
    const std::string output = run(path_);
    EXPECT_TRUE(output == "old\n" || output == "new\n") << static_cast<int>(step) << ": " << output;
    EXPECT_EQ(output, step >= Step::Switched ? "new\n" : "old\n") << static_cast<int>(step);
    // A later run cleans up what the killed one left.
    ASSERT_TRUE(lockedApply(path_, 0755));
    EXPECT_EQ(names(), std::vector<std::string>{"zelctl"});
  }
}

// A signal sent to the process at a step of a replacement under the lock,
// in a child that takes its signals as the program does; returns how the
// child ended: it exits 0 after the replacement unless the signal killed it.
// A signal that kills outright is waited for a while after the replacement.
int signalledInChild(const fs::path& path, Step step, int sig, bool hardLinks, bool deadly) {
  auto setUp = [] {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);  // a deadly signal may dump one
    if (!shutdown::Start()) std::_Exit(9);  // no signal thread
  };
  auto atStep = [sig] {
    ::kill(::getpid(), sig);
    // Time for the signal thread to take it, and to end the process of it
    // if it did not wait.
    ::usleep(30000);
  };
  auto afterwards = [deadly] {
    if (deadly) ::sleep(5);
  };
  return applyInChild(path, step, hardLinks, atStep, setUp, afterwards);
}

// Whichever signal reaches the process at whichever step, with or without
// hard links, the directory afterwards holds the new program alone: a
// request to end only cancels (nothing here watches), and a signal that
// kills the process outright waits until the lock is let go.
TEST_F(ApplyTest, SignalsAtAnyStepLeaveTheWholeNewProgram) {
  for (bool hardLinks : {true, false}) {
    for (int sig : {SIGHUP, SIGQUIT, SIGINT, SIGTERM, SIGUSR1, SIGALRM}) {
      for (Step step : {Step::NewWritten, Step::OldKept, Step::Switched, Step::DirectorySynced, Step::Done}) {
        const std::string what = std::string(hardLinks ? "links " : "renames ") + strsignal(sig) + " at step " +
                                 std::to_string(static_cast<int>(step));
        for (const auto& name : names()) fs::remove(dir_.path() / name);
        std::ofstream(path_, std::ios::binary) << kOld;
        fs::permissions(path_, fs::perms(0755));
        const bool deadly = sig == SIGUSR1 || sig == SIGALRM;
        int status = signalledInChild(path_, step, sig, hardLinks, deadly);
        if (deadly) {
          ASSERT_TRUE(WIFSIGNALED(status)) << what;
          EXPECT_EQ(WTERMSIG(status), sig) << what;
        } else {
          ASSERT_TRUE(WIFEXITED(status)) << what;
          EXPECT_EQ(WEXITSTATUS(status), 0) << what;
        }
        EXPECT_EQ(run(path_), "new\n") << what;
        EXPECT_EQ(names(), std::vector<std::string>{"zelctl"}) << what;
      }
    }
  }
}

// The lock is the proof that a replacement may begin: one on another file
// is refused, and nothing is written.
TEST_F(ApplyTest, ALockOnAnotherFileIsRefused) {
  auto other = LockBeside((dir_.path() / "other").string(), std::chrono::milliseconds(0), context::Background());
  ASSERT_TRUE(other) << other.error().Text();
  auto applied = Apply(*other, kNew, path_.string(), 0755);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().Text(),
            "replace " + path_.string() + ": the lock held is " + (dir_.path() / ".other.lock").string());
  EXPECT_EQ(testutil::ReadAll(path_), kOld);
  EXPECT_EQ(names(), (std::vector<std::string>{".other.lock", "zelctl"}));
}

// A second lock on the same file waits while the first is held, takes it
// once it is let go, and the lock file goes with the last holder.
TEST(LockTest, OneHolderAtATime) {
  TempDir dir;
  const std::string program = (dir.path() / "zelctl").string();
  const fs::path lockFile = dir.path() / ".zelctl.lock";
  std::optional<Lock> first;
  {
    auto taken = LockBeside(program, std::chrono::milliseconds(0), context::Background());
    ASSERT_TRUE(taken) << taken.error().Text();
    first.emplace(std::move(*taken));
  }
  EXPECT_TRUE(fs::exists(lockFile));
  auto refused = LockBeside(program, std::chrono::milliseconds(100), context::Background());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrLocked));

  std::thread release([&first] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    first.reset();
  });
  auto second = LockBeside(program, std::chrono::seconds(5), context::Background());
  release.join();
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_TRUE(fs::exists(lockFile));
  { Lock gone = std::move(*second); }
  EXPECT_FALSE(fs::exists(lockFile));
}

// A lock file left by a holder that died is taken over.
TEST(LockTest, ALeftLockFileIsTakenOver) {
  TempDir dir;
  std::ofstream(dir.path() / ".zelctl.lock") << "";
  auto taken = LockBeside((dir.path() / "zelctl").string(), std::chrono::milliseconds(0), context::Background());
  ASSERT_TRUE(taken) << taken.error().Text();
}

// A process that ends (however it ends) while another thread takes and
// holds the lock or replaces the file waits until that is over: the
// directory then holds the file alone, old or new, and never the lock file
// or a half-written new one. The thread is let go at each point in turn.
TEST(LockTest, TheEndWaitsForTheLockAndTheReplacementUnderWay) {
  for (int point = 0; point < 4; ++point) {
    SCOPED_TRACE(point);
    TempDir dir;
    const fs::path program = dir.path() / "zelctl";
    std::ofstream(program, std::ios::binary) << kOld;
    EXPECT_EXIT(
        {
          std::atomic<bool> there{false};
          std::atomic<bool> ending{false};
          auto pauseHere = [&] {
            there = true;
            while (!ending.load()) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the end is waiting now
          };
          std::thread([&] {
            auto lock = LockBeside(program.string(), std::chrono::milliseconds(0), context::Background());
            if (!lock) std::_Exit(10);
            if (point == 0) pauseHere();
            Hooks hooks;
            hooks.At = [&](Step step) {
              if ((point == 1 && step == Step::NewWritten) || (point == 2 && step == Step::OldKept) ||
                  (point == 3 && step == Step::Switched)) {
                pauseHere();
              }
            };
            (void)Apply(*lock, kNew, program.string(), 0755, hooks);
          }).detach();
          while (!there.load()) std::this_thread::yield();
          ending = true;
          if (shutdown::Finish(1) != 1) std::_Exit(13);  // the command failed
          if (namesIn(dir.path()) != std::vector<std::string>{"zelctl"}) std::_Exit(11);
          std::_Exit(testutil::ReadAll(program) == kNew ? 0 : 12);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A signal that would kill the process outright, arriving while the lock is
// held (and a replacement under it runs), kills it once the lock is let go:
// the directory then holds the file alone, replaced, and no lock file.
TEST(LockTest, ADeadlySignalTakesEffectOnceTheLockIsLetGo) {
  for (int sig : {SIGUSR1, SIGALRM, SIGUSR2}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const fs::path program = dir.path() / "zelctl";
    std::ofstream(program, std::ios::binary) << kOld;
    EXPECT_EXIT(
        {
          if (!shutdown::Start()) std::_Exit(9);  // no signal thread
          std::optional<Lock> lock;
          auto taken = LockBeside(program.string(), std::chrono::milliseconds(0), context::Background());
          if (!taken) std::_Exit(10);
          lock.emplace(std::move(*taken));
          Hooks hooks;
          hooks.At = [sig](Step step) {
            if (step == Step::NewWritten) ::kill(::getpid(), sig);
          };
          if (!Apply(*lock, kNew, program.string(), 0755, hooks)) std::_Exit(11);
          // Alive here: the signal waits for the lock.
          lock.reset();
          ::sleep(5);
          std::_Exit(12);
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"zelctl"});
    EXPECT_EQ(testutil::ReadAll(program), kNew);
  }
}

TEST(ProbeTest, CreatesAndRemovesOnlyItsOwnFile) {
  TempDir dir;
  const std::string probe = (dir.path() / ".test").string();
  ASSERT_TRUE(Probe(probe, 0755));
  EXPECT_FALSE(fs::exists(probe));
  std::ofstream(probe) << "someone's file";
  auto existing = Probe(probe, 0755);
  ASSERT_FALSE(existing);
  EXPECT_EQ(existing.error().Text(), "open " + probe + ": file exists");
  EXPECT_EQ(testutil::ReadAll(probe), "someone's file");
}

TEST(ExecutableTest, IsThisProgramWithItsMode) {
  auto exe = Executable();
  ASSERT_TRUE(exe) << exe.error().Text();
  EXPECT_TRUE(exe->ends_with("/platform_test")) << *exe;
  EXPECT_EQ(fs::canonical(*exe).string(), *exe);
  auto mode = FileMode(*exe);
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode & 0100, 0100u);
  EXPECT_EQ(FileMode("/nonexistent/x").error().Text(), "stat /nonexistent/x: no such file or directory");
}

// The lock taken on one thread and moved to another, which replaces the
// file only once the main thread has begun to end, with signals that ask
// for the end or would kill outright arriving meanwhile: the end waits for
// the replacement and the lock, nothing hangs, and the directory then holds
// the new file alone.
TEST(LockTest, ALockMovedToAnotherThreadIsWaitedFor) {
  for (int sig : {0, SIGTERM, SIGINT, SIGALRM}) {
    for (bool hardLinks : {true, false}) {
      SCOPED_TRACE(std::string(sig == 0 ? "no signal" : strsignal(sig)) + (hardLinks ? ", links" : ", renames"));
      TempDir dir;
      const fs::path program = dir.path() / "zelctl";
      std::ofstream(program, std::ios::binary) << kOld;
      EXPECT_EXIT(
          {
            if (!shutdown::Start()) std::_Exit(9);  // no signal thread
            auto taken = LockBeside(program.string(), std::chrono::milliseconds(0), context::Background());
            if (!taken) std::_Exit(10);
            std::atomic<bool> ending{false};
            std::thread([&ending, &program, hardLinks, lock = std::move(*taken)] {
              while (!ending.load()) std::this_thread::yield();
              std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the end is waiting now
              Hooks hooks;
              if (!hardLinks) hooks.Refuse = [](std::string_view call) { return call == "link" ? EPERM : 0; };
              if (!Apply(lock, kNew, program.string(), 0755, hooks)) std::_Exit(11);
            }).detach();
            if (sig != 0) ::kill(::getpid(), sig);
            ending = true;
            std::_Exit(shutdown::Finish(0));
          },
          [sig](int status) {
            // A signal that kills outright may win the race with the end
            // that had begun: either is a whole ending.
            return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                   (sig == SIGALRM && WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM);
          },
          "");
      EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"zelctl"});
      EXPECT_EQ(testutil::ReadAll(program), kNew);
    }
  }
}

// Waiting for another holder ends as soon as the caller's context is
// cancelled, with the context's error, and takes no lock however soon the
// other lets go.
TEST(LockTest, ACancelledWaitEndsAtOnce) {
  TempDir dir;
  const std::string program = (dir.path() / "zelctl").string();
  auto first = LockBeside(program, std::chrono::milliseconds(0), context::Background());
  ASSERT_TRUE(first) << first.error().Text();
  auto [ctx, cancel] = context::WithCancel(context::Background());
  std::thread interrupt([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  // Were the cancellation ignored, this would wait a minute and then fail
  // with ErrLocked.
  auto second = LockBeside(program, std::chrono::minutes(1), ctx);
  interrupt.join();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(context::Canceled())) << second.error().Text();

  { Lock gone = std::move(*first); }
  auto late = LockBeside(program, std::chrono::minutes(1), ctx);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(context::Canceled()));
  EXPECT_FALSE(fs::exists(dir.path() / ".zelctl.lock"));
}

// Once the process has begun to end, no lock is taken.
TEST(LockTest, NoLockOnceTheEndHasBegun) {
  TempDir dir;
  const std::string program = (dir.path() / "zelctl").string();
  EXPECT_EXIT(
      {
        shutdown::WaitForSections();
        auto taken = LockBeside(program, std::chrono::milliseconds(0), context::Background());
        std::_Exit(!taken && taken.error().Is(shutdown::ErrEnding) && !fs::exists(dir.path() / ".zelctl.lock") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelctl::platform::selfreplace
