/*
 * Checks when zelctl appends its newer-version notice to help output, and that the notice goes to
 * standard error while the help stays on standard output. A fixture points the binary at a fake
 * download site whose latest tag each test can change. Two runners start the binary with a fixed
 * environment: one gives it a pseudo-terminal for standard output, the other captures both streams
 * without a terminal. The tests then compare standard error as a whole, so a stray byte or log
 * line fails them too.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "test/harness.hpp"
#include "testing/fakedownloadsite/fakedownloadsite.hpp"
#include "testing/fakedownloadsite/release.hpp"
#include "testing/pty/pty.hpp"

// The newer-version notice after help output, with zelctl as built for the
// tests of the download site (its site address from the environment).
namespace zelctl::test {
namespace {

using ::testing::HasSubstr;
using testutil::FakeDownloadSite;

constexpr char kNotice[] =
    "\nA newer version of the Zelkor CLI is available. Consider updating your installation with 'zelctl update'\n";

struct Split {
  int status = -1;
  std::string out;  // what reached the terminal
  std::string err;
};

// Runs the test build with standard output on a pseudo-terminal (so colour
// is allowed) and standard error on a pipe, to tell the two apart.
Split runOnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  // Nothing from the parent's environment reaches the child, so a NO_COLOR or TERM set on the
  // developer's machine can't change the result.
  testutil::PtyPair pty;
  int errPipe[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child. The copy that dup2 makes as
  // descriptor 2 doesn't carry the flag and survives the exec.
  if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pty.slave(), 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> argv = {ZELCTL_TESTSITE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers lead into the strings of argv, so argv must not grow or change between here and
  // the spawn.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "http_proxy=http://127.0.0.1:9",
                                   "https_proxy=http://127.0.0.1:9", "no_proxy=127.0.0.1"};
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(errPipe[1]);
  if (rc != 0) throw std::runtime_error("spawn");

  Split result;
  // Standard error ends only when every write end is closed, which is why the parent gives up its
  // own copy above. Holding on to it would keep errOpen true forever.
  bool errOpen = true;
  int status = 0;
  // Both streams are drained while the child runs, since a child blocked on a full buffer would
  // never exit. The 50 ms poll limit lets waitpid be asked again even when no output arrives.
  for (bool exited = false; !exited || errOpen;) {
    pollfd fds[2] = {{pty.master(), POLLIN, 0}, {errPipe[0], errOpen ? short(POLLIN) : short(0), 0}};
    ::poll(fds, 2, 50);
    char buf[4096];
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(pty.master(), buf, sizeof buf);
      if (n > 0) result.out.append(buf, static_cast<std::size_t>(n));
    }
    // A closed writer may be reported as POLLHUP without POLLIN, and the read returning 0 is what
    // clears errOpen.
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(errPipe[0], buf, sizeof buf);
      if (n > 0) result.err.append(buf, static_cast<std::size_t>(n));
      if (n == 0) errOpen = false;
    }
    // Once the child is reaped its pid must not be waited for again, hence the check of exited
    // first.
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
  }
  // What the terminal still holds.
  while (true) {
    // The child has exited, so a zero timeout is enough: whatever it wrote is already waiting.
    pollfd p{pty.master(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(pty.master(), buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(errPipe[0]);
  // Death by a signal becomes -1, which no expected status matches.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Outcome runPiped(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  platform::process::Command cmd;
  cmd.program = ZELCTL_TESTSITE_BINARY;
  cmd.args = args;
  cmd.inherit_env = false;
  cmd.env = {{"PATH", "/usr/bin:/bin"}, {"http_proxy", "http://127.0.0.1:9"},
             {"https_proxy", "http://127.0.0.1:9"}, {"no_proxy", "127.0.0.1"}};
  // Assignment lets a caller's value replace one of the defaults above.
  for (const auto& [k, v] : env) cmd.env[k] = v;
  return RunCommand(cmd);
}

class NoticeTest : public ::testing::Test {
 protected:
  NoticeTest() : site_(dir_.path()) { testutil::SetLatestTag(dir_.path(), "v1.15.0"); }
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) {
    // emplace leaves an existing key alone, so a test's own value wins: {"TERM", "dumb"} stays
    // dumb instead of becoming xterm-256color.
    more.emplace("ZELCTL_TEST_DOWNLOAD_URL", site_.URL());
    more.emplace("TERM", "xterm-256color");
    return more;
  }
  // Must be declared before site_, which is constructed from its path.
  TempDir dir_;
  FakeDownloadSite site_;
};

TEST_F(NoticeTest, NewerReleaseGivesACyanNoticeAfterTheHelp) {
  Split r = runOnTerminal({"--help"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("The Zelkor CLI is a utility"));
  EXPECT_THAT(r.out, HasSubstr("Usage:"));
  // The colour wraps the whole notice, including its leading and final line feeds, so the reset
  // comes last. Standard error is a pipe here, so the terminal on standard output is enough for
  // colour.
  EXPECT_EQ(r.err, std::string("\x1b[36m") + kNotice + "\x1b[0m");
  EXPECT_EQ(site_.Requests(), std::vector<std::string>{"/zelctl/versions.json"});
}

TEST_F(NoticeTest, NoEscapesWhenColourIsOff) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool terminal;
  } cases[] = {
      {"NO_COLOR", {{"NO_COLOR", "1"}}, true},
      {"TERM=dumb", {{"TERM", "dumb"}}, true},
      {"output not a terminal", {}, false},
  };
  for (const Case& c : cases) {
    std::string err;
    if (c.terminal) {
      Split r = runOnTerminal({"--help"}, env(c.env));
      EXPECT_EQ(r.status, 0) << c.name;
      err = r.err;
    } else {
      Outcome o = runPiped({"--help"}, env(c.env));
      EXPECT_EQ(o.status, 0) << c.name;
      EXPECT_THAT(o.out, HasSubstr("Usage:")) << c.name;
      err = o.err;
    }
    EXPECT_EQ(err, kNotice) << c.name;
  }
}

TEST_F(NoticeTest, EveryHelpOutputCarriesIt) {
  // The empty list is zelctl without arguments, which prints help as well.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"help"}, {"help", "version"},
                                        {"installation"}, {"components", "--help"}, {"version", "-h"}}) {
    Outcome o = runPiped(args, env());
    EXPECT_EQ(o.status, 0) << args.size();
    EXPECT_FALSE(o.out.empty());
    EXPECT_EQ(o.err, kNotice) << (args.empty() ? "" : args.front());
  }
  // Commands that run print no help and ask nothing.
  const std::size_t asked = site_.Requests().size();
  // This version goes to standard error, and the exact match also rules out a notice after it. It
  // is the version the release tags in these tests are measured against.
  Outcome o = runPiped({"version"}, env());
  EXPECT_EQ(o.err, "1.14.1\n");
  EXPECT_EQ(site_.Requests().size(), asked);
}

// Versions compare by number, not as text: 1.9.9 is older than 1.14.1 because 9 is less than 14.
// Build metadata doesn't count, and 1.14.1-rc.1 ranks below 1.14.1.
TEST_F(NoticeTest, NothingFollowsTheHelpWhenNoNewerReleaseIsKnown) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string url;
  } cases[] = {
      {"same version", [&] { testutil::SetLatestTag(dir_.path(), "1.14.1"); }, ""},
      {"older version", [&] { testutil::SetLatestTag(dir_.path(), "v1.9.9"); }, ""},
      {"newer build only", [&] { testutil::SetLatestTag(dir_.path(), "1.14.1+build.2"); }, ""},
      {"older pre-release", [&] { testutil::SetLatestTag(dir_.path(), "1.14.1-rc.1"); }, ""},
      {"tag not a version", [&] { testutil::SetLatestTag(dir_.path(), "latest"); }, ""},
      {"status 404", [&] { site_.Answer("/zelctl/versions.json", 404); }, ""},
      {"no JSON", [&] { site_.Answer("/zelctl/versions.json", 200, "<html>"); }, ""},
      {"refused connection", [] {}, "http://127.0.0.1:9"},
  };
  // The cases share one site and run in order, each setUp replacing what the previous one left.
  // The last needs none, as its address bypasses the site.
  for (const Case& c : cases) {
    c.setUp();
    auto e = env();
    if (!c.url.empty()) e["ZELCTL_TEST_DOWNLOAD_URL"] = c.url;
    Split r = runOnTerminal({"--help"}, e);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_THAT(r.out, HasSubstr("Usage:")) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

// The site never answers: the question gives up after its 3 seconds and
// the help is all there is.
TEST_F(NoticeTest, ASiteThatNeverAnswersOnlyDelaysTheEnd) {
  site_.NeverAnswer("/zelctl/versions.json");
  Outcome o = runPiped({"--help"}, env());
  // A lookup that gives up neither changes the exit status nor leaves a message.
  EXPECT_EQ(o.status, 0);
  EXPECT_THAT(o.out, HasSubstr("Usage:"));
  EXPECT_EQ(o.err, "");
}

}  // namespace
}  // namespace zelctl::test
