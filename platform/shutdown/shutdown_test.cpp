#include "platform/shutdown/shutdown.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/temporary_file.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::shutdown {
namespace {

using namespace std::chrono_literals;

extern "C" char** environ;

// Each test runs in a process of its own (CTest starts one per test), so
// Start blocks the signals in a process that has no other thread yet.

bool waitCancelled(const context::Context& ctx) {
  for (int i = 0; i < 500 && !ctx.Cancelled(); ++i) usleep(10'000);
  return ctx.Cancelled();
}

std::uint64_t bit(int sig) { return std::uint64_t{1} << (sig - 1); }

// The C library keeps the signals between 31 and SIGRTMIN for itself and
// sets them as it likes in a child it starts.
std::uint64_t withoutTheLibrarys(std::uint64_t signals) {
  for (int sig = 32; sig < SIGRTMIN; ++sig) signals &= ~bit(sig);
  return signals;
}

// The signal mask and the ignored signals of a child started with
// SetChildSignals, as the child's /proc/self/status shows them.
struct ChildSignals {
  std::uint64_t blocked = ~std::uint64_t{0};
  std::uint64_t ignored = ~std::uint64_t{0};
};

ChildSignals childSignals() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  ChildSignals got;
  if (SetChildSignals(&attr) == 0) {
    char arg0[] = "grep";
    char arg1[] = "-E";
    char arg2[] = "^Sig(Blk|Ign):";
    char arg3[] = "/proc/self/status";
    char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "grep", &actions, &attr, argv, environ) == 0) {
      close(fds[1]);
      fds[1] = -1;
      std::string out;
      char buf[256];
      for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
      waitpid(pid, nullptr, 0);
      auto field = [&out](const std::string& name) {
        const std::size_t at = out.find(name + ":\t");
        return at == std::string::npos ? ~std::uint64_t{0} : std::stoull(out.substr(at + name.size() + 2), nullptr, 16);
      };
      got.blocked = field("SigBlk");
      got.ignored = withoutTheLibrarys(field("SigIgn"));
    }
  }
  if (fds[1] >= 0) close(fds[1]);
  close(fds[0]);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return got;
}

TEST(ShutdownTest, StartGivesTheOneProcessContext) {
  EXPECT_FALSE(ProcessContext().Done().stop_possible()) << "Background before Start";
  context::Context ctx = Start();
  EXPECT_TRUE(ctx.Done().stop_possible());
  EXPECT_FALSE(ctx.Cancelled());
  EXPECT_EQ(Start().Done(), ctx.Done());
  EXPECT_EQ(ProcessContext().Done(), ctx.Done());
}

// What zelctl changes for itself (signals blocked, SIGPIPE ignored) is back
// at the default in a child: nothing blocked, nothing ignored.
TEST(ShutdownTest, AChildStartsWithNothingBlockedOrIgnored) {
  Start();
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  ASSERT_EQ(sigismember(&current, SIGINT), 1);
  ASSERT_EQ(sigismember(&current, SIGUSR1), 1);
  ChildSignals child = childSignals();
  EXPECT_EQ(child.blocked, 0u);
  EXPECT_EQ(child.ignored, 0u);
}

// Every way a person or the system asks the process to end: Ctrl+C, kill,
// the terminal closing, Ctrl+\.
class EndingSignalTest : public testing::TestWithParam<int> {};

// Each cancels the process context, and later ones of any kind are
// absorbed: the process lives on.
TEST_P(EndingSignalTest, CancelsAndLaterOnesAreAbsorbed) {
  const int sig = GetParam();
  context::Context ctx = Start();
  kill(getpid(), sig);
  ASSERT_TRUE(waitCancelled(ctx));
  EXPECT_EQ(ctx.Err()->Text(), "context canceled");
  for (int later : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) kill(getpid(), later);
  usleep(50'000);
  SUCCEED();
}

// One that has arrived but is not taken yet is seen as pending (here no
// signal thread runs: the test only blocks it).
TEST_P(EndingSignalTest, IsSeenPendingUntilItIsTaken) {
  const int sig = GetParam();
  EXPECT_EXIT(
      {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_BLOCK, &one, nullptr);
        if (InterruptPending()) std::_Exit(1);
        kill(getpid(), sig);
        if (!InterruptPending()) std::_Exit(2);
        int taken = 0;
        sigwait(&one, &taken);
        if (taken != sig || InterruptPending()) std::_Exit(3);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Started with it ignored (nohup's SIGHUP, the SIGINT and SIGQUIT of a
// script's background job), the process keeps it ignored: it neither
// cancels nor ends the process, and a child starts with it ignored too,
// while another of the four still cancels. The check runs in a new process
// (the threadsafe death test executes the test program again), which
// starts with the signal ignored.
TEST_P(EndingSignalTest, IgnoredAtStartStaysIgnoredHereAndInChildren) {
  const int sig = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(sig, &ignore, &saved);
  EXPECT_EXIT(
      {
        context::Context ctx = Start();
        kill(getpid(), sig);
        usleep(100'000);
        if (ctx.Cancelled()) std::_Exit(1);
        if (InterruptPending()) std::_Exit(2);
        ChildSignals child = childSignals();
        // The test framework starts this process with SIGPROF ignored too.
        if ((child.ignored & ~bit(SIGPROF)) != bit(sig)) std::_Exit(3);
        if (child.blocked != 0) std::_Exit(4);
        kill(getpid(), sig == SIGTERM ? SIGINT : SIGTERM);
        std::_Exit(waitCancelled(ctx) ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
  sigaction(sig, &saved, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

// A signal that would kill the process outright waits while a section is
// open, then kills it, once the temporary files are gone.
TEST(ShutdownTest, ADeadlySignalWaitsForTheSectionsAndTheTemporaryFiles) {
  for (int sig : {SIGUSR1, SIGALRM, SIGXCPU, SIGRTMIN + 3}) {
    SCOPED_TRACE(strsignal(sig));
    testutil::TempDir dir;
    EXPECT_EXIT(
        {
          rlimit noCore{};  // no core file for SIGXCPU
          setrlimit(RLIMIT_CORE, &noCore);
          Start();
          auto temporary =
              fs::TemporaryFile::Create(dir.path().string(), "left-", "", 0600, [] { return std::string("1"); });
          if (!temporary) std::_Exit(10);
          std::optional<Section> section;
          auto opened = Section::Open();
          if (!opened) std::_Exit(11);
          section.emplace(std::move(*opened));
          kill(getpid(), sig);
          usleep(100'000);
          // Alive here: the signal waits for the section.
          section.reset();
          sleep(5);
          std::_Exit(12);
        },
        testing::KilledBySignal(sig), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// Without an interrupt the last step returns the status, after the open
// sections and with the temporary files gone; after one it ends the
// process itself with that status.
TEST(ShutdownTest, FinishWaitsRemovesAndEndsAfterAnInterrupt) {
  testutil::TempDir dir;
  EXPECT_EXIT(
      {
        Start();
        auto temporary =
            fs::TemporaryFile::Create(dir.path().string(), "left-", "", 0600, [] { return std::string("1"); });
        if (!temporary) std::_Exit(10);
        const int status = Finish(3);
        if (!std::filesystem::is_empty(dir.path())) std::_Exit(11);
        std::_Exit(status == 3 ? 0 : 12);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        context::Context ctx = Start();
        kill(getpid(), SIGINT);
        if (!waitCancelled(ctx)) std::_Exit(10);
        Finish(7);
        std::_Exit(11);  // not reached
      },
      testing::ExitedWithCode(7), "");
}

// Detached work that is done is waited for until its thread has wholly
// ended, its thread-local clean-ups included, before Finish returns and
// exit() runs the libraries' clean-ups; work still running ends the process
// in Finish itself, without them.
TEST(ShutdownTest, FinishAccountsForDetachedWork) {
  EXPECT_EXIT(
      {
        Start();
        static std::atomic<bool> ending{false};
        static std::atomic<bool> ended{false};
        RunDetached([] {
          // Destroyed as the thread ends, after the work has returned.
          struct Late {
            ~Late() {
              ending = true;
              usleep(200'000);
              ended = true;
            }
          };
          thread_local Late late;
          (void)&late;
        });
        while (!ending) usleep(1'000);
        const int status = Finish(3);
        std::_Exit(!ended ? 10 : status == 3 ? 0 : 11);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        Start();
        std::atexit([] { std::_Exit(10); });  // the libraries' clean-ups
        RunDetached([] { pause(); });
        std::fputs("flushed", stderr);
        Finish(5);
        std::_Exit(11);  // not reached
      },
      testing::ExitedWithCode(5), "flushed");
}

// A reader gone from standard output: the process dies of SIGPIPE, as a
// shell expects of `| head`, once the section another thread holds is
// closed and the temporary files are gone.
TEST(ShutdownTest, FinishByBrokenPipeWaitsRemovesAndDiesOfSigpipe) {
  testutil::TempDir dir;
  const std::filesystem::path closed = dir.path() / "section-closed";
  EXPECT_EXIT(
      {
        Start();
        auto temporary =
            fs::TemporaryFile::Create(dir.path().string(), "left-", "", 0600, [] { return std::string("1"); });
        if (!temporary) std::_Exit(10);
        auto opened = Section::Open();
        if (!opened) std::_Exit(11);
        std::thread([section = std::move(*opened), closed]() mutable {
          usleep(100'000);
          std::FILE* f = std::fopen(closed.c_str(), "w");
          if (f != nullptr) std::fclose(f);
          std::optional<Section> gone(std::move(section));
        }).detach();
        FinishByBrokenPipe();
      },
      testing::KilledBySignal(SIGPIPE), "");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"section-closed"});
}

}  // namespace
}  // namespace zelctl::platform::shutdown
