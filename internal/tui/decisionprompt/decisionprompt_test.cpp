#include "internal/tui/decisionprompt/decisionprompt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/tui/tui.hpp"
#include "testing/tempdir/tempdir.hpp"
#include "testing/tuidriver/driver.hpp"

namespace zelctl::tui::decisionprompt {
namespace {

using namespace std::chrono_literals;
using testutil::DriverReport;
using testutil::ReportDone;

TEST(DecisionTest, AnswerTable) {
  struct Case {
    std::string typed;
    int answer;
  };
  const std::vector<Case> cases = {
      {"", 0},     {"y", 0},     {"Y", 0},    {"k", 0},     {"ye", 0},   {"yh", 0},   {"ys", 0},
      {"ok", 0},   {"OK", 0},    {"yes", 0},  {"YeS", 0},   {"yea", 0},  {"yep", 0},  {"aye", 0},
      {"yeah", 0}, {"okay", 0},  {"Okay", 0}, {"n", 1},     {"no", 1},   {"No", 1},   {"nay", 1},
      {"sure", 1}, {" y", 1},    {"y ", 1},   {"yes!", 1},  {"nope", 1}, {"yess", 1}, {"o", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerFor(c.typed), c.answer) << '"' << c.typed << '"';
}

TEST(DecisionTest, AnswersFromTypedKeys) {
  struct Case {
    std::string keys;
    int answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"\r", 0, ""},
      {"No\r", 1, ""},
      {"OK\r", 0, ""},
      {"sure\r", 1, ""},
      {" y\r", 1, ""},
      // Ended by the user: the empty text reads yes, beside the error.
      {"\x1b", 0, "received termination signal"},
      {"no\x03", 0, "received termination signal"},
      {"yes", 1, "the input ended before an answer was given; run with --no-prompts to answer from flags"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.keys);
    std::ostringstream out;
    Reply r = New(platform::context::Background(), {true, "Continue?"}, out, in);
    EXPECT_EQ(r.Answer, c.answer) << c.keys;
    EXPECT_EQ(r.Err ? r.Err->Text() : "", c.error) << c.keys;
  }
}

TEST(DecisionTest, EscIsTheTerminationError) {
  std::istringstream in("\x1b");
  std::ostringstream out;
  Reply r = New(platform::context::Background(), {true, "Continue?"}, out, in);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_TRUE(r.Err->Is(ErrTermination));
  EXPECT_EQ(out.str(), "Continue?\n> Y/n\n");
}

TEST(DecisionTerminalTest, AnswersTypedIntoATerminal) {
  struct Case {
    std::string keys;
    std::string answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"\r", "0", "none"},
      {"No\r", "1", "none"},
      {"OK\r", "0", "none"},
      {"sure\r", "1", "none"},
      {" y\r", "1", "none"},
      {"\x1b", "0", "\"received termination signal\""},
      {"\x03", "0", "\"received termination signal\""},
  };
  for (const Case& c : cases) {
    auto p = testutil::StartDriver({"--message", "Continue?", "decision"});
    const termios before = p->Initial();
    ASSERT_TRUE(p->WaitFor("Continue?")) << c.keys;
    p->Send(c.keys);
    ASSERT_TRUE(p->ReadUntil(ReportDone)) << c.keys;
    auto report = DriverReport(p->Output());
    EXPECT_EQ(report["answer"], c.answer) << c.keys;
    EXPECT_EQ(report["error"], c.error) << c.keys;
    EXPECT_EQ(report["termios"], "same") << c.keys;
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_TRUE(testutil::SameAttributes(before, p->Attributes())) << c.keys;
  }
}

// Without a key the prompt would wait for ever: only the cancellation
// ends it before the read's guard (bench/widgets measures how soon).
TEST(DecisionTerminalTest, CancellationAnswersNoWithTheFrameworkError) {
  auto p = testutil::StartDriver({"--cancel-after-ms", "200", "decision"});
  ASSERT_TRUE(p->ReadUntil(ReportDone));
  auto report = DriverReport(p->Output());
  EXPECT_EQ(report["answer"], "1");
  EXPECT_EQ(report["error"], "\"program was killed\"");
  EXPECT_EQ(report["threads"], "0 more");
  EXPECT_EQ(report["termios"], "same");
}

// Any other deadly signal ends the process as it would, but the terminal
// is given back first, as after Ctrl+C: its settings, the cursor shown,
// bracketed paste off.
TEST(DecisionTerminalTest, ADeadlySignalGivesTheTerminalBackFirst) {
  for (int sig : {SIGUSR1, SIGALRM, SIGXCPU}) {
    SCOPED_TRACE(sig);
    auto p = testutil::StartDriverWithoutCore({"--message", "Continue?", "decision"});
    // The question is drawn once the terminal is in the widget's modes.
    ASSERT_TRUE(p->WaitFor("Continue?"));
    ASSERT_FALSE(testutil::SameAttributes(p->Initial(), p->Attributes())) << "raw while it asks";
    p->Signal(sig);
    EXPECT_EQ(p->Wait(), -1);
    EXPECT_EQ(p->EndingSignal(), sig) << p->Output();
    EXPECT_FALSE(ReportDone(p->Output())) << "the signal let it return";
    EXPECT_TRUE(testutil::SameAttributes(p->Initial(), p->Attributes()));
    EXPECT_TRUE(testutil::LeftOff(p->Output(), "\x1b[?25l", "\x1b[?25h")) << "cursor left hidden";
    EXPECT_TRUE(testutil::LeftOff(p->Output(), "\x1b[?2004h", "\x1b[?2004l")) << "bracketed paste left on";
  }
}

TEST(DecisionPipeTest, AnswersFromAPipe) {
  auto run = testutil::RunDriverPiped({"--message", "Continue?", "decision"}, "n\n");
  auto report = DriverReport(run.out);
  EXPECT_EQ(report["answer"], "1");
  EXPECT_EQ(report["error"], "none");
  run = testutil::RunDriverPiped({"decision"}, std::nullopt);
  report = DriverReport(run.out);
  EXPECT_EQ(report["answer"], "1");
  EXPECT_EQ(report["error"],
            "\"the input ended before an answer was given; run with --no-prompts to answer from flags\"");
}

TEST(DecisionTmuxTest, APersonAnswersNo) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  auto t = testutil::StartDriverInTmux({"--message", "Delete the account?", "decision"});
  ASSERT_TRUE(t->WaitForText("Delete the account?\n> Y/n"));
  t->Type("No");
  ASSERT_TRUE(t->WaitForText("> No"));
  t->Keys({"Enter"});
  ASSERT_TRUE(t->WaitForText("## end"));
  const std::string screen = t->Screen();
  EXPECT_EQ(screen.find("Delete the account?\n> No\n## answer: 1\n## error: none\n"), 0u) << screen;
}

// The terminal's settings as a process outside the window reads them.
termios PaneSettings(const testutil::TmuxSession& t) {
  termios settings{};
  const int fd = ::open(t.Display("#{pane_tty}").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::tcgetattr(fd, &settings);
    ::close(fd);
  }
  return settings;
}

// kill -STOP cannot be caught: the shell takes the terminal back with its
// own settings, and fg continues the job in them. The question takes its
// modes back and draws itself again, so that its keys work as before.
TEST(DecisionTmuxTest, StoppedAndContinuedItTakesItsKeysBack) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  for (auto [width, height] : {std::pair{24, 8}, std::pair{200, 60}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    testutil::TempDir dir;
    auto t = testutil::StartShellInTmux(width, height, dir.path().string());
    ASSERT_TRUE(t->WaitForScreen(testutil::AtShellPrompt)) << t->Screen();
    t->Type("\"$D\" --result r --message Continue? decision");
    t->Keys({"Enter"});
    ASSERT_TRUE(t->WaitForText("Continue?\n> Y/n\n")) << t->Screen();
    const pid_t job = t->ForegroundGroup();
    ASSERT_GT(job, 0);
    ASSERT_EQ(::kill(-job, SIGSTOP), 0);
    ASSERT_TRUE(t->WaitForScreen([](const std::string& s) {
      return s.find("Stopped") != std::string::npos && testutil::AtShellPrompt(s);
    })) << t->Screen();

    t->Type("fg");
    t->Keys({"Enter"});
    ASSERT_TRUE(t->WaitForScreen([](const std::string& s) {
      return testutil::Below(s, "$ fg").find("Continue?\n> Y/n\n") != std::string::npos;
    })) << "not drawn again\n" << t->Screen();
    const termios settings = PaneSettings(*t);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the shell's settings kept";
    // Drawn by the widget in its input line, not echoed where the cursor is.
    t->Type("n");
    ASSERT_TRUE(t->WaitForScreen([](const std::string& s) {
      return testutil::Below(s, "$ fg").find("Continue?\n> n\n") != std::string::npos;
    })) << t->Screen();
    t->Keys({"Escape"});
    // A generous guard: in the shell's settings a lone Esc waits for Enter,
    // for ever; the widget takes it after a few tens of milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!ReportDone(testutil::ReadAll(dir.path() / "r")) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    auto report = DriverReport(testutil::ReadAll(dir.path() / "r"));
    ASSERT_FALSE(report.empty()) << "Esc did not end the question\n" << t->Screen();
    EXPECT_EQ(report["answer"], "0");
    EXPECT_EQ(report["error"], "\"received termination signal\"");
    EXPECT_EQ(report["termios"], "same");
  }
}

}  // namespace
}  // namespace zelctl::tui::decisionprompt
