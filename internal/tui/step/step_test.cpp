#include "internal/tui/step/step.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/term/spinner.hpp"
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
TEST(StepTest, CancellationReturnsAtOnceAndTheActionRunsOnAlone) {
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
    std::ostringstream out;
    const auto start = std::chrono::steady_clock::now();
    auto r = New(ctx, std::move(action), out, Dots());
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "program was killed");
    EXPECT_LT(took, 2s);
    EXPECT_FALSE(finished->load());
  }
  EXPECT_EQ(testutil::ThreadCount(), 2) << "the action's thread runs on";
  release->store(true);
  EXPECT_TRUE(testutil::WaitForThreadCount(1)) << "and ends with the action";
  EXPECT_TRUE(finished->load());
}

TEST(StepTest, AStillSpinnerDoesNotSpinTheProcessor) {
  Props still = Dots();
  still.FPS = 0ms;
  auto action = ActionOf([]() -> errors::Result<void> {
    std::this_thread::sleep_for(200ms);
    return {};
  });
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(FinalLine(still, action, kAscii), " \u2705    Installing\n");
  getrusage(RUSAGE_SELF, &after);
  auto cpu = [](const rusage& u) {
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  // A busy loop would burn the whole 200 ms.
  EXPECT_LT(cpu(after) - cpu(before), 100ms);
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

TEST(StepTerminalTest, CancellationLeavesOnlyTheActionRunning) {
  auto p = testutil::StartDriver({"--cancel-after-ms", "100", "--action-ms", "500", "--wait-action", "step"});
  ASSERT_TRUE(p->ReadUntil(ReportDone, 10s));
  auto report = DriverReport(p->Output());
  EXPECT_EQ(report["error"], "\"program was killed\"");
  EXPECT_LT(std::stod(report["cancel-ms"]), 100.0);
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

}  // namespace
}  // namespace zelctl::tui::step
