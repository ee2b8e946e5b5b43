#include "platform/term/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty/pty.hpp"

namespace zelctl::platform::term {
namespace {

using namespace std::chrono_literals;
using testutil::PtyPair;

// Records what it is given; ends on the key named quitOn or on the text
// message "quit".
class Recorder : public Model {
 public:
  std::vector<std::string> keys;
  std::vector<std::string> events;
  std::vector<WindowSizeMsg> sizes;
  std::vector<std::thread::id> threads;
  std::string quitOn = "enter";
  std::function<Cmd()> init;
  std::size_t quitAfterEvents = 0;
  std::size_t quitAfterSizes = 0;

  Cmd Init() override { return init ? init() : Cmd(); }
  Cmd Update(const Msg& msg) override {
    threads.push_back(std::this_thread::get_id());
    if (const auto* k = std::any_cast<Key>(&msg)) {
      keys.push_back(k->String());
      if (keys.back() == quitOn) return Cmd::Quit();
    } else if (const auto* w = std::any_cast<WindowSizeMsg>(&msg)) {
      sizes.push_back(*w);
      if (quitAfterSizes > 0 && sizes.size() == quitAfterSizes) return Cmd::Quit();
    } else if (const auto* s = std::any_cast<std::string>(&msg)) {
      events.push_back(*s);
      if (quitAfterEvents > 0 && events.size() == quitAfterEvents) return Cmd::Quit();
    }
    return {};
  }
  std::string View() const override { return "keys: " + std::to_string(keys.size()) + "\n"; }
};

// Runs a model on the slave side of a pseudo-terminal, on a thread of its
// own, as a program runs in a terminal window.
class Running {
 public:
  Running(PtyPair& pty, Model& model, context::Context ctx = context::Background()) {
    thread_ = std::thread([&pty, &model, ctx, this] {
      result_ = term::Run(ctx, model, Output::Fd(pty.slave()), Input::Fd(pty.slave()));
    });
  }
  ~Running() {
    if (thread_.joinable()) thread_.join();
  }
  errors::Result<void> Result() {
    thread_.join();
    return result_;
  }

 private:
  std::thread thread_;
  errors::Result<void> result_;
};

termios Attributes(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

TEST(ProgramTest, DecodesKeysTypedIntoATerminal) {
  PtyPair pty;
  Recorder model;
  model.quitOn = "q";
  Running run(pty, model);
  ASSERT_TRUE(pty.WaitFor("keys: 0"));
  pty.Send("a\xc3\xa9\x1b[A\x1bOB\r\n\x7f\x08\x1b[H\x1b[F\x1b[3~\x1b[5~\x1b[6~\x03\x1b[200~two\nlines\x1b[201~");
  ASSERT_TRUE(pty.WaitFor("keys: 15"));
  pty.Send("\x1b");  // a lone Esc: nothing follows
  ASSERT_TRUE(pty.WaitFor("keys: 16"));
  pty.Send("q");
  ASSERT_TRUE(run.Result().has_value());
  EXPECT_EQ(model.keys, (std::vector<std::string>{"a", "\xc3\xa9", "up", "down", "enter", "enter", "backspace",
                                                  "backspace", "home", "end", "delete", "pgup", "pgdown", "ctrl+c",
                                                  "two\nlines", "esc", "q"}));
}

TEST(ProgramTest, TerminalSettingsComeBackOnEveryWayOut) {
  enum class End { Quit, CtrlC, Cancel };
  for (End end : {End::Quit, End::CtrlC, End::Cancel}) {
    SCOPED_TRACE(static_cast<int>(end));
    PtyPair pty;
    const termios before = Attributes(pty.slave());
    Recorder model;
    model.quitOn = end == End::CtrlC ? "ctrl+c" : "enter";
    auto [ctx, cancel] = context::WithCancel(context::Background());
    Running run(pty, model, ctx);
    ASSERT_TRUE(pty.WaitFor("keys: 0"));
    const termios during = Attributes(pty.slave());
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while running";
    switch (end) {
      case End::Quit:
        pty.Send("\r");
        break;
      case End::CtrlC:
        pty.Send("\x03");
        break;
      case End::Cancel:
        cancel();
        break;
    }
    auto result = run.Result();
    EXPECT_EQ(result.has_value(), end != End::Cancel);
    EXPECT_TRUE(testutil::SameAttributes(before, Attributes(pty.slave())));
    // The cursor is shown again and bracketed paste switched off.
    EXPECT_TRUE(pty.ReadUntil([](const std::string& s) { return s.ends_with("\x1b[?2004l\x1b[?25h"); }));
  }
}

TEST(ProgramTest, CancellationEndsItAndLeavesNoThread) {
  PtyPair pty;
  Recorder model;
  // A pending timer must not hold the program either: the loop is woken by
  // the cancellation itself, not by the timer nor by its longest wait of a
  // minute (bench/widgets measures how soon a widget returns).
  model.init = [] { return Cmd::Tick(1h, std::string("late")); };
  ASSERT_TRUE(testutil::WaitForThreadCount(1));
  auto [ctx, cancel] = context::WithCancel(context::Background());
  Running run(pty, model, ctx);
  ASSERT_TRUE(pty.WaitFor("keys: 0"));
  const auto start = std::chrono::steady_clock::now();
  cancel();
  auto result = run.Result();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrProgramKilled));
  EXPECT_EQ(result.error().Text(), "program was killed");
  // A guard against a hang only: the timer alone would hold it for an hour.
  EXPECT_LT(took, 10s);
  // A thread that was joined may still be listed for a moment while the
  // kernel lets it go; one left running stays and fails this.
  EXPECT_TRUE(testutil::WaitForThreadCount(1)) << testutil::ThreadCount() << " threads";
  EXPECT_TRUE(model.events.empty());
}

TEST(ProgramTest, AnAlreadyCancelledContextTouchesNothing) {
  PtyPair pty;
  const termios before = Attributes(pty.slave());
  auto [ctx, cancel] = context::WithCancel(context::Background());
  cancel();
  Recorder model;
  auto result = term::Run(ctx, model, Output::Fd(pty.slave()), Input::Fd(pty.slave()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "program was killed");
  EXPECT_TRUE(testutil::SameAttributes(before, Attributes(pty.slave())));
  EXPECT_FALSE(pty.ReadUntil([](const std::string& s) { return !s.empty(); }, 50ms));
}

TEST(ProgramTest, TheNextProgramGetsTheKeysAfterTheFirstOnesEnd) {
  PtyPair pty;
  Recorder first, second;
  {
    Running run(pty, first);
    ASSERT_TRUE(pty.WaitFor("keys: 0"));
    pty.Send("ab\rcd\r");  // typed ahead, in one piece
    ASSERT_TRUE(run.Result().has_value());
  }
  Running run(pty, second);
  ASSERT_TRUE(run.Result().has_value());
  EXPECT_EQ(first.keys, (std::vector<std::string>{"a", "b", "enter"}));
  EXPECT_EQ(second.keys, (std::vector<std::string>{"c", "d", "enter"}));
}

TEST(ProgramTest, APipeIsReadWithoutRawModeAndItsEndIsAnError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x\rleft", 6), 6);
  std::ostringstream out;
  Recorder model;
  ASSERT_TRUE(term::Run(context::Background(), model, out, Input::Fd(fds[0])).has_value());
  EXPECT_EQ(model.keys, (std::vector<std::string>{"x", "enter"}));
  EXPECT_EQ(out.str(), "keys: 2\n");  // not a terminal: only the final view

  close(fds[1]);  // "left" and then the end
  Recorder rest;
  auto result = term::Run(context::Background(), rest, out, Input::Fd(fds[0]));
  close(fds[0]);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrInputEnded));
  EXPECT_EQ(result.error().Text(), "the input ended before an answer was given");
  EXPECT_EQ(rest.keys, (std::vector<std::string>{"l", "e", "f", "t"}));

  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Recorder none;
  result = term::Run(context::Background(), none, out, Input::Fd(null));
  close(null);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrInputEnded));
}

TEST(ProgramTest, AStreamIsReadAsFarAsNeeded) {
  std::istringstream in("ab\r\x1b" "cd\r");
  std::ostringstream out;
  Recorder first, second, third;
  ASSERT_TRUE(term::Run(context::Background(), first, out, in).has_value());
  ASSERT_TRUE(term::Run(context::Background(), second, out, in).has_value());
  EXPECT_EQ(first.keys, (std::vector<std::string>{"a", "b", "enter"}));
  EXPECT_EQ(second.keys, (std::vector<std::string>{"alt+c", "d", "enter"}));
  auto result = term::Run(context::Background(), third, out, in);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrInputEnded));
}

TEST(ProgramTest, CommandsDeliverTheirResultsToTheOneLoop) {
  Recorder model;
  model.quitAfterEvents = 3;
  model.init = [] {
    return Cmd::Batch({Cmd::Run([] { return Msg(std::string("from a thread")); }),
                       Cmd::Tick(20ms, std::string("tick")), Cmd(), Cmd::Send(std::string("sent"))});
  };
  std::ostringstream out;
  ASSERT_TRUE(term::Run(context::Background(), model, out).has_value());
  ASSERT_EQ(model.events.size(), 3u);
  EXPECT_EQ(model.events[0], "sent");
  EXPECT_NE(std::find(model.events.begin(), model.events.end(), "from a thread"), model.events.end());
  EXPECT_NE(std::find(model.events.begin(), model.events.end(), "tick"), model.events.end());
  for (std::thread::id id : model.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// A command whose thread cannot be made (the limit of processes used up)
// fails the program with that error instead of ending the process. Root is
// exempt from the limit: the child runs as nobody.
TEST(ProgramTest, ACommandWithoutAThreadFailsTheProgram) {
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) {
          std::_Exit(10);
        }
        const rlimit none{};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(11);
        Recorder model;
        model.init = [] { return Cmd::Run([] { return Msg(std::string("from a thread")); }); };
        std::istringstream in("");
        std::ostringstream out;
        auto result = term::Run(context::Background(), model, out, in);
        if (result.has_value()) std::_Exit(12);
        std::fprintf(stderr, "%s\n", result.error().Text().c_str());
        std::_Exit(model.events.empty() ? 0 : 13);
      },
      testing::ExitedWithCode(0), "^cannot start a thread: resource temporarily unavailable\n$");
}

TEST(ProgramTest, WindowSizeAtStartAndOnResize) {
  PtyPair pty(24, 80);
  Recorder model;
  model.quitAfterSizes = 2;
  Running run(pty, model);
  ASSERT_TRUE(pty.WaitFor("keys: 0"));
  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ASSERT_EQ(ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
  // The terminal is not our controlling one, so send the signal its
  // driver would send.
  kill(getpid(), SIGWINCH);
  ASSERT_TRUE(run.Result().has_value());
  ASSERT_EQ(model.sizes.size(), 2u);
  EXPECT_EQ(model.sizes[0].width, 80);
  EXPECT_EQ(model.sizes[0].height, 24);
  EXPECT_EQ(model.sizes[1].width, 100);
  EXPECT_EQ(model.sizes[1].height, 30);
}

// Counts how often it is drawn.
class Counted : public Recorder {
 public:
  mutable int views = 0;
  std::string View() const override {
    ++views;
    return Recorder::View();
  }
};

TEST(ProgramTest, RedrawsInPlaceAndLeavesTheFinalView) {
  PtyPair pty;
  Counted model;
  Running run(pty, model);
  ASSERT_TRUE(pty.WaitFor("keys: 0"));
  // The bytes of one key arrive one at a time; the view is made once they
  // make a key, not at every byte.
  pty.Send("\x1b[6~");
  ASSERT_TRUE(pty.WaitFor("keys: 1"));
  pty.Send("\r");
  ASSERT_TRUE(run.Result().has_value());
  ASSERT_TRUE(pty.ReadUntil([](const std::string& s) { return s.ends_with("\x1b[?25h"); }));
  EXPECT_EQ(pty.Output(),
            "\x1b[?25l\x1b[?2004h"                       // cursor hidden, paste marked
            "\x1b[2Kkeys: 0\r\n\x1b[2K"                  // first frame
            "\x1b[1A\r\x1b[2Kkeys: 1\r\n\x1b[2K"         // back up one line and redraw
            "\x1b[1A\r\x1b[2Kkeys: 2\r\n\x1b[2K"         // the final view stays
            "\x1b[?2004l\x1b[?25h");
  EXPECT_EQ(model.views, 3);  // the first frame, the key, the final view
}

// Whether a whole frame of the Recorder was drawn after mark.
std::function<bool(const std::string&)> frameAfter(std::size_t mark) {
  return [mark](const std::string& s) {
    return s.find("keys: 0", mark) != std::string::npos && s.ends_with("\r\n\x1b[2K");
  };
}

// SIGCONT, after a stop that the program could not see coming (kill
// -STOP): the shell has put its own settings back and written below the
// view, so the program takes its modes back and draws the view afresh
// where the cursor stands. A SIGCONT that stopped nothing finds the
// settings as the program left them and redraws the view in place.
TEST(ProgramTest, ContinuedItTakesTheTerminalBack) {
  PtyPair pty;
  const termios shells = Attributes(pty.slave());
  Recorder model;
  Running run(pty, model);
  ASSERT_TRUE(pty.WaitFor("keys: 0"));
  const termios raw = Attributes(pty.slave());
  ASSERT_FALSE(testutil::SameAttributes(shells, raw));

  // What a shell does while the program is stopped.
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &shells), 0);
  ASSERT_EQ(write(pty.slave(), "[1]+ Stopped\n$ fg\n", 19), 19);
  ASSERT_TRUE(pty.WaitFor("$ fg\r\n"));
  std::size_t mark = pty.Output().size();
  // The terminal is not our controlling one, so send the signal a shell's
  // fg sends.
  kill(getpid(), SIGCONT);
  ASSERT_TRUE(pty.ReadUntil(frameAfter(mark)));
  EXPECT_EQ(pty.Output().substr(mark), "\x1b[?25l\x1b[?2004h\x1b[2Kkeys: 0\r\n\x1b[2K");
  EXPECT_TRUE(testutil::SameAttributes(raw, Attributes(pty.slave())));

  pty.ReadUntil([](const std::string&) { return false; }, 100ms);
  mark = pty.Output().size();
  kill(getpid(), SIGCONT);
  ASSERT_TRUE(pty.ReadUntil(frameAfter(mark)));
  EXPECT_EQ(pty.Output().substr(mark), "\x1b[?25l\x1b[?2004h\x1b[1A\r\x1b[2Kkeys: 0\r\n\x1b[2K");

  // Its keys work as before.
  pty.Send("x\r");
  ASSERT_TRUE(run.Result().has_value());
  EXPECT_EQ(model.keys, (std::vector<std::string>{"x", "enter"}));
  EXPECT_TRUE(testutil::SameAttributes(shells, Attributes(pty.slave())));
}

}  // namespace
}  // namespace zelctl::platform::term
