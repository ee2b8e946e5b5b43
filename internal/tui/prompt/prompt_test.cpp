/*
 * Checks the text prompt from the inside out. The first tests call New on string streams or draw a
 * Model directly, so results, errors and output can be compared exactly. The later ones start a
 * driver program on a terminal, a pipe or a tmux pane, send it keys or signals, and read the
 * report it prints once the prompt has returned. Waiting for the question before sending anything
 * matters there: it shows that the prompt is up.
 */
#include "internal/tui/prompt/prompt.hpp"

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/tui/tui.hpp"
#include "platform/term/program.hpp"
#include "testing/tuidriver/driver.hpp"

namespace zelctl::tui::prompt {
namespace {

namespace term = platform::term;
using testutil::DriverReport;
using testutil::ReportDone;

struct Typed {
  std::string name;
  std::string keys;
  std::string text;      // the result when no error
  std::string error;     // the error's text, or empty
};

// Keys from a stream: the prompt works the same without a terminal.
TEST(PromptTest, ResultsOfTypedKeys) {
  // In the editing row, DEL removes the d and c makes it "abc"; two Lefts put the cursor on the b,
  // and Delete removes that, leaving "ac". The literal is split after \x7f because a hex escape
  // would otherwise take the c as one more digit.
  const std::vector<Typed> cases = {
      {"enter at once", "\r", "", ""},
      {"text kept untrimmed", "  spaced out  \r", "  spaced out  ", ""},
      {"line feed as enter", "yes\n", "yes", ""},
      {"editing", "abd\x7f" "c\x1b[D\x1b[D\x1b[3~\r", "ac", ""},
      {"esc", "abc\x1b", "", "received termination signal"},
      {"ctrl+c", "abc\x03", "", "received termination signal"},
      {"ctrl+\\", "abc\x1c", "", "received termination signal"},
      {"no enter before the end", "abc", "",
       "the input ended before an answer was given; run with --no-prompts to answer from flags"},
  };
  for (const Typed& c : cases) {
    std::istringstream in(c.keys);
    std::ostringstream out;
    auto r = New(platform::context::Background(), {"", true, "Name?"}, out, in);
    if (c.error.empty()) {
      // The message is evaluated only when the assertion fails, so error() is not called on a
      // result that holds text.
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
      EXPECT_EQ(*r, c.text) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().Text(), c.error) << c.name;
      // With its hint, the end of the input is still recognisable.
      EXPECT_EQ(r.error().Is(platform::term::ErrInputEnded), c.error.starts_with("the input ended")) << c.name;
    }
  }
}

// Tests the error with Is, as a caller would tell a user's ending from a failure; the table above
// compares the text.
TEST(PromptTest, EscAndCtrlCAreTheTerminationError) {
  std::istringstream in("\x1b");
  std::ostringstream out;
  auto r = New(platform::context::Background(), {"", true, "Name?"}, out, in);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrTermination));
}

TEST(PromptTest, ViewIsMessageAndInput) {
  Model m({"my-team", true, "Team name?"}, term::ColorSupport{term::Profile::ANSI256, true});
  // No program loop runs here, so the test calls Init itself: it is what gives the input its
  // focus.
  m.Init();
  // The cursor stands on the placeholder's first letter: the m is in reverse video and the rest,
  // "y-team", in colour 240.
  EXPECT_EQ(m.View(), "Team name?\n> \x1b[7mm\x1b[0m\x1b[38;5;240my-team\x1b[0m\n");
  Model unfocused({"", false, "Team name?"}, term::ColorSupport{term::Profile::Ascii, true});
  // Without Focus, Init returns an empty command, which tests as false.
  EXPECT_FALSE(unfocused.Init());
  unfocused.Update(term::Msg(term::Key{term::KeyType::Runes, "x"}));
  EXPECT_EQ(unfocused.View(), "Team name?\n>  \n");  // typing is ignored
}

TEST(PromptTest, TheFinalViewStaysWhenNotOnATerminal) {
  std::istringstream in("abc\r");
  std::ostringstream out;
  ASSERT_TRUE(New(platform::context::Background(), {"", true, "Name?"}, out, in).has_value());
  // The space after "abc" is the cursor's cell at the end of the text, not part of the answer. An
  // exact match also shows that no earlier view was written.
  EXPECT_EQ(out.str(), "Name?\n> abc \n");
}

TEST(PromptTest, ACancelledContextEndsItWithoutAKey) {
  auto [ctx, cancel] = platform::context::WithCancel(platform::context::Background());
  // Cancelled before New starts: the input holds a complete answer, yet the cancellation must win
  // over it.
  cancel();
  std::istringstream in("abc\r");
  std::ostringstream out;
  auto r = New(ctx, {"", true, "Name?"}, out, in);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "program was killed");
}

// ---- through a terminal ----

TEST(PromptTerminalTest, TypedTextComesBackUntrimmed) {
  auto p = testutil::StartDriver({"--message", "Name?", "prompt"});
  ASSERT_TRUE(p->WaitFor("Name?"));
  p->Send("  two words ");
  p->Send("\r");
  ASSERT_TRUE(p->ReadUntil(ReportDone));
  auto report = DriverReport(p->Output());
  // The report puts the text in quotes, so that the spaces at both ends can be checked.
  EXPECT_EQ(report["result"], "\"  two words \"");
  EXPECT_EQ(report["error"], "none");
  EXPECT_EQ(report["termios"], "same");
  EXPECT_EQ(p->Wait(), 0);
}

TEST(PromptTerminalTest, EndingsRestoreTheTerminal) {
  struct Case {
    std::string name;
    std::function<void(testutil::PtyProcess&)> end;
    std::string error;
  };
  // Ctrl+C typed into the terminal arrives as a key and gives the termination error, while a real
  // SIGINT ends the program from outside and gives the framework's. Both must return to the
  // driver, which still reports and exits with 0.
  const std::vector<Case> cases = {
      {"ctrl+c", [](testutil::PtyProcess& p) { p.Send("\x03"); }, "\"received termination signal\""},
      {"esc", [](testutil::PtyProcess& p) { p.Send("\x1b"); }, "\"received termination signal\""},
      {"ctrl+\\", [](testutil::PtyProcess& p) { p.Send("\x1c"); }, "\"received termination signal\""},
      {"SIGTERM", [](testutil::PtyProcess& p) { p.Signal(SIGTERM); }, "\"program was killed\""},
      {"SIGINT", [](testutil::PtyProcess& p) { p.Signal(SIGINT); }, "\"program was killed\""},
  };
  for (const Case& c : cases) {
    auto p = testutil::StartDriver({"prompt"});
    const termios before = p->Initial();
    ASSERT_TRUE(p->WaitFor("Question?")) << c.name;
    // Without this check the comparison at the end would prove nothing, as settings that were
    // never changed are also the same afterwards.
    EXPECT_FALSE(testutil::SameAttributes(before, p->Attributes())) << c.name << ": raw while it runs";
    c.end(*p);
    ASSERT_TRUE(p->ReadUntil(ReportDone)) << c.name;
    auto report = DriverReport(p->Output());
    EXPECT_EQ(report["error"], c.error) << c.name;
    EXPECT_EQ(report["result"], "\"\"") << c.name;
    EXPECT_EQ(report["termios"], "same") << c.name;
    EXPECT_EQ(p->Wait(), 0) << c.name;
    // The report's "same" is the driver's own reading; this one is taken by the test after the
    // driver has exited.
    EXPECT_TRUE(testutil::SameAttributes(before, p->Attributes())) << c.name;
  }
}

// Without a key the prompt would wait for ever: only the cancellation
// ends it before the read's guard (bench/widgets measures how soon).
TEST(PromptTerminalTest, CancellationEndsItWithNoThreadLeft) {
  auto p = testutil::StartDriver({"--cancel-after-ms", "300", "prompt"});
  ASSERT_TRUE(p->WaitFor("Question?"));
  ASSERT_TRUE(p->ReadUntil(ReportDone));
  auto report = DriverReport(p->Output());
  EXPECT_EQ(report["error"], "\"program was killed\"");
  EXPECT_EQ(report["threads"], "0 more");
  EXPECT_EQ(report["termios"], "same");
}

TEST(PromptTerminalTest, TheNextPromptGetsTheKeysTypedAhead) {
  auto p = testutil::StartDriver({"twice"});
  ASSERT_TRUE(p->WaitFor("Question?"));
  // Both answers go out in one write while the first question is up, so the first prompt must
  // leave the keys after its Enter for the second.
  p->Send("first\rsecond\r");
  ASSERT_TRUE(p->ReadUntil(ReportDone));
  auto report = DriverReport(p->Output());
  EXPECT_EQ(report["result"], "\"first\"");
  EXPECT_EQ(report["second"], "\"second\"");
  EXPECT_EQ(report["error"], "none");
}

TEST(PromptPipeTest, ReadsAPipeAndEndsWithItsEnd) {
  auto run = testutil::RunDriverPiped({"--message", "Name?", "prompt"}, "from a pipe\n");
  auto report = DriverReport(run.out);
  // The line feed counts as Enter and does not become part of the text.
  EXPECT_EQ(report["result"], "\"from a pipe\"");
  EXPECT_EQ(report["termios"], "no terminal");
  EXPECT_EQ(run.err, "Name?\n> from a pipe \n");  // no terminal: the final view only

  // Text without a line end is no answer: it gives the same error as no input at all, and the
  // typed part is not returned.
  for (std::optional<std::string> input : {std::optional<std::string>("no line end"), std::optional<std::string>()}) {
    run = testutil::RunDriverPiped({"prompt"}, input);
    report = DriverReport(run.out);
    EXPECT_EQ(report["error"],
              "\"the input ended before an answer was given; run with --no-prompts to answer from flags\"");
    EXPECT_EQ(report["result"], "\"\"");
  }
}

TEST(PromptTmuxTest, APersonTypesAnAnswer) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  auto t = testutil::StartDriverInTmux({"--message", "Team name?", "--placeholder", "my-team", "prompt"});
  // The placeholder on the screen shows that the prompt is drawn and nothing has been typed yet.
  ASSERT_TRUE(t->WaitForText("> my-team"));
  t->Type("  platform team");
  // One of the three spaces belongs to the "> " mark, the other two were typed.
  ASSERT_TRUE(t->WaitForText(">   platform team"));
  // Left moves the cursor from the end onto the m, and BSpace removes the a before it: "team"
  // becomes "tem", which shows that the edit happened inside the text and not at its end.
  t->Keys({"Left", "BSpace", "Enter"});
  ASSERT_TRUE(t->WaitForText("## end"));
  const std::string screen = t->Screen();
  // The final view stays, then the report.
  EXPECT_NE(screen.find("Team name?\n>   platform tem\n## result: \"  platform tem\"\n## error: none\n"),
            std::string::npos)
      << screen;
}

}  // namespace
}  // namespace zelctl::tui::prompt
