// Results on standard output as a shell hands it over: a full disk, a reader
// that went away, a standard error that is closed or full. zelctl is
// started here with its descriptors set up as a shell would, SIGPIPE at its
// default as a shell leaves it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/settings/settings.hpp"
#include "test/harness.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"
#include "testing/fifo/fifo.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const std::string kAPIKey = "fake0000-0000-0000-0000-000000000000";

// Where a standard descriptor of zelctl goes.
enum class Sink {
  Capture,     // a file read afterwards
  Full,        // /dev/full: every write fails with ENOSPC
  ClosedPipe,  // a pipe whose reader is gone before zelctl starts
  Closed,      // no descriptor at all (2>&-)
};

struct Ended {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs zelctl in dir with stdin from /dev/null and stdout and stderr as
// told; kills it after 30 s.
Ended spawnZelctl(const std::vector<std::string>& args, const fs::path& dir, Sink out, Sink err) {
  const fs::path outFile = dir / ".stdout", errFile = dir / ".stderr";
  fs::remove(outFile);
  fs::remove(errFile);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipeEnds[2] = {-1, -1};
  auto direct = [&](int target, Sink sink, const fs::path& capture) {
    switch (sink) {
      case Sink::Capture:
        posix_spawn_file_actions_addopen(&actions, target, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
      case Sink::Full:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/full", O_WRONLY, 0);
        break;
      case Sink::ClosedPipe:
        if (pipeEnds[1] < 0) {
          if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
          ::close(pipeEnds[0]);
        }
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], target);
        break;
      case Sink::Closed:
        posix_spawn_file_actions_addclose(&actions, target);
        break;
    }
  };
  direct(1, out, outFile);
  direct(2, err, errFile);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv{ZELCTL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // Help asks the download site for a newer release: through a proxy
  // address on this machine where nothing listens.
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "http_proxy=http://127.0.0.1:9",
                               "https_proxy=http://127.0.0.1:9", "no_proxy=127.0.0.1,localhost"};
  if (const char* tmp = std::getenv("TMPDIR")) env.push_back(std::string("TMPDIR=") + tmp);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  if (rc != 0) throw std::runtime_error("spawn zelctl");

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      throw std::runtime_error("zelctl did not end within 30 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Ended ended;
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  if (out == Sink::Capture) ended.out = testutil::ReadAll(outFile);
  if (err == Sink::Capture) ended.err = testutil::ReadAll(errFile);
  return ended;
}

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    team_ = fake_.AddTeam("Platform");
    fake_.AddServiceAccount("solo", team_, "");
  }

  std::vector<std::string> withFake(std::vector<std::string> args) const {
    args.insert(args.end(), {"--api-url", fake_.URL(), "--api-key", kAPIKey});
    return args;
  }

  std::string lastAccountID() const { return fake_.ServiceAccounts().back().record["id"].get<std::string>(); }

  // Exactly the JSON credentials of the newest account and one line feed.
  void expectCredentials(const std::string& text) const {
    EXPECT_THAT(text, ::testing::StartsWith("{\n\t\"client_id\": \"" + lastAccountID() + "\",\n\t\"private_key\": "));
    EXPECT_THAT(text, EndsWith("-----\\n\"\n}\n"));
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_TRUE(json::accept(text));
  }

  fakecontrolplane::Server fake_;
  std::string team_;
  TempDir tmp_;
};

// Every command that prints a result, with standard output that takes
// nothing and with a standard error that takes nothing.
TEST_F(Output, FailedWritesAreErrorsAndStandardErrorNeverMatters) {
  const std::string file = "creds.json";
  struct Command {
    const char* name;
    std::vector<std::string> args;
    enum { Result, Credentials, CredentialsFile } prints;
  };
  const std::vector<Command> commands = {
      {"generate", {"c", "k", "m", "g", "--cert-manager"}, Command::Result},
      {"print-versions", {"c", "k", "m", "print-versions"}, Command::Result},
      {"completion", {"completion", "bash"}, Command::Result},
      {"help", {"--help"}, Command::Result},
      {"list", withFake({"iam", "sa", "list", "--no-prompts"}), Command::Result},
      {"list as JSON", withFake({"iam", "sa", "list", "--no-prompts", "--log-format", "json"}), Command::Result},
      {"describe", withFake({"iam", "sa", "describe", "solo", "--no-prompts"}), Command::Result},
      {"create", withFake({"iam", "sa", "quillet", "create", "q", "--owning-team", "Platform", "--no-prompts"}),
       Command::Credentials},
      {"create to a file",
       withFake({"iam", "sa", "quillet", "create", "q", "--owning-team", "Platform", "--no-prompts", "--output-file",
                 file}),
       Command::CredentialsFile},
  };
  struct Setup {
    const char* name;
    Sink out, err;
    // Of the failed write; nullptr: the command succeeds, or with
    // readerGone it ends quietly by SIGPIPE, as `| head` expects.
    const char* cause;
    bool readerGone = false;
  };
  const Setup setups[] = {
      {"stdout full", Sink::Full, Sink::Capture, "no space left on device"},
      {"stdout reader gone", Sink::ClosedPipe, Sink::Capture, nullptr, true},
      {"stdout closed", Sink::Closed, Sink::Capture, "bad file descriptor"},
      {"stderr closed", Sink::Capture, Sink::Closed, nullptr},
      {"stderr full", Sink::Capture, Sink::Full, nullptr},
      {"stderr reader gone", Sink::Capture, Sink::ClosedPipe, nullptr},
  };
  for (const Command& c : commands) {
    Ended baseline = spawnZelctl(c.args, tmp_.path(), Sink::Capture, Sink::Capture);
    ASSERT_EQ(baseline.status, 0) << c.name << ": " << baseline.err;
    for (const Setup& s : setups) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, s.name));
      fs::remove(tmp_.path() / file);
      const std::size_t accounts = fake_.ServiceAccounts().size();
      Ended got = spawnZelctl(c.args, tmp_.path(), s.out, s.err);
      if (s.readerGone && c.prints != Command::CredentialsFile) {
        EXPECT_EQ(got.signal, SIGPIPE) << "status " << got.status;
        // No error line. A created account's id was logged before the write.
        if (c.prints == Command::Result) {
          EXPECT_EQ(got.err, baseline.err);
        }
        EXPECT_THAT(got.err, ::testing::Not(HasSubstr("ERR")));
        EXPECT_THAT(got.err, ::testing::Not(HasSubstr("pipe")));
        if (c.prints == Command::Credentials) {
          EXPECT_EQ(fake_.ServiceAccounts().size(), accounts + 1);
        }
        continue;
      }
      EXPECT_EQ(got.signal, 0) << "ended by a signal";
      if (c.prints == Command::CredentialsFile) {
        // Standard output plays no part: the file is whole, whatever the
        // standard descriptors are.
        EXPECT_EQ(got.status, 0) << got.err;
        expectCredentials(testutil::ReadAll(tmp_.path() / file));
        EXPECT_EQ(got.out, "");
        continue;
      }
      if (s.cause == nullptr) {
        EXPECT_EQ(got.status, 0);
        if (c.prints == Command::Result) {
          EXPECT_EQ(got.out, baseline.out);
        } else {
          expectCredentials(got.out);
        }
        continue;
      }
      EXPECT_EQ(got.status, 1);
      if (c.prints == Command::Result) {
        // The last line is the error, in the text or JSON log format.
        EXPECT_THAT(got.err, HasSubstr(fmt::format("write standard output: {}", s.cause)));
        EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << got.err;
      } else {
        // The account exists; its credentials are lost, and the user is told.
        EXPECT_EQ(fake_.ServiceAccounts().size(), accounts + 1);
        EXPECT_THAT(got.err, EndsWith("the command was unable to print to the target output\n"));
      }
      EXPECT_FALSE(fs::exists(tmp_.path() / file));
    }
  }
}

// With standard error closed, the credentials file is not taken for it: it
// holds the credentials alone, with debug logging too.
TEST_F(Output, ClosedStandardErrorLeavesTheCredentialsFileAlone) {
  for (const char* level : {"info", "debug"}) {
    SCOPED_TRACE(level);
    Ended got = spawnZelctl(withFake({"iam", "sa", "quillet", "create", "q", "--owning-team", "Platform",
                                      "--no-prompts", "--output-file", "creds.json", "--log-level", level}),
                            tmp_.path(), Sink::Capture, Sink::Closed);
    EXPECT_EQ(got.status, 0);
    expectCredentials(testutil::ReadAll(tmp_.path() / "creds.json"));
    EXPECT_EQ(got.out, "");
  }
}

// A FIFO nobody reads is refused before any request, at once.
TEST_F(Output, FifoOutputFileIsRefusedAtOnce) {
  testutil::Fifo fifo(tmp_.path() / "creds.fifo", testutil::Fifo::Blocks::Writer);
  Ended got = spawnZelctl(withFake({"iam", "sa", "quillet", "create", "q", "--owning-team", "Platform",
                                    "--no-prompts", "--output-file", fifo.path()}),
                          tmp_.path(), Sink::Capture, Sink::Capture);
  EXPECT_FALSE(fifo.Fired()) << "zelctl waited for the FIFO's reader";
  EXPECT_EQ(got.status, 1);
  EXPECT_THAT(got.err, EndsWith(fmt::format("could not open \"{0}\": open {0}: not a regular file\n", fifo.path())));
  EXPECT_TRUE(fake_.Requests().empty());
}

// A directory named as the authenticating key file: the read error as it is.
TEST_F(Output, KeyFileThatIsADirectory) {
  const std::string dir = (tmp_.path() / "keys").string();
  fs::create_directory(dir);
  Ended got = spawnZelctl(withFake({"iam", "sa", "agent", "create", "a", "--owning-team", "Platform",
                                    "--auth.key-file", dir}),
                          tmp_.path(), Sink::Capture, Sink::Capture);
  EXPECT_EQ(got.status, 1);
  EXPECT_THAT(got.err, EndsWith(" read " + dir + ": is a directory\n"));
  EXPECT_THAT(got.err, ::testing::Not(HasSubstr("could not open")));
  EXPECT_TRUE(fake_.Requests().empty());
}

}  // namespace
}  // namespace zelctl::test
