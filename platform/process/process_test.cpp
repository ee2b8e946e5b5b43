#include "platform/process/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shutdown/shutdown.hpp"
#include "testing/sigpipe/sigpipe.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::process {
namespace {

Command Shell(std::string script) {
  Command cmd;
  cmd.program = "sh";
  cmd.args = {"-c", std::move(script)};
  return cmd;
}

TEST(ProcessTest, StdoutAndStderrGoToTheirWriters) {
  Command cmd = Shell("echo out; echo err >&2; echo more");
  std::string out, err;
  cmd.stdout_writer = [&](std::string_view s) { out.append(s); };
  cmd.stderr_writer = [&](std::string_view s) { err.append(s); };
  ASSERT_TRUE(process::Run(cmd).has_value());
  EXPECT_EQ(out, "out\nmore\n");
  EXPECT_EQ(err, "err\n");
}

TEST(ProcessTest, LargeStdinAndStdoutDoNotDeadlock) {
  std::string data(4 << 20, 'x');
  for (size_t i = 0; i < data.size(); i += 97) data[i] = '\n';
  Command cmd;
  cmd.program = "cat";
  cmd.stdin_data = data;
  auto out = Output(cmd);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, data);
}

using testutil::IgnoreSigpipe;

TEST(ProcessTest, ChildIgnoringStdinDoesNotKillUs) {
  IgnoreSigpipe asZelctlRuns;
  Command cmd = Shell("exit 0");
  cmd.stdin_data = std::string(8 << 20, 'y');
  EXPECT_TRUE(process::Run(cmd).has_value());
}

TEST(ProcessTest, ExitStatusText) {
  auto r = process::Run(Shell("exit 2"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "exit status 2");
  const ExitStatus* st = r.error().As<ExitStatus>();
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->code, 2);
  EXPECT_EQ(st->signal, 0);
}

// The parent ignores and blocks SIGINT; the child must still die by it
// because it starts with default dispositions and an empty mask.
TEST(ProcessTest, ChildGetsDefaultSignalHandling) {
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_action);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  auto r = process::Run(Shell("kill -INT $$; sleep 5; exit 0"));

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGINT, &old_action, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "signal: interrupt");
  ASSERT_NE(r.error().As<ExitStatus>(), nullptr);
  EXPECT_EQ(r.error().As<ExitStatus>()->signal, SIGINT);
}

TEST(ProcessTest, NotFoundOnPath) {
  Command cmd;
  cmd.program = "zelctl-no-such-program";
  auto r = process::Run(cmd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "exec: \"zelctl-no-such-program\": executable file not found in $PATH");
  EXPECT_TRUE(r.error().Is(ErrNotFound));
}

TEST(ProcessTest, MissingPathWithSlash) {
  auto r = LookPath("./zelctl-nope");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "exec: \"./zelctl-nope\": stat ./zelctl-nope: no such file or directory");
}

TEST(ProcessTest, RelativePathEntryIsRefused) {
  testutil::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  tmp.Write("bin/zelctl-probe", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "bin" / "zelctl-probe", std::filesystem::perms::owner_all);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto r = LookPath("zelctl-probe", std::string_view("bin"));
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "exec: \"zelctl-probe\": cannot run executable found relative to current directory");
}

// An empty PATH names no directory: a program beside us is not found.
TEST(ProcessTest, EmptyPathFindsNothing) {
  testutil::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  tmp.Write("zelctl-probe", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "zelctl-probe", std::filesystem::perms::owner_all);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto r = LookPath("zelctl-probe", std::string_view(""));
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "exec: \"zelctl-probe\": executable file not found in $PATH");
}

TEST(ProcessTest, PathFromCommandEnvironmentIsSearched) {
  testutil::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  auto prog = tmp.Write("zelctl-probe", "#!/bin/sh\necho probe:$FOO\n");
  std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
  Command cmd;
  cmd.program = "zelctl-probe";
  cmd.env = {{"PATH", dir.string() + ":/usr/bin:/bin"}, {"FOO", "bar"}};
  auto out = Output(cmd);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, "probe:bar\n");
}

TEST(ProcessTest, EnvironmentInheritedUnlessAskedNot) {
  ::setenv("ZELCTL_PROCESS_TEST", "inherited", 1);
  auto inherited = Output(Shell("echo \"[$ZELCTL_PROCESS_TEST]\""));
  ASSERT_TRUE(inherited.has_value());
  EXPECT_EQ(*inherited, "[inherited]\n");

  Command bare = Shell("echo \"[$ZELCTL_PROCESS_TEST]\"");
  bare.program = "/bin/sh";
  bare.inherit_env = false;
  auto empty = Output(bare);
  ::unsetenv("ZELCTL_PROCESS_TEST");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "[]\n");
}

TEST(ProcessTest, StopKillsTheChild) {
  std::stop_source source;
  auto start = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source.request_stop();
  });
  auto r = process::Run(Shell("exec sleep 30"), source.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "signal: killed");
  // A guard against a hang only: a child left alone sleeps its 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A grandchild that keeps the output pipe open must not keep a killed run
// going. The run is stopped once the grandchild has started and printed its
// pid, which the test then ends.
TEST(ProcessTest, StopDoesNotWaitForOutputHeldByGrandchildren) {
  std::stop_source source;
  std::string grandchild;
  Command cmd = Shell("sleep 30 & echo $!; exec sleep 30");
  cmd.stdout_writer = [&](std::string_view s) {
    grandchild.append(s);
    if (grandchild.ends_with('\n')) source.request_stop();
  };
  auto start = std::chrono::steady_clock::now();
  auto r = process::Run(cmd, source.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  if (grandchild.ends_with('\n')) ::kill(std::stoi(grandchild), SIGKILL);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "signal: killed");
  // A guard against a hang only: a run that waited for the pipe would wait
  // for the grandchild's 30 s.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// A writer may stop the run it reads, as a reader that has seen enough
// does; the run then ends, even when the child has exited already and a
// job it left behind keeps writing.
TEST(ProcessTest, AWriterStopsTheRunThatFloodsIt) {
  struct Case {
    const char* name;
    const char* script;  // prints the writer's pid on standard error
  } cases[] = {
      {"the child writes", "echo $$ >&2; exec yes"},
      {"a job left behind writes", "yes & echo $! >&2; exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source source;
    std::size_t afterStop = 0;
    std::string writerPid;
    bool rescued = false;
    Command cmd = Shell(c.script);
    cmd.stderr_writer = [&](std::string_view s) { writerPid.append(s); };
    cmd.stdout_writer = [&](std::string_view s) {
      if (!source.stop_requested()) {
        source.request_stop();
        return;
      }
      afterStop += s.size();
      // Far past any chunk still in flight: the run did not end, so the
      // writer is ended here for the test to finish and fail.
      if (afterStop > (std::size_t{64} << 20) && !rescued && !writerPid.empty()) {
        rescued = true;
        ::kill(std::stoi(writerPid), SIGKILL);
      }
    };
    (void)process::Run(cmd, source.get_token());
    EXPECT_FALSE(rescued) << afterStop << " bytes were read after the stop";
    EXPECT_LT(afterStop, std::size_t{1} << 20);
  }
}

TEST(ProcessTest, StopRequestedBeforeStartKillsAtOnce) {
  std::stop_source source;
  source.request_stop();
  auto r = process::Run(Shell("exec sleep 30"), source.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "signal: killed");
}

TEST(ProcessTest, CancelledContextKillsTheChild) {
  auto [ctx, cancel] = context::WithCancel(context::Background());
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto r = process::Run(Shell("exec sleep 30"), ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "signal: killed");
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Whatever way a run ends, it leaves no descriptor open and no child unreaped.
TEST(ProcessTest, NoDescriptorOrChildOutlivesARun) {
  const std::size_t before = openDescriptors();
  for (int i = 0; i < 3; ++i) {
    Command ok = Shell("echo out; echo err >&2; cat >/dev/null");
    ok.stdin_data = "in";
    ok.stdout_writer = [](std::string_view) {};
    ok.stderr_writer = [](std::string_view) {};
    EXPECT_TRUE(process::Run(ok).has_value());
    EXPECT_FALSE(process::Run(Shell("exit 3")).has_value());
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(process::Run(Shell("exec sleep 30"), stopped.get_token()).has_value());
    Command missing;
    missing.program = "zelctl-no-such-program";
    EXPECT_FALSE(process::Run(missing).has_value());
  }
  EXPECT_EQ(openDescriptors(), before);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The end of the process (Finish here) says that it waits for a child no
// stop can kill, and waits until it is gone; once the end has begun no
// child starts. The end lasts for the rest of the process: a child of its
// own runs the case.
TEST(ProcessEndTest, TheEndWaitsForAChildNoStopCanKillAndSaysSo) {
  testutil::TempDir dir;
  const std::string started = (dir.path() / "started").string();
  const std::string done = (dir.path() / "done").string();
  EXPECT_EXIT(
      {
        ::alarm(10);  // a hang ends the child instead of the run
        std::thread runner([&] {
          Command cmd = Shell(": > \"$0\"; sleep 0.3; : > \"$1\"");
          cmd.args.push_back(started);
          cmd.args.push_back(done);
          (void)process::Run(cmd);
        });
        while (!std::filesystem::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int status = shutdown::Finish(3);
        const bool waited = std::filesystem::exists(done);
        auto late = process::Run(Shell("true"));
        const bool refused = !late && late.error().Is(shutdown::ErrEnding);
        _exit(status == 3 && waited && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Waiting for sh to finish");
}

TEST(ProcessTest, SignalTexts) {
  EXPECT_EQ(SignalText(SIGINT), "interrupt");
  EXPECT_EQ(SignalText(SIGKILL), "killed");
  EXPECT_EQ(SignalText(SIGTERM), "terminated");
  EXPECT_EQ(SignalText(64), "signal 64");
}

}  // namespace
}  // namespace zelctl::platform::process
