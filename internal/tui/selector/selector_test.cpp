#include "internal/tui/selector/selector.hpp"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/tui/tui.hpp"
#include "platform/fs/fs.hpp"
#include "testing/tempdir/tempdir.hpp"
#include "testing/tuidriver/driver.hpp"

namespace zelctl::tui::selector {
namespace {

namespace term = platform::term;
using testutil::DriverReport;
using testutil::ReportDone;

term::Msg KeyOf(term::KeyType t) {
  term::Key k;
  k.type = t;
  return term::Msg(k);
}

TEST(SelectorTest, SortsInPlaceByByteValue) {
  Props props{{"b", "a", "C", "\xc3\xa9", "_x"}};
  std::istringstream in("\r");
  std::ostringstream out;
  auto r = New(platform::context::Background(), props, out, in);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "C");
  EXPECT_EQ(props.Options, (std::vector<std::string>{"C", "_x", "a", "b", "\xc3\xa9"}));
}

TEST(SelectorTest, CursorWrapsAtBothEnds) {
  struct Case {
    std::vector<std::string> options;
    std::string keys;
    std::string chosen;
  };
  const std::vector<Case> cases = {
      {{"b", "a", "C"}, "\r", "C"},
      {{"b", "a", "C"}, "\x1b[A\r", "b"},               // up from the first: the last
      {{"b", "a", "C"}, "\x1b[B\x1b[B\x1b[B\r", "C"},   // down three times: the first again
      {{"b", "a", "C"}, "\x1bOB\r", "a"},                // SS3 arrows too
      {{"b", "a", "C"}, "\x1b[B\x1b[B\x1b[A\r", "a"},
      {{"b", "a", "C"}, "jkx \t\x1b[C\r", "C"},          // other keys do nothing
      {{"only"}, "\x1b[A\x1b[B\x1b[B\r", "only"},
  };
  for (const Case& c : cases) {
    Props props{c.options};
    std::istringstream in(c.keys);
    std::ostringstream out;
    auto r = New(platform::context::Background(), props, out, in);
    ASSERT_TRUE(r.has_value()) << c.keys;
    EXPECT_EQ(*r, c.chosen) << c.keys;
  }
}

TEST(SelectorTest, EscAndCtrlCEndWithTheTerminationError) {
  for (const char* keys : {"\x1b[B\x1b", "\x03", "\x1c"}) {
    Props props{{"b", "a"}};
    std::istringstream in(keys);
    std::ostringstream out;
    auto r = New(platform::context::Background(), props, out, in);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(ErrTermination));
    EXPECT_EQ(r.error().Text(), "received termination signal");
  }
}

TEST(SelectorTest, AnEmptyListShowsTheHeadingAndEnterSaysSo) {
  Props props;
  std::istringstream in("\x1b[A\x1b[B\r");
  std::ostringstream out;
  auto r = New(platform::context::Background(), props, out, in);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrNoOptions));
  EXPECT_EQ(r.error().Text(), "there are no options to choose from");
  EXPECT_EQ(out.str(), "Options:\n");
}

TEST(SelectorTest, OptionsDrawWithoutTerminalCommandsButComeBackAsGiven) {
  const std::string hostile = "team\x1b]0;owned\x07\x1b[2J\nnext";
  Model plain({hostile}, term::ColorSupport{term::Profile::Ascii, true});
  EXPECT_EQ(plain.View(), "Options:\n[x] team\xef\xbf\xbd]0;owned\xef\xbf\xbd\xef\xbf\xbd[2J\xef\xbf\xbdnext\n");
  Props props{{hostile}};
  std::istringstream in("\r");
  std::ostringstream out;
  auto r = New(platform::context::Background(), props, out, in);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, hostile);
}

TEST(SelectorTest, ViewWithColoursAndWithout) {
  Model dark({"C", "a", "b"}, term::ColorSupport{term::Profile::TrueColor, true});
  dark.Update(KeyOf(term::KeyType::Down));
  EXPECT_EQ(dark.View(),
            "\x1b[1mOptions:\x1b[0m\n"
            "[ ] \x1b[38;2;115;245;159mC\x1b[0m\n"
            "[\x1b[38;2;115;245;159mx\x1b[0m] \x1b[38;2;115;245;159ma\x1b[0m\n"
            "[ ] \x1b[38;2;115;245;159mb\x1b[0m\n");
  Model light({"C"}, term::ColorSupport{term::Profile::TrueColor, false});
  EXPECT_EQ(light.View(),
            "\x1b[1mOptions:\x1b[0m\n"
            "[\x1b[38;2;67;191;109mx\x1b[0m] \x1b[38;2;67;191;109mC\x1b[0m\n");
  Model plain({"C", "a"}, term::ColorSupport{term::Profile::Ascii, true});
  EXPECT_EQ(plain.View(), "Options:\n[x] C\n[ ] a\n");
  // Messages other than keys change nothing.
  plain.Update(term::Msg(term::WindowSizeMsg{10, 10}));
  EXPECT_EQ(plain.Cursor(), 0u);
}

// Thirty options in a window of 20 rows: the heading stays, a window of
// options around the cursor shows, and a line tells of the others.
TEST(SelectorTest, AListTallerThanTheWindowShowsAWindowAroundTheCursor) {
  std::vector<std::string> options;
  for (int i = 0; i < 30; ++i) options.push_back((i < 10 ? "ctx-0" : "ctx-") + std::to_string(i));
  struct Case {
    const char* name;
    std::vector<term::KeyType> keys;
    std::size_t first, last;  // the options shown
  };
  const std::vector<Case> cases = {
      {"at the start", {}, 0, 16},
      {"down within the window", std::vector<term::KeyType>(15, term::KeyType::Down), 0, 16},
      {"down past it", std::vector<term::KeyType>(20, term::KeyType::Down), 5, 21},
      {"up from the first: the last", {term::KeyType::Up}, 14, 30},
      {"and down again: the first", {term::KeyType::Up, term::KeyType::Down}, 0, 16},
  };
  for (const Case& c : cases) {
    Model m(options, term::ColorSupport{term::Profile::Ascii, true});
    m.Update(term::Msg(term::WindowSizeMsg{80, 20}));
    for (term::KeyType k : c.keys) m.Update(KeyOf(k));
    EXPECT_EQ(m.Shown(), std::make_pair(c.first, c.last)) << c.name;
    const std::string view = m.View();
    std::string want = "Options:\n";
    if (c.first > 0) want += "  \u2191 " + std::to_string(c.first) + " more\n";
    for (std::size_t i = c.first; i < c.last; ++i) want += (i == m.Cursor() ? "[x] " : "[ ] ") + options[i] + "\n";
    if (c.last < 30) want += "  \u2193 " + std::to_string(30 - c.last) + " more\n";
    EXPECT_EQ(view, want) << c.name;
    // With the row the cursor rests on, the view fits the window.
    EXPECT_LE(std::count(view.begin(), view.end(), '\n') + 1, 20) << c.name;
  }
  // Options that wrap take their rows in the window.
  Model wide({"a " + std::string(30, 'x'), "b", "c", "d", "e"}, term::ColorSupport{term::Profile::Ascii, true});
  wide.Update(term::Msg(term::WindowSizeMsg{20, 7}));
  EXPECT_EQ(wide.Shown(), std::make_pair(std::size_t{0}, std::size_t{1}));
  wide.Update(KeyOf(term::KeyType::Down));
  EXPECT_EQ(wide.Shown(), std::make_pair(std::size_t{1}, std::size_t{4}));
}

TEST(SelectorTerminalTest, ArrowsThroughATerminal) {
  auto p = testutil::StartDriver({"selector", "b", "a", "C"}, {{"NO_COLOR", "1"}});
  const termios before = p->Initial();
  ASSERT_TRUE(p->WaitFor("Options:\r\n\x1b[2K[x] C\r\n\x1b[2K[ ] a\r\n\x1b[2K[ ] b\r\n"));
  p->Send("\x1b[A");  // up from the first: the last
  ASSERT_TRUE(p->WaitFor("[ ] C\r\n\x1b[2K[ ] a\r\n\x1b[2K[x] b"));
  p->Send("\x1b[B");  // and down past the last: the first
  ASSERT_TRUE(p->ReadUntil([](const std::string& s) { return s.rfind("[x] C") > s.rfind("[x] b"); }));
  p->Send("\x1b[B\r");
  ASSERT_TRUE(p->ReadUntil(ReportDone));
  auto report = DriverReport(p->Output());
  EXPECT_EQ(report["result"], "\"a\"");
  EXPECT_EQ(report["sorted"], "C,a,b");
  EXPECT_EQ(report["termios"], "same");
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_TRUE(testutil::SameAttributes(before, p->Attributes()));
}

// Without a key the selector would wait for ever: only the cancellation
// ends it before the read's guard (bench/widgets measures how soon).
TEST(SelectorTerminalTest, CancellationEndsItWithNoThreadLeft) {
  auto p = testutil::StartDriver({"--cancel-after-ms", "200", "selector", "x", "y"});
  ASSERT_TRUE(p->ReadUntil(ReportDone));
  auto report = DriverReport(p->Output());
  EXPECT_EQ(report["result"], "\"\"");
  EXPECT_EQ(report["error"], "\"program was killed\"");
  EXPECT_EQ(report["threads"], "0 more");
  EXPECT_EQ(report["termios"], "same");
}

TEST(SelectorTmuxTest, APersonPicksAnOption) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  auto t = testutil::StartDriverInTmux({"selector", "b", "a", "C"});
  ASSERT_TRUE(t->WaitForText("Options:\n[x] C\n[ ] a\n[ ] b\n"));
  t->Keys({"Up"});
  ASSERT_TRUE(t->WaitForText("Options:\n[ ] C\n[ ] a\n[x] b\n"));
  t->Keys({"Down"});
  ASSERT_TRUE(t->WaitForText("Options:\n[x] C\n[ ] a\n[ ] b\n"));
  t->Keys({"Down", "Enter"});
  ASSERT_TRUE(t->WaitForText("## end"));
  const std::string screen = t->Screen();
  // The final view, with the chosen option marked, stays on the screen.
  EXPECT_EQ(screen.find("Options:\n[ ] C\n[x] a\n[ ] b\n## result: \"a\"\n"), 0u) << screen;
}

// The screen with each option's continuation rows joined to its first.
std::string Unwrapped(std::string screen) {
  for (std::size_t at; (at = screen.find("\n    ")) != std::string::npos;) screen.erase(at, 5);
  return screen;
}

// Thirty contexts of a cloud provider in a pane of 20 rows, at three
// widths (at 40 columns each takes two rows): the heading and the marked
// option stay in view while the cursor goes past the window's edge and
// round the list, the lines above and below say how many more there are,
// and Enter takes the marked option.
TEST(SelectorTmuxTest, ThirtyOptionsInTwentyRows) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  auto name = [](int i) {
    return "arn:aws:eks:eu-west-1:123456789012:cluster/c-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
  };
  testutil::TempDir dir;
  std::vector<std::string> options;
  for (int i = 29; i >= 0; --i) options.push_back(name(i));
  for (const int width : {40, 80, 200}) {
    // The report also goes to a file, where its long lines stay whole.
    const std::string result = (dir.path() / ("report-" + std::to_string(width))).string();
    std::vector<std::string> args = {"--result", result, "selector"};
    args.insert(args.end(), options.begin(), options.end());
    auto t = testutil::StartDriverInTmux(args, width, 20);
    auto marked = [&](int i) {
      return t->WaitForScreen([&](const std::string& screen) {
        const std::string s = Unwrapped(screen);
        const bool above = s.find("\u2191 ") != std::string::npos;
        const bool below = s.find("\u2193 ") != std::string::npos;
        return s.starts_with("Options:\n") && s.find("[x] " + name(i) + "\n") != std::string::npos &&
               above == (s.find("[ ] " + name(0) + "\n") == std::string::npos && i != 0) &&
               below == (s.find(name(29)) == std::string::npos);
      });
    };
    const std::string at = std::to_string(width) + " columns";
    ASSERT_TRUE(marked(0)) << at << "\n" << t->Screen();
    for (int i = 1; i <= 25; ++i) {
      t->Keys({"Down"});
      ASSERT_TRUE(marked(i)) << at << "\n" << t->Screen();
    }
    t->Keys({"Up"});
    ASSERT_TRUE(marked(24)) << at << "\n" << t->Screen();
    t->Keys({"Down", "Down", "Down", "Down", "Down", "Down"});  // past the last: the first
    ASSERT_TRUE(marked(0)) << at << "\n" << t->Screen();
    t->Keys({"Up"});  // and back round to the last
    ASSERT_TRUE(marked(29)) << at << "\n" << t->Screen();
    t->Keys({"Up"});
    ASSERT_TRUE(marked(28)) << at << "\n" << t->Screen();
    // A resize lays the view out again, with nothing of the old one left.
    t->Resize(width == 40 ? 80 : 40, 20);
    ASSERT_TRUE(marked(28)) << at << "\n" << t->Screen();
    EXPECT_EQ(t->Screen().find("Options:", 1), std::string::npos) << at << "\n" << t->Screen();
    t->Keys({"Enter"});
    std::string written;
    ASSERT_TRUE(t->WaitForScreen([&](const std::string&) {
      written = platform::fs::ReadFile(result).value_or("");
      return ReportDone(written);
    })) << at << "\n" << t->Screen();
    auto report = DriverReport(written);
    EXPECT_EQ(report["result"], "\"" + name(28) + "\"") << at;
    EXPECT_EQ(report["termios"], "same") << at;
  }
}

}  // namespace
}  // namespace zelctl::tui::selector
