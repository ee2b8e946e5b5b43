#include "internal/tui/step/step.hpp"

#include <signal.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/term/spinner.hpp"
#include "testing/tempdir/tempdir.hpp"
#include "testing/tuidriver/driver.hpp"

namespace zelctl::tui::step {
namespace {

namespace term = platform::term;
namespace errors = platform::errors;
using namespace std::chrono_literals;
using testutil::DriverReport;
using testutil::ReportDone;

const term::ColorSupport kAscii{term::Profile::Ascii, true};
const term::ColorSupport k16{term::Profile::ANSI, true};
const term::ColorSupport k256{term::Profile::ANSI256, true};
const term::ColorSupport kTrue{term::Profile::TrueColor, true};

Props Dots(std::string name = "Installing") { return {std::move(name), "205", term::kDotFrames, 100ms}; }

std::shared_ptr<Action> ActionOf(std::function<errors::Result<void>()> fn) {
  auto a = std::make_shared<Action>();
  a->Func = std::move(fn);
  a->IsCompleteFunc = [] { return false; };
  return a;
}

// The step run to its end with no terminal: only its final line is written.
std::string FinalLine(Props props, std::shared_ptr<Action> action, term::ColorSupport colors) {
  Model model(std::move(props), std::move(action), colors);
  std::ostringstream out;
  (void)term::Run(platform::context::Background(), model, out);
  return out.str();
}

TEST(StepTest, LinesByteForByte) {
  auto ok = [] { return ActionOf([]() -> errors::Result<void> { return {}; }); };
  auto failing = [] { return ActionOf([]() -> errors::Result<void> { return errors::Unexpected("boom"); }); };
  Props stuck = Dots();
  stuck.Frames = {"\u28ef "};  // the frame shown when the action failed
  Props none = Dots();
  none.Frames = {};
  Props hex = Dots();
  hex.SpinnerColor = "#FF0000";

  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"running", Model(Dots(), ok(), k256).View(), " \U0001F532  \x1b[38;5;205m\u28fe \x1b[0m Installing\n"},
      {"running, plain", Model(Dots(), ok(), kAscii).View(), " \U0001F532  \u28fe  Installing\n"},
      {"running, hex colour", Model(hex, ok(), k256).View(), " \U0001F532  \x1b[38;5;196m\u28fe \x1b[0m Installing\n"},
      {"running, no frames", Model(none, ok(), k256).View(), " \U0001F532  (error) Installing\n"},
      {"done", FinalLine(Dots(), ok(), k256), "\x1b[38;5;28m \u2705 \x1b[0m   Installing\n"},
      {"done, 24-bit", FinalLine(Dots(), ok(), kTrue), "\x1b[38;2;0;128;0m \u2705 \x1b[0m   Installing\n"},
      {"done, plain", FinalLine(Dots(), ok(), kAscii), " \u2705    Installing\n"},
      {"failed", FinalLine(stuck, failing(), k256),
       "\x1b[38;5;196m \u274c \x1b[0m \x1b[38;5;205m\u28ef \x1b[0m Installing\n"},
      {"failed, 16 colours", FinalLine(stuck, failing(), k16), "\x1b[91m \u274c \x1b[0m \x1b[37m\u28ef \x1b[0m Installing\n"},
      {"failed, plain", FinalLine(stuck, failing(), kAscii), " \u274c  \u28ef  Installing\n"},
      {"failed, no frames", FinalLine(none, failing(), kAscii), " \u274c  (error) Installing\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(StepTest, AFailedActionGivesItsOwnText) {
  const errors::Error cause = errors::New("could not reach the cluster");
  auto action = ActionOf([cause]() -> errors::Result<void> { return errors::Unexpected(cause); });
  std::ostringstream out;
  auto r = New(platform::context::Background(), action, out, Dots());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "could not reach the cluster");
  EXPECT_TRUE(r.error().Is(ErrStepFailed));
  EXPECT_TRUE(r.error().Is(cause));
  ASSERT_TRUE(action->Err().has_value());
  EXPECT_TRUE(action->Err()->SameAs(cause));
  EXPECT_FALSE(action->Completed());
}

TEST(StepTest, ASuccessfulActionRunsOnceAndCompletes) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto action = ActionOf([calls]() -> errors::Result<void> {
    ++*calls;
    return {};
  });
  std::ostringstream out;
  ASSERT_TRUE(New(platform::context::Background(), action, out, Dots()).has_value());
  EXPECT_EQ(calls->load(), 1);
  EXPECT_TRUE(action->Completed());
  EXPECT_FALSE(action->Err().has_value());
}

TEST(StepTest, ACompleteActionIsNotRun) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto action = ActionOf([calls]() -> errors::Result<void> {
    ++*calls;
    return errors::Unexpected("must not run");
  });
  action->IsCompleteFunc = [] { return true; };
  EXPECT_EQ(FinalLine(Dots(), action, kAscii), " \u2705    Installing\n");
  EXPECT_EQ(calls->load(), 0);
  EXPECT_TRUE(action->Completed());
  // An absent test counts as "not complete".
  auto untested = ActionOf([calls]() -> errors::Result<void> {
    ++*calls;
    return {};
  });
  untested->IsCompleteFunc = nullptr;
  std::ostringstream out;
  ASSERT_TRUE(New(platform::context::Background(), untested, out, Dots()).has_value());
  EXPECT_EQ(calls->load(), 1);
}

TEST(StepTest, AnAbsentActionFailsBeforeDrawing) {
  std::ostringstream out;
  auto r = New(platform::context::Background(), nullptr, out, Dots());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "nil action cannot be passed to the model");
  r = New(platform::context::Background(), std::make_shared<Action>(), out, Dots());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrNilAction));
  EXPECT_EQ(out.str(), "");
}

// After a cancellation the action runs on while everything the caller made
// is gone; it touches only what it owns (AddressSanitizer checks this).
TEST(StepTest, CancellationDoesNotWaitForTheActionWhichRunsOnAlone) {
  // Only this test's thread: the actions of earlier tests have ended.
  ASSERT_TRUE(testutil::WaitForThreadCount(1));
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    std::vector<std::string> owned(8, std::string(100, 'x'));
    auto action = ActionOf([owned, release, finished]() mutable -> errors::Result<void> {
      while (!release->load()) std::this_thread::sleep_for(1ms);
      owned.push_back("written after the step has returned");
      finished->store(true);
      return errors::Unexpected("dropped");
    });
    auto [ctx, cancel] = platform::context::WithCancel(platform::context::Background());
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(50ms);
      cancel();
    });
    // The action ends only when released. Should the step wait for it, a
    // guard releases it after a while: the test then fails on the finished
    // action instead of hanging.
    std::promise<void> returned;
    std::thread guard([release, done = returned.get_future()] {
      if (done.wait_for(10s) == std::future_status::timeout) release->store(true);
    });
    std::ostringstream out;
    auto r = New(ctx, std::move(action), out, Dots());
    returned.set_value();
    guard.join();
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "program was killed");
    EXPECT_FALSE(finished->load()) << "the step waited for its action";
  }
  EXPECT_TRUE(testutil::WaitForThreadCount(2)) << "the action's thread runs on";
  release->store(true);
  EXPECT_TRUE(testutil::WaitForThreadCount(1)) << "and ends with the action";
  EXPECT_TRUE(finished->load());
}

// The step's model as the framework sees it, counting the spinner's ticks
// it is given and the views drawn.
class Counted : public term::Model {
 public:
  explicit Counted(term::Model& inner) : inner_(inner) {}
  term::Cmd Init() override { return inner_.Init(); }
  term::Cmd Update(const term::Msg& msg) override {
    if (std::any_cast<term::SpinnerTickMsg>(&msg) != nullptr) ++ticks;
    return inner_.Update(msg);
  }
  std::string View() const override {
    ++views;
    return inner_.View();
  }

  std::atomic<int> ticks{0};
  mutable int views = 0;

 private:
  term::Model& inner_;
};

// A still spinner sets no timer: while its action runs nothing wakes the
// step, and it is drawn once at the start and once at the end. A turning
// one, for contrast, is given a tick for every frame.
TEST(StepTest, AStillSpinnerIsDrawnOnlyAtTheStartAndTheEnd) {
  Props still = Dots();
  still.FPS = 0ms;
  // The action's length only decides how surely a stray timer would show.
  Model stillModel(still, ActionOf([]() -> errors::Result<void> {
                     std::this_thread::sleep_for(300ms);
                     return {};
                   }),
                   kAscii);
  Counted counted(stillModel);
  std::ostringstream out;
  ASSERT_TRUE(term::Run(platform::context::Background(), counted, out).has_value());
  EXPECT_EQ(out.str(), " \u2705    Installing\n");
  EXPECT_EQ(counted.ticks.load(), 0);
  EXPECT_EQ(counted.views, 2);

  Props turning = Dots();
  turning.FPS = 5ms;
  auto action = ActionOf([]() -> errors::Result<void> { return {}; });
  Model turningModel(turning, action, kAscii);
  Counted seen(turningModel);
  // The action ends after three ticks (or, failing them, after a guard).
  action->Func = [&seen]() -> errors::Result<void> {
    const auto guard = std::chrono::steady_clock::now() + 10s;
    while (seen.ticks.load() < 3 && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    return {};
  };
  std::ostringstream turned;
  ASSERT_TRUE(term::Run(platform::context::Background(), seen, turned).has_value());
  EXPECT_GE(seen.ticks.load(), 3);
  EXPECT_GT(seen.views, 2);
}

// ---- through a terminal ----

TEST(StepTerminalTest, LinesWithColourAndWithout) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // as drawn, in this order, up to the line end
  };
  const std::vector<Case> cases = {
      {{}, {"--action-ms", "300", "step"},
       {" \U0001F532  \x1b[38;5;205m\u28fe \x1b[0m Installing\r", "\x1b[38;5;28m \u2705 \x1b[0m   Installing\r"}},
      {{{"NO_COLOR", "1"}}, {"--action-ms", "300", "step"},
       {" \U0001F532  \u28fe  Installing\r", " \u2705    Installing\r"}},
      {{}, {"--frames", "\u28ef ", "--fail", "boom", "step"},
       {"\x1b[38;5;196m \u274c \x1b[0m \x1b[38;5;205m\u28ef \x1b[0m Installing\r"}},
      {{{"NO_COLOR", "1"}}, {"--frames", "\u28ef ", "--fail", "boom", "step"}, {" \u274c  \u28ef  Installing\r"}},
      {{{"NO_COLOR", "1"}}, {"--frames", "", "--action-ms", "200", "step"},
       {" \U0001F532  (error) Installing\r", " \u2705    Installing\r"}},
  };
  for (const Case& c : cases) {
    auto p = testutil::StartDriver(c.args, c.env);
    ASSERT_TRUE(p->ReadUntil(ReportDone)) << c.lines[0];
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = p->Output().find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << p->Output();
    }
  }
}

// The action takes two seconds: the step, cancelled after a tenth, has
// returned long before, leaving the action's thread behind (bench/widgets
// measures how soon a widget returns).
TEST(StepTerminalTest, CancellationLeavesOnlyTheActionRunning) {
  auto p = testutil::StartDriver({"--cancel-after-ms", "100", "--action-ms", "2000", "--wait-action", "step"});
  ASSERT_TRUE(p->ReadUntil(ReportDone, 15s));
  auto report = DriverReport(p->Output());
  EXPECT_EQ(report["error"], "\"program was killed\"");
  EXPECT_EQ(report["threads"], "1 more");  // the action's, running on
  EXPECT_EQ(report["action"], "ran");
  EXPECT_EQ(report["threads-after-action"], "0 more");
  EXPECT_EQ(report["termios"], "same");
}

TEST(StepTerminalTest, SigtermEndsTheStep) {
  auto p = testutil::StartDriver({"--action-ms", "5000", "step"});
  ASSERT_TRUE(p->WaitFor("Installing"));
  p->Signal(SIGTERM);
  ASSERT_TRUE(p->ReadUntil(ReportDone));
  auto report = DriverReport(p->Output());
  EXPECT_EQ(report["error"], "\"program was killed\"");
  EXPECT_EQ(report["termios"], "same");
}

// Any other deadly signal ends the process as it would, but the cursor
// that the spinner hid is shown first.
TEST(StepTerminalTest, ADeadlySignalShowsTheCursorFirst) {
  for (int sig : {SIGUSR1, SIGALRM, SIGXCPU}) {
    SCOPED_TRACE(sig);
    auto p = testutil::StartDriverWithoutCore({"--action-ms", "60000", "step"});
    ASSERT_TRUE(p->WaitFor("Installing"));
    p->Signal(sig);
    EXPECT_EQ(p->Wait(), -1);
    EXPECT_EQ(p->EndingSignal(), sig) << p->Output();
    EXPECT_TRUE(testutil::SameAttributes(p->Initial(), p->Attributes()));
    EXPECT_NE(p->Output().find("\x1b[?25l"), std::string::npos);
    EXPECT_TRUE(testutil::LeftOff(p->Output(), "\x1b[?25l", "\x1b[?25h")) << "cursor left hidden";
    EXPECT_EQ(p->Output().find("\x1b[?2004"), std::string::npos) << "a step reads no keys: no bracketed paste";
  }
}

TEST(StepTmuxTest, APersonWatchesTheStep) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  auto t = testutil::StartDriverInTmux({"--action-ms", "500", "step", "Connecting the cluster"});
  ASSERT_TRUE(t->WaitForScreen([](const std::string& s) {
    return s.starts_with(" \U0001F532  ") && s.find("  Connecting the cluster\n") != std::string::npos;
  }));
  ASSERT_TRUE(t->WaitForText("## end"));
  const std::string screen = t->Screen();
  EXPECT_EQ(screen.find(" \u2705    Connecting the cluster\n## action: ran\n## error: none\n"), 0u) << screen;
}

// The spinner's line in a screen, and the rows below it.
std::string FromSpinner(const std::string& screen) {
  const std::size_t at = screen.find(" \U0001F532  ");
  return at == std::string::npos ? "" : screen.substr(at);
}

// Ctrl+Z during a step, where the terminal makes it a signal: the process
// stops with the cursor shown at the shell's prompt, and fg brings the
// spinner back, turning, below the shell's lines.
TEST(StepTmuxTest, CtrlZStopsItAtThePromptAndFgBringsItBack) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  for (auto [width, height] : {std::pair{24, 8}, std::pair{200, 60}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    testutil::TempDir dir;
    auto t = testutil::StartShellInTmux(width, height, dir.path().string());
    ASSERT_TRUE(t->WaitForScreen(testutil::AtShellPrompt)) << t->Screen();
    t->Type("\"$D\" --result r --action-ms 60000 step Installing");
    t->Keys({"Enter"});
    ASSERT_TRUE(t->WaitForScreen([](const std::string& s) { return !FromSpinner(s).empty(); })) << t->Screen();
    ASSERT_EQ(t->Display("#{cursor_flag}"), "0") << "the spinner hides the cursor";

    t->Keys({"C-z"});
    ASSERT_TRUE(t->WaitForScreen([](const std::string& s) {
      return s.find("Stopped") != std::string::npos && testutil::AtShellPrompt(s);
    })) << t->Screen();
    EXPECT_EQ(t->Display("#{cursor_flag}"), "1") << "cursor left hidden at the prompt";
    // Where the prompt is: after "$ " on the screen's last row that holds anything.
    std::string screen = t->Screen();
    while (screen.ends_with("\n\n")) screen.pop_back();
    const auto rows = std::count(screen.begin(), screen.end(), '\n');
    EXPECT_EQ(t->Display("#{cursor_x},#{cursor_y}"), "2," + std::to_string(rows - 1)) << screen;

    t->Type("fg");
    t->Keys({"Enter"});
    std::string first;
    ASSERT_TRUE(t->WaitForScreen([&first](const std::string& s) {
      first = FromSpinner(testutil::Below(s, "$ fg"));
      return !first.empty();
    })) << "not drawn again\n" << t->Screen();
    EXPECT_TRUE(t->WaitForScreen([&first](const std::string& s) {
      const std::string now = FromSpinner(testutil::Below(s, "$ fg"));
      return !now.empty() && now != first;
    })) << "not turning\n" << t->Screen();
    EXPECT_EQ(t->Display("#{cursor_flag}"), "0");

    t->Keys({"C-c"});
    ASSERT_TRUE(t->WaitForScreen([&dir](const std::string&) { return ReportDone(testutil::ReadAll(dir.path() / "r")); },
                                 15s));
    auto report = DriverReport(testutil::ReadAll(dir.path() / "r"));
    EXPECT_EQ(report["error"], "\"program was killed\"");
    EXPECT_EQ(report["termios"], "same");
  }
}

}  // namespace
}  // namespace zelctl::tui::step
