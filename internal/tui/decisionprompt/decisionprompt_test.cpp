#include "internal/tui/decisionprompt/decisionprompt.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/tui/tui.hpp"
#include "testing/tuidriver/driver.hpp"

namespace zelctl::tui::decisionprompt {
namespace {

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

}  // namespace
}  // namespace zelctl::tui::decisionprompt
