#include "platform/shutdown/shutdown.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/output_file.hpp"
#include "platform/fs/temporary_file.hpp"
#include "platform/shutdown/cleanup.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::shutdown {
namespace {

using namespace std::chrono_literals;

extern "C" char** environ;

// Start changes the whole process and is never undone: every test that
// calls it does so in a child of its own (a death test), which starts with
// no other thread, so that the program also passes run as one process.

// In such a child: ends it with status 1 and what failed on standard error,
// which the death test shows, unless ok.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::_Exit(1);
}

// Waits, 5 s at most (a guard against a hang only), for the signal thread.
bool waitCancelled(const context::Context& ctx) {
  for (int i = 0; i < 500 && !ctx.Cancelled(); ++i) usleep(10'000);
  return ctx.Cancelled();
}

bool pending(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigpending(&set);
  return sigismember(&set, sig) == 1;
}

// Waits, 5 s at most, until the signal thread has taken every one of sigs
// sent to the process: none of them is pending any more.
bool waitTaken(std::initializer_list<int> sigs) {
  for (int i = 0; i < 500; ++i) {
    bool any = false;
    for (int sig : sigs) any = any || pending(sig);
    if (!any) return true;
    usleep(10'000);
  }
  return false;
}

context::Context started() {
  auto ctx = Start();
  check(ctx.has_value(), "Start");
  return *ctx;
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

// The signals this process ignores, as its /proc/self/status shows them.
std::uint64_t ignoredHere() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:\t", 0) == 0) return withoutTheLibrarys(std::stoull(line.substr(8), nullptr, 16));
  }
  return ~std::uint64_t{0};
}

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
  EXPECT_EXIT(
      {
        check(!ProcessContext().Done().stop_possible(), "Background before Start");
        context::Context ctx = started();
        check(ctx.Done().stop_possible(), "a context that can be cancelled");
        check(!ctx.Cancelled(), "not cancelled");
        check(started().Done() == ctx.Done(), "the same context again");
        check(ProcessContext().Done() == ctx.Done(), "ProcessContext");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// What zelctl changes for itself (signals blocked, SIGPIPE ignored) is back
// at the default in a child: nothing blocked, nothing ignored.
TEST(ShutdownTest, AChildStartsWithNothingBlockedOrIgnored) {
  EXPECT_EXIT(
      {
        started();
        sigset_t current;
        pthread_sigmask(SIG_BLOCK, nullptr, &current);
        check(sigismember(&current, SIGINT) == 1, "SIGINT blocked here");
        check(sigismember(&current, SIGUSR1) == 1, "SIGUSR1 blocked here");
        ChildSignals child = childSignals();
        check(child.blocked == 0u, "nothing blocked in the child");
        // The test framework starts this process with SIGPROF ignored.
        check((child.ignored & ~bit(SIGPROF)) == 0u, "nothing ignored in the child");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Started with SIGCHLD ignored (a daemon's habit, kept across exec), the
// kernel would reap every child at once and no wait could succeed: zelctl
// sets it back to its default, for itself and for its children. The check
// runs in this test program started again through env with SIGCHLD
// ignored (the test framework cannot wait for a death test's child with
// it ignored).
TEST(ShutdownTest, ChildEndsIgnoredAtStartAreTakenBackToTheDefault) {
  if (std::getenv("ZEL_TEST_STARTED_WITH_SIGCHLD_IGNORED") != nullptr) {
    started();
    struct sigaction now {};
    sigaction(SIGCHLD, nullptr, &now);
    check(now.sa_handler == SIG_DFL, "SIGCHLD at its default here");
    ChildSignals child = childSignals();  // waits for its child
    check(child.ignored != ~std::uint64_t{0}, "the child was waited for");
    check((child.ignored & bit(SIGCHLD)) == 0, "SIGCHLD at its default in the child");
    std::_Exit(0);
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=ShutdownTest.ChildEndsIgnoredAtStartAreTakenBackToTheDefault";
  std::vector<std::string> args = {"env", "--ignore-signal=CHLD", "ZEL_TEST_STARTED_WITH_SIGCHLD_IGNORED=1", self,
                                   filter};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "env", nullptr, &attr, argv.data(), environ), 0);
  posix_spawnattr_destroy(&attr);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the lines \"failed: ...\" above";
}

// Every way a person or the system asks the process to end: Ctrl+C, kill,
// the terminal closing, Ctrl+\.
class EndingSignalTest : public testing::TestWithParam<int> {};

// Each cancels the process context, and later ones of any kind are
// absorbed: the process lives on.
TEST_P(EndingSignalTest, CancelsAndLaterOnesAreAbsorbed) {
  const int sig = GetParam();
  EXPECT_EXIT(
      {
        context::Context ctx = started();
        kill(getpid(), sig);
        check(waitCancelled(ctx), "cancelled");
        check(ctx.Err()->Text() == "context canceled", "context canceled");
        for (int later : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) kill(getpid(), later);
        // Taken, and the process lives on: it ends here, of its own accord.
        check(waitTaken({SIGINT, SIGTERM, SIGHUP, SIGQUIT}), "the later ones taken");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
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
  // The new process starts with what this one ignores: the signal, and
  // whatever else the test framework or an earlier test left ignored.
  const std::uint64_t ignoredAtItsStart = ignoredHere();
  EXPECT_EXIT(
      {
        context::Context ctx = started();
        kill(getpid(), sig);
        usleep(100'000);
        if (ctx.Cancelled()) std::_Exit(1);
        if (InterruptPending()) std::_Exit(2);
        ChildSignals child = childSignals();
        if (child.ignored != ignoredAtItsStart || (child.ignored & bit(sig)) == 0) std::_Exit(3);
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
// open, then kills it, once the temporary files are gone. That the signal
// thread has taken it shows when it is no longer pending; the child says
// on standard error that it still lives with the section open, some time
// after that, and only then lets the section go.
TEST(ShutdownTest, ADeadlySignalWaitsForTheSectionsAndTheTemporaryFiles) {
  for (int sig : {SIGUSR1, SIGALRM, SIGXCPU, SIGRTMIN + 3}) {
    SCOPED_TRACE(strsignal(sig));
    testutil::TempDir dir;
    EXPECT_EXIT(
        {
          rlimit noCore{};  // no core file for SIGXCPU
          setrlimit(RLIMIT_CORE, &noCore);
          started();
          auto temporary =
              fs::TemporaryFile::Create(dir.path().string(), "left-", "", 0600, [] { return std::string("1"); });
          check(temporary.has_value(), "temporary file");
          std::optional<Section> section;
          auto opened = Section::Open();
          check(opened.has_value(), "section");
          section.emplace(std::move(*opened));
          kill(getpid(), sig);
          check(waitTaken({sig}), "taken");
          usleep(100'000);  // what a signal thread that did not wait would need to end the process
          check(std::filesystem::exists(temporary->path), "the temporary file kept while the section is open");
          std::fputs("alive with the section open\n", stderr);
          section.reset();
          sleep(5);
          std::_Exit(12);
        },
        testing::KilledBySignal(sig), "alive with the section open");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// The signal thread does not wait for the sections itself: while a deadly
// signal waits for one, an interrupt still cancels the process context, so
// that the command can end and let its section go.
TEST(ShutdownTest, AnInterruptIsTakenWhileADeadlySignalWaitsForASection) {
  EXPECT_EXIT(
      {
        context::Context ctx = started();
        std::optional<Section> section;
        auto opened = Section::Open();
        check(opened.has_value(), "section");
        section.emplace(std::move(*opened));
        kill(getpid(), SIGUSR1);
        check(waitTaken({SIGUSR1}), "SIGUSR1 taken");
        kill(getpid(), SIGINT);
        check(waitCancelled(ctx), "cancelled while the deadly signal waits");
        std::fputs("cancelled meanwhile\n", stderr);
        section.reset();
        sleep(5);
        std::_Exit(12);
      },
      testing::KilledBySignal(SIGUSR1), "cancelled meanwhile");
}

// A file that --output-file made and that holds nothing yet goes with the
// process when a deadly signal ends it; one that was there before stays,
// and so does one already written.
TEST(ShutdownTest, ADeadlySignalRemovesTheOutputFilesItMadeThatAreStillEmpty) {
  testutil::TempDir dir;
  const std::string made = (dir.path() / "made.json").string();
  const std::string written = (dir.path() / "written.json").string();
  const std::string before = dir.Write("before.json", "mine\n").string();
  EXPECT_EXIT(
      {
        started();
        auto madeFile = fs::OutputFile::Open(made, 0600);
        auto writtenFile = fs::OutputFile::Open(written, 0600);
        auto beforeFile = fs::OutputFile::Open(before, 0600);
        check(madeFile && writtenFile && beforeFile, "opened");
        check(madeFile->Created() && !beforeFile->Created(), "which were made");
        check(writtenFile->Replace("credentials\n").has_value(), "written");
        kill(getpid(), SIGUSR1);
        sleep(5);
        std::_Exit(12);
      },
      testing::KilledBySignal(SIGUSR1), "");
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_EQ(testutil::ReadAll(written), "credentials\n");
  EXPECT_EQ(testutil::ReadAll(before), "mine\n");
}

// As the first process of a PID namespace (a container's entrypoint), the
// kernel drops a signal at its default action that the process sends
// itself: the re-raised one. The process still ends, with status 128 + the
// signal as a shell reports a death by it, its temporary files gone. The
// child makes the namespace and waits for its first process, which it
// signals from outside as a container's manager does; it exits with what
// it saw: the status, or 100 + a signal.
TEST(ShutdownTest, AsTheFirstProcessOfAPidNamespaceADeadlySignalStillEndsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root";
  testutil::TempDir dir;
  EXPECT_EXIT(
      {
        check(unshare(CLONE_NEWPID) == 0, "unshare");
        int ready[2];
        check(pipe(ready) == 0, "pipe");
        const pid_t first = fork();
        check(first >= 0, "fork");
        if (first == 0) {
          close(ready[0]);
          check(getpid() == 1, "the first process");
          started();
          auto temporary =
              fs::TemporaryFile::Create(dir.path().string(), "left-", "", 0600, [] { return std::string("1"); });
          check(temporary.has_value(), "temporary file");
          check(write(ready[1], "r", 1) == 1, "ready");
          sleep(5);
          std::_Exit(12);
        }
        close(ready[1]);
        char c = 0;
        check(read(ready[0], &c, 1) == 1, "ready");
        kill(first, SIGUSR1);
        int status = 0;
        check(waitpid(first, &status, 0) == first, "waited");
        std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
      },
      testing::ExitedWithCode(128 + SIGUSR1), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Without an interrupt the last step returns the status, after the open
// sections and with the temporary files gone; after one it ends the
// process itself with that status.
TEST(ShutdownTest, FinishWaitsRemovesAndEndsAfterAnInterrupt) {
  testutil::TempDir dir;
  EXPECT_EXIT(
      {
        started();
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
        context::Context ctx = started();
        kill(getpid(), SIGINT);
        if (!waitCancelled(ctx)) std::_Exit(10);
        Finish(7);
        std::_Exit(11);  // not reached
      },
      testing::ExitedWithCode(7), "");
}

// A deadly signal taken while a section is open is how the process ends,
// even when the command meanwhile failed (the end refused it a child) and
// took the way out: Finish leaves the end to the signal.
TEST(ShutdownTest, AfterADeadlySignalTheWayOutDiesOfIt) {
  EXPECT_EXIT(
      {
        started();
        // The signal thread ends the process only after this: a way out
        // that did not leave the end to it would have exited by then.
        Cleanup slow([] { usleep(300'000); });
        auto opened = Section::Open();
        if (!opened) std::_Exit(10);
        kill(getpid(), SIGUSR1);
        for (;;) {  // until the signal thread has taken it
          sigset_t pending;
          sigpending(&pending);
          if (sigismember(&pending, SIGUSR1) == 0) break;
          usleep(1'000);
        }
        std::thread closer([section = std::move(*opened)]() mutable {
          usleep(100'000);
          std::optional<Section> gone(std::move(section));
        });
        closer.detach();
        std::_Exit(Finish(3));
      },
      testing::KilledBySignal(SIGUSR1), "");
}

// An ending signal that has reached the process but is not taken yet (a
// group's Ctrl+C, whose copy for a child already ended the work) counts as
// an interrupt: Finish ends the process without exit()'s clean-ups. Sent
// to the calling thread alone, the signal stays pending for as long as the
// test needs: the signal thread never takes it.
TEST(ShutdownTest, FinishCountsAnInterruptNotYetTaken) {
  EXPECT_EXIT(
      {
        context::Context ctx = started();
        std::atexit([] { std::_Exit(10); });  // the libraries' clean-ups
        pthread_kill(pthread_self(), SIGINT);
        if (ctx.Cancelled()) std::_Exit(11);
        std::exit(Finish(7));
      },
      testing::ExitedWithCode(7), "");
}

// Detached work that is done is waited for until its thread has wholly
// ended, its thread-local clean-ups included, before Finish returns and
// exit() runs the libraries' clean-ups; work still running ends the process
// in Finish itself, without them, but with the output it buffered (here
// standard output into a pipe, which the C library buffers whole) written.
TEST(ShutdownTest, FinishAccountsForDetachedWork) {
  EXPECT_EXIT(
      {
        started();
        static std::atomic<bool> ending{false};
        static std::atomic<bool> ended{false};
        check(RunDetached([] {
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
              }).has_value(),
              "RunDetached");
        while (!ending) usleep(1'000);
        const int status = Finish(3);
        std::_Exit(!ended ? 10 : status == 3 ? 0 : 11);
      },
      testing::ExitedWithCode(0), "");
  int out[2];
  ASSERT_EQ(pipe2(out, O_NONBLOCK), 0);
  EXPECT_EXIT(
      {
        close(out[0]);
        std::fflush(stdout);
        check(dup2(out[1], STDOUT_FILENO) == STDOUT_FILENO, "standard output into the pipe");
        started();
        std::atexit([] { std::_Exit(10); });  // the libraries' clean-ups
        check(RunDetached([] { pause(); }).has_value(), "RunDetached");
        std::cout << "flushed";
        std::printf(" too");
        Finish(5);
        std::_Exit(11);  // not reached
      },
      testing::ExitedWithCode(5), "");
  close(out[1]);
  char buf[64] = {};
  const ssize_t n = read(out[0], buf, sizeof buf - 1);
  close(out[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "flushed too");
}

// An exception that escapes the command is told once and counts as a
// failure, and the last step still runs: no temporary file stays.
TEST(ShutdownTest, AnExceptionThatEscapesTheCommandGoesThroughTheLastStep) {
  testutil::TempDir dir;
  EXPECT_EXIT(
      {
        started();
        const int status = FinishAfter(
            [&dir]() -> int {
              auto temporary =
                  fs::TemporaryFile::Create(dir.path().string(), "left-", "", 0600, [] { return std::string("1"); });
              check(temporary.has_value(), "temporary file");
              throw std::runtime_error("out of the blue");
            },
            [](const std::string& what) { std::fprintf(stderr, "escaped: %s\n", what.c_str()); });
        std::_Exit(status);
      },
      testing::ExitedWithCode(1), "^escaped: out of the blue\n$");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// When no thread can be made (the limit of processes of the user reached),
// Start and RunDetached fail with an error, and Start leaves the signals as
// they were. Root is exempt from the limit: the child runs as nobody.
TEST(ShutdownTest, WithoutThreadsStartAndRunDetachedFail) {
  EXPECT_EXIT(
      {
        if (geteuid() == 0) check(setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0, "nobody");
        const rlimit none{};
        check(setrlimit(RLIMIT_NPROC, &none) == 0, "no more threads");
        auto ctx = Start();
        check(!ctx.has_value(), "Start fails");
        check(ctx.error().Text() == "cannot start a thread: resource temporarily unavailable", "Start's error");
        sigset_t current;
        pthread_sigmask(SIG_BLOCK, nullptr, &current);
        check(sigismember(&current, SIGINT) == 0 && sigismember(&current, SIGUSR1) == 0, "nothing blocked");
        static std::atomic<bool> ran{false};
        auto detached = RunDetached([] { ran = true; });
        check(!detached.has_value(), "RunDetached fails");
        check(detached.error().Text() == "cannot start a thread: resource temporarily unavailable", "its error");
        check(!ran, "the work did not run");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// A signal aimed at one thread is that thread's alone: sigwait on the
// signal thread never takes it. SIGXFSZ, which the kernel sends to the
// thread that writes past the file-size limit, leaves that write failing
// with EFBIG; one sent with pthread_kill stays pending there. Neither ends
// the process: an interrupt taken later still ends it through Finish.
TEST(ShutdownTest, ASignalAimedAtOneThreadStaysWithThatThread) {
  testutil::TempDir dir;
  EXPECT_EXIT(
      {
        rlimit noCore{};
        setrlimit(RLIMIT_CORE, &noCore);
        context::Context ctx = started();
        rlimit small{};
        small.rlim_cur = 16;
        small.rlim_max = RLIM_INFINITY;
        check(setrlimit(RLIMIT_FSIZE, &small) == 0, "file-size limit");
        const int fd = open((dir.path() / "big").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        check(fd >= 0, "open");
        const std::string data(32, 'x');
        check(write(fd, data.data(), data.size()) == 16, "written up to the limit");
        check(write(fd, data.data(), data.size()) == -1 && errno == EFBIG, "then EFBIG");
        check(pending(SIGXFSZ), "SIGXFSZ pending on this thread");
        check(pthread_kill(pthread_self(), SIGUSR1) == 0, "pthread_kill");
        kill(getpid(), SIGINT);
        check(waitCancelled(ctx), "a later interrupt taken");
        check(pending(SIGXFSZ) && pending(SIGUSR1), "both still pending here");
        Finish(0);
        std::_Exit(11);  // not reached: Finish ends an interrupted process
      },
      testing::ExitedWithCode(0), "");
}

// A reader gone from standard output: the process dies of SIGPIPE, as a
// shell expects of `| head`, once the section another thread holds is
// closed and the temporary files are gone.
TEST(ShutdownTest, FinishByBrokenPipeWaitsRemovesAndDiesOfSigpipe) {
  testutil::TempDir dir;
  const std::filesystem::path closed = dir.path() / "section-closed";
  EXPECT_EXIT(
      {
        started();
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
