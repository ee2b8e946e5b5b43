// A result written to a reader that does not read it: one that stopped
// reading holds zelctl only until it is asked to end; one that went away
// (`| head -1`) ends it quietly by SIGPIPE, as it ends other programs. zelctl
// is started here as a shell starts it: the ending signals and SIGPIPE at
// their defaults, standard output a pipe or a FIFO.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/harness.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string kAPIKey = "fake0000-0000-0000-0000-000000000000";

// The system's own one-page pipe: a few accounts fill it.
constexpr int kSmallPipe = 4096;

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

struct Start {
  bool sigpipeIgnored = false;
  bool errToOut = false;  // 2>&1
  // A command line that runs zelctl, its path and arguments appended.
  std::vector<std::string> through = {};
};

// zelctl running with its standard output on out, its standard error in a
// file, in a TMPDIR of its own.
class Zelctl {
 public:
  Zelctl(const std::vector<std::string>& args, int out, const fs::path& dir, const Start& start = {})
      : errFile_(dir / "stderr") {
    const bool sigpipeIgnored = start.sigpipeIgnored;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (start.errToOut) {
      posix_spawn_file_actions_adddup2(&actions, out, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The test run itself may have been started with any of them ignored.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
    if (!sigpipeIgnored) sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // A child started with SIGPIPE ignored keeps it so (posix_spawn resets
    // only handled signals): set it here, restored after the spawn.
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    if (sigpipeIgnored) ::sigaction(SIGPIPE, &ignore, &saved);

    tmp_ = dir / "tmp";
    fs::create_directories(tmp_);
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "TMPDIR=" + tmp_.string(), "http_proxy=http://127.0.0.1:9",
                                 "https_proxy=http://127.0.0.1:9", "no_proxy=127.0.0.1,localhost"};
    std::vector<std::string> argv = start.through;
    argv.push_back(ZELCTL_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, &attr, cargv.data(), cenv.data());
    if (sigpipeIgnored) ::sigaction(SIGPIPE, &saved, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("spawn zelctl");
  }
  ~Zelctl() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Zelctl(const Zelctl&) = delete;
  Zelctl& operator=(const Zelctl&) = delete;

  pid_t pid() const { return pid_; }

  // The wait status once zelctl has ended, or nullopt after limit.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (!status_) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else if (std::chrono::steady_clock::now() > deadline) {
        return std::nullopt;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return status_;
  }

  std::string Err() const { return testutil::ReadAll(errFile_); }
  std::vector<fs::path> LeftInTmp() const {
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(tmp_)) left.push_back(e.path());
    return left;
  }

 private:
  fs::path errFile_, tmp_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string readAll(int fd) {
  std::string got;
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
  return got;
}

class StdoutReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    const std::string team = fake_.AddTeam("Platform");
    for (int i = 0; i < 1000; ++i) fake_.AddServiceAccount(fmt::format("account-{:03}", i), team, "");
  }

  std::vector<std::string> list() const {
    return {"iam", "sa", "list", "--no-prompts", "--api-url", fake_.URL(), "--api-key", kAPIKey};
  }

  // What the listing prints when it is all read.
  std::string wholeListing() {
    Outcome o = RunZelctl(list());
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  }

  fakecontrolplane::Server fake_;
  TempDir dir_;
};

// Standard output as a shell gives it: the write end of a pipe, or a FIFO
// opened for writing (`> fifo`); the reader's end stays with the test.
Pipe smallChannel(bool fifo, const fs::path& dir) {
  Pipe p;
  if (fifo) {
    const std::string path = (dir / "out.fifo").string();
    fs::remove(path);
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    p.read = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    p.write = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  } else {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    p.read = fds[0];
    p.write = fds[1];
  }
  if (p.read < 0 || p.write < 0 || ::fcntl(p.write, F_SETPIPE_SZ, kSmallPipe) != kSmallPipe) {
    throw std::runtime_error("pipe of one page");
  }
  return p;
}

// The bytes waiting in the channel read by fd once it holds kSmallPipe, or
// after 20 s (a guard against a writer that never fills it); -1 when they
// cannot be counted.
int queuedOnceFull(int fd) {
  int queued = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (queued < kSmallPipe && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (::ioctl(fd, FIONREAD, &queued) != 0) return -1;
  }
  return queued;
}

// A reader that never reads: each ending signal ends the listing blocked on
// it, with the interrupt's message; what the reader holds is the listing's
// beginning.
TEST_F(StdoutReader, StuckReaderEndsOnEachEndingSignal) {
  const std::string whole = wholeListing();
  ASSERT_GT(whole.size(), 16u * kSmallPipe);
  for (bool fifo : {false, true}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(fmt::format("{}, {}", fifo ? "FIFO" : "pipe", ::strsignal(sig)));
      Pipe out = smallChannel(fifo, dir_.path());
      Zelctl z(list(), out.write, dir_.path());
      ::close(out.write);
      out.write = -1;
      // Blocked once the pipe is full: the listing holds far more.
      ASSERT_EQ(queuedOnceFull(out.read), kSmallPipe) << "the listing never filled the pipe: " << z.Err();
      ASSERT_FALSE(z.Wait(std::chrono::milliseconds(0))) << z.Err();

      ASSERT_EQ(::kill(z.pid(), sig), 0);
      // A generous guard against a write the signal does not end (it takes
      // milliseconds); before the fix zelctl waited for the reader for ever.
      std::optional<int> status = z.Wait(std::chrono::seconds(1));
      ASSERT_TRUE(status.has_value()) << "still running 1 s after the signal";
      ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
      EXPECT_EQ(WEXITSTATUS(*status), 1);
      EXPECT_THAT(z.Err(), EndsWith("write standard output: context canceled\n"));
      const std::string got = readAll(out.read);
      EXPECT_EQ(got.size(), static_cast<std::size_t>(kSmallPipe));
      EXPECT_EQ(got, whole.substr(0, got.size()));
    }
  }
}

// Standard error on the same stuck reader (`2>&1 | stuck`): the error line
// that tells of the interrupt cannot be written either, and is given up as
// the listing is, rather than hold the command.
TEST_F(StdoutReader, StuckReaderOfBothOutputsEndsOnAnEndingSignal) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    Pipe out = smallChannel(false, dir_.path());
    Zelctl z(list(), out.write, dir_.path(), Start{.errToOut = true});
    ::close(out.write);
    out.write = -1;
    ASSERT_EQ(queuedOnceFull(out.read), kSmallPipe) << "the listing never filled the pipe";
    ASSERT_FALSE(z.Wait(std::chrono::milliseconds(0)));

    ASSERT_EQ(::kill(z.pid(), sig), 0);
    // A generous guard against a write the signal does not end (it takes
    // milliseconds); a blocked error line held zelctl for ever.
    std::optional<int> status = z.Wait(std::chrono::seconds(1));
    ASSERT_TRUE(status.has_value()) << "still running 1 s after the signal";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
  }
}

// A reader that reads, slowly and in small pieces, through a pipe that
// holds one page: every byte arrives, in order.
TEST_F(StdoutReader, SlowReaderGetsEveryByte) {
  const std::string whole = wholeListing();
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "pipe");
    Pipe out = smallChannel(fifo, dir_.path());
    ::fcntl(out.read, F_SETFL, ::fcntl(out.read, F_GETFL) & ~O_NONBLOCK);
    Zelctl z(list(), out.write, dir_.path());
    ::close(out.write);
    out.write = -1;
    std::string got;
    char chunk[700];
    for (int i = 0;; ++i) {
      const ssize_t n = ::read(out.read, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
      if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::optional<int> status = z.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << z.Err();
    EXPECT_EQ(got, whole);
  }
}

// `zelctl iam sa list --no-prompts | head -1`: the reader takes one line and
// goes; zelctl dies of SIGPIPE (status 141 to the shell) with nothing on
// standard error and nothing left in its TMPDIR. Started with SIGPIPE
// ignored, it keeps it so, and the failed write is an error as before.
TEST_F(StdoutReader, ClosedReaderEndsQuietlyBySigpipe) {
  const std::string whole = wholeListing();
  ASSERT_GT(whole.size(), 128u * 1024) << "twice what a pipe holds";
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored at start" : "SIGPIPE at its default");
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Zelctl z(list(), fds[1], dir_.path(), {.sigpipeIgnored = ignored});
    ::close(fds[1]);
    // head -1: reads a line, then closes its end.
    std::string first;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') first += c;
    ::close(fds[0]);
    EXPECT_THAT(first, StartsWith("client id: "));

    std::optional<int> status = z.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    if (!ignored) {
      ASSERT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status) << ": " << z.Err();
      EXPECT_EQ(WTERMSIG(*status), SIGPIPE);
      EXPECT_EQ(z.Err(), "");
    } else {
      ASSERT_TRUE(WIFEXITED(*status));
      EXPECT_EQ(WEXITSTATUS(*status), 1);
      EXPECT_THAT(z.Err(), EndsWith("write standard output: broken pipe\n"));
    }
    EXPECT_THAT(z.LeftInTmp(), IsEmpty());
  }
}

// As process 1 of a container, where a signal at its default action does
// not end the process, the closed reader ends it with status 128 + SIGPIPE.
TEST_F(StdoutReader, ClosedReaderAsProcessOneExitsWith141) {
  platform::process::Command probe;
  probe.program = "unshare";
  probe.args = {"-rpf", "true"};
  if (RunCommand(std::move(probe)).status != 0) {
    GTEST_SKIP() << "no user and PID namespaces here";
  }
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // unshare runs zelctl as process 1 of a new PID namespace and passes on
  // how it ended: an exit as an exit, a signal by dying of it.
  Zelctl z(list(), fds[1], dir_.path(), {.through = {"unshare", "-rpf"}});
  ::close(fds[1]);
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') {
  }
  ::close(fds[0]);
  std::optional<int> status = z.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGPIPE);
  EXPECT_EQ(z.Err(), "");
}

}  // namespace
}  // namespace zelctl::test
