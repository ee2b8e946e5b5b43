#include "platform/context/signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelctl::platform::context {
namespace {

using namespace std::chrono_literals;

extern "C" char** environ;

// Each test runs in a process of its own (CTest starts one per test), so
// the one-time blocking of the signals happens in a single-threaded process.

bool waitCancelled(const Context& ctx) {
  for (int i = 0; i < 500 && !ctx.Cancelled(); ++i) usleep(10'000);
  return ctx.Cancelled();
}

TEST(ContextSignalsTest, FirstSignalCancelsLaterOnesAreAbsorbed) {
  auto sc = NotifyContext(Background());
  auto [child, cancelChild] = WithCancel(sc.ctx);
  EXPECT_FALSE(sc.ctx.Cancelled());

  kill(getpid(), SIGTERM);
  ASSERT_TRUE(waitCancelled(sc.ctx));
  EXPECT_TRUE(child.Cancelled());
  EXPECT_EQ(sc.ctx.Err()->Text(), "context canceled");

  // Absorbed: the process lives on.
  kill(getpid(), SIGINT);
  kill(getpid(), SIGTERM);
  usleep(50'000);
  SUCCEED();
  sc.stop();
}

TEST(ContextSignalsTest, ProcessContextIsTheFirstRegistrationStillAlive) {
  EXPECT_FALSE(ProcessContext().Done().stop_possible()) << "Background before any registration";
  auto first = NotifyContext(Background());
  auto second = NotifyContext(Background());
  auto [child, cancelChild] = WithCancel(first.ctx);
  cancelChild();  // a narrower context's end is not the process's
  EXPECT_FALSE(ProcessContext().Cancelled());

  kill(getpid(), SIGINT);
  ASSERT_TRUE(waitCancelled(ProcessContext()));
  EXPECT_TRUE(first.ctx.Cancelled());

  first.stop();
  EXPECT_FALSE(ProcessContext().Done().stop_possible());
  second.stop();
}

TEST(ContextSignalsTest, AfterStopASignalHasItsUsualEffect) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto sc = NotifyContext(Background());
        sc.stop();
        EXPECT_TRUE(sc.ctx.Cancelled());
        kill(getpid(), SIGINT);
        sleep(5);
        std::exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
}

// A signal that has arrived but that nobody has taken yet is told apart
// from none (here no signal thread runs: the child only blocks them).
TEST(ContextSignalsTest, APendingSignalIsSeenUntilItIsTaken) {
  EXPECT_EXIT(
      {
        sigset_t watched;
        sigemptyset(&watched);
        sigaddset(&watched, SIGINT);
        sigaddset(&watched, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &watched, nullptr);
        if (SignalPending()) std::_Exit(1);
        kill(getpid(), SIGTERM);
        if (!SignalPending()) std::_Exit(2);
        int sig = 0;
        sigwait(&watched, &sig);
        if (sig != SIGTERM || SignalPending()) std::_Exit(3);
        kill(getpid(), SIGINT);
        if (!SignalPending()) std::_Exit(4);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// A child started with the spawn mask does not inherit the blocked signals.
TEST(ContextSignalsTest, SpawnedChildGetsTheOriginalMask) {
  auto sc = NotifyContext(Background());
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  EXPECT_TRUE(sigismember(&current, SIGINT));
  sigset_t spawnMask = SpawnSignalMask();
  EXPECT_FALSE(sigismember(&spawnMask, SIGINT));
  EXPECT_FALSE(sigismember(&spawnMask, SIGTERM));

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  ASSERT_EQ(SetSpawnSignalMask(&attr), 0);
  char arg0[] = "grep";
  char arg1[] = "^SigBlk";
  char arg2[] = "/proc/self/status";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "grep", &actions, &attr, argv, environ), 0);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  // "SigBlk:\t0000000000000000": bit 1 is SIGINT, bit 14 SIGTERM.
  auto tab = out.find('\t');
  ASSERT_NE(tab, std::string::npos) << out;
  unsigned long long blocked = std::stoull(out.substr(tab + 1), nullptr, 16);
  EXPECT_EQ(blocked & (1ULL << (SIGINT - 1)), 0u) << out;
  EXPECT_EQ(blocked & (1ULL << (SIGTERM - 1)), 0u) << out;
  sc.stop();
}

// Every way a person or the system asks the process to end: Ctrl+C, kill,
// the terminal closing, Ctrl+\.
class EndingSignalTest : public testing::TestWithParam<int> {};

// Each cancels the context (blocked, and taken by the signal thread, while a
// child would start without it blocked); later ones of any kind are absorbed.
TEST_P(EndingSignalTest, CancelsTheContextAndLaterOnesAreAbsorbed) {
  const int sig = GetParam();
  auto sc = NotifyContext(Background());
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  EXPECT_TRUE(sigismember(&current, sig));
  sigset_t spawnMask = SpawnSignalMask();
  EXPECT_FALSE(sigismember(&spawnMask, sig));

  kill(getpid(), sig);
  ASSERT_TRUE(waitCancelled(sc.ctx));
  EXPECT_TRUE(ProcessContext().Cancelled());
  for (int later : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) kill(getpid(), later);
  usleep(50'000);
  sc.stop();
}

// One that has arrived but is not taken yet is seen as pending (here no
// signal thread runs: the child only blocks them).
TEST_P(EndingSignalTest, IsSeenPendingUntilItIsTaken) {
  const int sig = GetParam();
  EXPECT_EXIT(
      {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_BLOCK, &one, nullptr);
        if (SignalPending()) std::_Exit(1);
        kill(getpid(), sig);
        if (!SignalPending()) std::_Exit(2);
        int taken = 0;
        sigwait(&one, &taken);
        if (taken != sig || SignalPending()) std::_Exit(3);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

// Started with the terminal's hang-up and quit ignored (nohup, a job in the
// background of a script), the process keeps them ignored: they neither
// cancel nor end it, while SIGTERM still cancels.
TEST(ContextSignalsTest, HangUpAndQuitIgnoredAtStartStayIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGHUP, &ignore, nullptr);
        sigaction(SIGQUIT, &ignore, nullptr);
        auto sc = NotifyContext(Background());
        kill(getpid(), SIGHUP);
        kill(getpid(), SIGQUIT);
        usleep(100'000);
        if (sc.ctx.Cancelled()) std::_Exit(1);
        if (SignalPending()) std::_Exit(2);
        kill(getpid(), SIGTERM);
        std::_Exit(waitCancelled(sc.ctx) ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelctl::platform::context
