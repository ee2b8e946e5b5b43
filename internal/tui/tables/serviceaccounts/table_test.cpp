#include "internal/tui/tables/serviceaccounts/table.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/fs.hpp"
#include "testing/tempdir/tempdir.hpp"
#include "testing/tuidriver/driver.hpp"

namespace zelctl::tui::tables::serviceaccounts {
namespace {

namespace term = platform::term;
namespace errors = platform::errors;
using testutil::DriverReport;
using testutil::ReportDone;

const term::ColorSupport kPlain{term::Profile::Ascii, true};

platform::crypto::UUID Id(std::string_view text) { return *platform::crypto::UUID::Parse(text); }
platform::jsonfields::Time At(std::string_view text) { return *platform::jsonfields::Time::Parse(text); }

// Given in descending order of name: "zeta" with every field, "alpha" with
// few, one without a name and one without an identifier.
std::vector<ServiceAccount> Fixture() {
  ServiceAccount zeta;
  zeta.Name = "zeta";
  zeta.Id = Id("11111111-2222-4333-8444-555555555555");
  zeta.Owner = Id("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
  zeta.Enabled = true;
  zeta.Scopes = std::vector<std::string>{"kubernetes-discovery", "certificate-issuance"};
  zeta.CredentialLifetime = 30;
  zeta.AuthenticationType = "rsaKey";
  // Dates in the times' own offsets: the day after in UTC for the first.
  zeta.CredentialsExpiringOn = At("2026-05-06T23:30:00-05:00");
  zeta.UpdatedOn = At("2025-12-31T01:00:00+09:00");

  ServiceAccount alpha;
  alpha.Name = "alpha";
  alpha.Id = Id("22222222-2222-4333-8444-555555555555");
  alpha.Enabled = false;

  ServiceAccount unnamed;
  unnamed.Id = Id("33333333-2222-4333-8444-555555555555");

  ServiceAccount noId;
  noId.Name = "ghost";
  return {zeta, noId, alpha, unnamed};
}

Table Sized(Props props, int width, int height, term::ColorSupport colors = kPlain) {
  Table t = New(std::move(props), colors);
  t.Update(term::Msg(term::WindowSizeMsg{width, height}));
  return t;
}

void Type(Table& t, std::string_view bytes) {
  term::KeyDecoder d;
  d.Push(bytes);
  while (auto k = d.Next(true)) t.Update(term::Msg(*k));
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::string> Lines(const std::string& view) {
  std::vector<std::string> lines;
  std::istringstream in(view);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The view's lines with the blanks that pad them to one width cut off.
std::string Trimmed(const std::string& view) {
  std::string out;
  for (std::string line : Lines(view)) {
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

TEST(ServiceAccountTableTest, ViewOfASmallFixture) {
  Table t = Sized({2, true, true, Fixture()}, 80, 20);
  const std::string view = t.View();
  // Every line is padded to the widest, the table's 80 columns.
  for (const std::string& line : Lines(view)) EXPECT_EQ(term::Width(line), 80) << line;
  ASSERT_TRUE(view.ends_with("\n"));
  // Sorted by the NAME cells in byte order: "Unknown Name" before "alpha";
  // the account without an identifier has no row.
  EXPECT_EQ(Trimmed(view),
            "Service Account Details\n"
            "  Name:\n"
            "  Client ID: 33333333-2222-4333-8444-555555555555\n"
            "  Owning Team ID: <nil>\n"
            "  Validity (days): 0\n"
            "  Scopes:\n"
            "  Authentication Type:\n"
            "  Expiration:\n"
            "  Updated On:\n"
            "┌───────┬─────────────┬─────────────┬────────────────────┬───────┬──────┬──────┐\n"
            "│ STATE │    NAME     │  CLIENT ID  │       SCOPE        │EXPIRA…│OWNIN…│UPDAT…│\n"
            "├───────┼─────────────┼─────────────┼────────────────────┼───────┼──────┼──────┤\n"
            ">Disabl…│Unknown Name │33333333-222…│                    │       │Unkno…│      │\n"
            "│Disabl…│alpha        │22222222-222…│                    │       │Unkno…│      │\n"
            "├───────┴─────────────┴─────────────┴────────────────────┴───────┴──────┴──────┤\n"
            "│                                                                          1/2 │\n"
            "└──────────────────────────────────────────────────────────────────────────────┘\n"
            "press / to filter the table\n"
            "Press ESC to quit\n");
}

TEST(ServiceAccountTableTest, TheDetailsFollowTheHighlightedRow) {
  Table t = Sized({2, true, true, Fixture()}, 120, 24);
  Type(t, "\x1b[6~");  // the second page: zeta
  EXPECT_EQ(Trimmed(t.View()).substr(0, Trimmed(t.View()).find("┌")),
            "Service Account Details\n"
            "  Name: zeta\n"
            "  Client ID: 11111111-2222-4333-8444-555555555555\n"
            "  Owning Team ID: aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\n"
            "  Validity (days): 30\n"
            "  Scopes: kubernetes-discovery, certificate-issuance\n"
            "  Authentication Type: rsaKey\n"
            "  Expiration: 2026-05-06\n"
            "  Updated On: 2025-12-31\n");
  const std::string view = t.View();
  EXPECT_NE(view.find("> Enabled  │zeta "), std::string::npos) << view;
  EXPECT_NE(view.find("│2026-05-06│aaaaaaaa-…│2025-12-31│"), std::string::npos) << view;

  struct Case {
    std::string keys;
    std::string name;  // the details' name line; empty: no details block
  };
  const std::vector<Case> cases = {
      {"", "  Name:"},
      {"\x1b[B", "  Name: alpha"},
      {"\x1b[B\x1b[B", "  Name: zeta"},
      {"\x1b[A", "  Name: zeta"},
      {"/zet", "  Name: zeta"},
      {"/ALPHA", "  Name: alpha"},
      {"/enabled", "  Name: zeta"},          // the STATE column is filtered too
      {"/2026", ""},                         // EXPIRATION is not
      {"/11111111-2222", "  Name: zeta"},    // CLIENT ID is
      {"/certificate-iss", "  Name: zeta"},  // so is SCOPE
      {"/ghost", ""},
      {"/nothing\r", ""},
      {"/nothing\x1b", "  Name:"},  // the widget clears its filter before the run ends
  };
  for (const Case& c : cases) {
    Table u = Sized({2, true, true, Fixture()}, 120, 24);
    Type(u, c.keys);
    const std::vector<std::string> lines = Lines(u.View());
    if (c.name.empty()) {
      EXPECT_TRUE(lines.front().starts_with("┌")) << c.keys;
      EXPECT_EQ(u.View().find("Service Account Details"), std::string::npos) << c.keys;
    } else {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[0].substr(0, lines[0].find_last_not_of(' ') + 1), "Service Account Details") << c.keys;
      EXPECT_EQ(lines[1].substr(0, lines[1].find_last_not_of(' ') + 1), c.name) << c.keys;
    }
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 27), "press / to filter the table") << c.keys;
    EXPECT_EQ(lines.back().substr(0, 17), "Press ESC to quit") << c.keys;
  }
}

TEST(ServiceAccountTableTest, ColoursOfTheDetails) {
  Table t = Sized({0, false, false, {Fixture()[2]}}, 60, 30, term::ColorSupport{term::Profile::TrueColor, true});
  const std::vector<std::string> lines = Lines(t.View());
  EXPECT_TRUE(lines[0].starts_with("\x1b[1mService Account Details\x1b[0m ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("  \x1b[38;2;136;136;136mName: alpha\x1b[0m ")) << lines[1];
}

TEST(ServiceAccountTableTest, ValuesAreDrawnOnOneLine) {
  ServiceAccount a;
  a.Id = Id("44444444-2222-4333-8444-555555555555");
  a.Name = "two\nlines\x1b]0;owned\x07";
  a.AuthenticationType = "x\x1b[2Jy";
  Table t = Sized({0, false, false, {a}}, 120, 30);
  const std::string view = t.View();
  EXPECT_EQ(view.find('\x1b'), std::string::npos);
  EXPECT_EQ(view.find('\x07'), std::string::npos);
  EXPECT_NE(view.find("  Name: two\xef\xbf\xbdlines\xef\xbf\xbd]0;owned\xef\xbf\xbd"), std::string::npos) << view;
  EXPECT_NE(view.find("  Authentication Type: x\xef\xbf\xbd[2Jy"), std::string::npos) << view;
}

TEST(ServiceAccountTableTest, AnEmptyListShowsTheTableAndTheFooterOnly) {
  Table t = Sized({3, true, true, {}}, 40, 20);
  const std::vector<std::string> lines = Lines(t.View());
  EXPECT_TRUE(lines.front().starts_with("┌"));
  EXPECT_EQ(lines[lines.size() - 2], "press / to filter the table             ");
  EXPECT_EQ(lines.back(), "Press ESC to quit                       ");
}

TEST(ServiceAccountTableTest, MarginsAndTheTablesHeight) {
  // The table's minimum height is the terminal's height less four lines
  // and the nine of the details block, so the whole view fits the terminal
  // with a line to spare for the cursor. Up adds to the vertical margin
  // only while more than 200 lines remain; Down takes it away again.
  struct Case {
    int height;
    std::string keys;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {50, "", 48},
      {50, "\x1b[A\x1b[A", 48},
      {50, "\x1b[B\x1b[B", 48},
      {300, "", 298},
      {300, "\x1b[A", 297},
      {300, "\x1b[A\x1b[A\x1b[A\x1b[B", 296},
      {300, Repeat("\x1b[A", 100), 202},  // 96 Ups at most: 300 - 96 - 4 is 200
      {24, "", 22},  // never shorter than its content: a page of three rows
      {10, "", 1},   // too small for the table: one line says so
  };
  for (const Case& c : cases) {
    Table t = Sized({3, true, true, Fixture()}, 100, c.height);
    Type(t, c.keys);
    EXPECT_EQ(Lines(t.View()).size(), c.lines) << c.height << " " << c.keys.size();
  }
}

// In a small terminal the page shrinks so that the details, the header and
// the highlighted row all show with the footer, and the details wrap at the
// terminal's width; below the least size, one line says so.
TEST(ServiceAccountTableTest, SmallTerminalsShrinkThePage) {
  std::vector<ServiceAccount> list;
  for (int i = 0; i < 30; ++i) {
    ServiceAccount a = Fixture()[0];
    a.Name = "account-" + std::to_string(10 + i);
    a.Id = Id("11111111-2222-4333-8444-5555555555" + std::to_string(10 + i));
    list.push_back(a);
  }
  struct Case {
    int width, height;
    int page;  // rows per page; 0: too small for the table
  };
  const std::vector<Case> cases = {
      {40, 30, 9},    // the three longest details lines take two rows each
      {60, 25, 7},
      {80, 24, 6},
      {200, 50, 20},  // the page size asked for
      {29, 40, 0},
      {80, 18, 0},
  };
  for (const Case& c : cases) {
    Table t = Sized({20, true, true, list}, c.width, c.height);
    Type(t, "\x1b[B\x1b[B\x1b[6~\x1b[B");  // to the second page and about it
    const std::string view = t.View();
    const std::vector<std::string> lines = Lines(view);
    const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height);
    if (c.page == 0) {
      EXPECT_EQ(view, "Window too small; Esc quits\n") << at;
      continue;
    }
    // With the cursor's row, the view fits: no line wider, none left over.
    EXPECT_LE(static_cast<int>(lines.size()) + 1, c.height) << at;
    for (const std::string& line : lines) EXPECT_LE(term::Width(line), c.width) << at << ": " << line;
    EXPECT_EQ(lines.front(), "Service Account Details" + std::string(c.width - 23, ' ')) << at;
    // The highlighted account's identifier, whole (blanks aside, where its
    // line wrapped).
    std::string joined;
    for (const std::string& line : lines) joined += line;
    std::erase(joined, ' ');
    EXPECT_NE(joined.find("ClientID:11111111-2222-4333-8444-5555555555" + std::to_string(10 + c.page + 3)),
              std::string::npos)
        << at << "\n" << view;
    auto count = [&lines](auto pred) { return std::count_if(lines.begin(), lines.end(), pred); };
    EXPECT_EQ(count([](const std::string& l) { return l.find("NAME") != std::string::npos; }), 1) << at;
    EXPECT_EQ(count([](const std::string& l) { return l.starts_with(">"); }), 1) << at;
    EXPECT_EQ(t.Model.CurrentPage(), 2) << at;
    EXPECT_EQ(t.Model.MaxPages(), (30 + c.page - 1) / c.page) << at;
  }
}

TEST(ServiceAccountTableTest, AnErrorMessageIsKeptAndStopsTheCommands) {
  Table t = Sized({3, true, true, Fixture()}, 100, 30);
  Type(t, "/");  // the filter input has a command of its own, the cursor's blink
  const term::Cmd cmd = t.Update(term::Msg(errors::New("lost the connection")));
  EXPECT_FALSE(cmd);
  ASSERT_TRUE(t.Err.has_value());
  EXPECT_EQ(t.Err->Text(), "lost the connection");
  // It outlives the rest of the run.
  std::istringstream in("\x1b");
  std::ostringstream out;
  ASSERT_TRUE(term::Run(platform::context::Background(), t, out, in).has_value());
  EXPECT_TRUE(t.Err.has_value());
}

TEST(ServiceAccountTableTest, RenderWithPropsEndsOnAQuitKey) {
  struct Case {
    std::string keys;
    std::vector<ServiceAccount> list;
  };
  const std::vector<Case> cases = {
      {"\x1b[B\x1b[6~\x1b", Fixture()},
      {"\x1b[B\x03", Fixture()},
      {"\x1b[B\x1c", Fixture()},  // Ctrl+\ as a key
      {"/al\x1b", Fixture()},     // Esc with the filter input open
      {"\x1b", {}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.keys);
    std::ostringstream out;
    auto r = RenderWithProps(platform::context::Background(), {3, true, true, c.list}, out, in);
    EXPECT_TRUE(r.has_value()) << c.keys;
    EXPECT_TRUE(Trimmed(out.str()).ends_with("press / to filter the table\nPress ESC to quit\n")) << out.str();
  }
  auto [ctx, cancel] = platform::context::WithCancel(platform::context::Background());
  cancel();
  std::istringstream in("");
  std::ostringstream out;
  auto r = RenderWithProps(ctx, {3, true, true, Fixture()}, out, in);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "program was killed");
}

TEST(ServiceAccountTableTerminalTest, ThroughATerminal) {
  testutil::TempDir dir;
  dir.Write("accounts.json", platform::jsonfields::Marshal(Fixture()));
  auto p = testutil::StartDriver({"--page-size", "2", "table", (dir.path() / "accounts.json").string()},
                                 {{"NO_COLOR", "1"}});
  const termios before = p->Initial();
  ASSERT_TRUE(p->WaitFor("Client ID: 33333333-2222-4333-8444-555555555555"));
  p->Send("\x1b[6~");
  ASSERT_TRUE(p->WaitFor("Client ID: 11111111-2222-4333-8444-555555555555"));
  p->Send("/alp");
  ASSERT_TRUE(p->WaitFor("Client ID: 22222222-2222-4333-8444-555555555555"));
  p->Send("\x1b");
  ASSERT_TRUE(p->ReadUntil(ReportDone));
  auto report = DriverReport(p->Output());
  EXPECT_EQ(report["accounts"], "4");
  EXPECT_EQ(report["error"], "none");
  EXPECT_EQ(report["termios"], "same");
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_TRUE(testutil::SameAttributes(before, p->Attributes()));
}

TEST(ServiceAccountTableTmuxTest, APersonBrowsesTheAccounts) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  // Seven accounts, given in descending order of name.
  std::vector<ServiceAccount> list;
  const std::vector<std::string> names = {"golf", "foxtrot", "echo", "delta", "charlie", "bravo", "alpha"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    ServiceAccount a;
    a.Name = names[i];
    a.Id = Id("00000000-0000-4000-8000-00000000000" + std::to_string(i));
    a.Enabled = true;
    list.push_back(a);
  }
  testutil::TempDir dir;
  dir.Write("accounts.json", platform::jsonfields::Marshal(list));
  auto t = testutil::StartDriverInTmux({"--page-size", "3", "table", (dir.path() / "accounts.json").string()});

  // The whole view fits the window, the details on top.
  auto shows = [&t](const std::string& name, const std::string& page) {
    return t->WaitForScreen([&](const std::string& screen) {
      return screen.starts_with("Service Account Details\n  Name: " + name + "\n") &&
             screen.find(">Enabled") != std::string::npos && screen.find(" " + page + " ") != std::string::npos &&
             screen.find("press / to filter the table\nPress ESC to quit\n") != std::string::npos;
    });
  };
  ASSERT_TRUE(shows("alpha", "1/3")) << t->Screen();
  const std::string first = t->Screen();
  EXPECT_LT(first.find("alpha"), first.find("bravo"));
  EXPECT_LT(first.find("bravo"), first.find("charlie"));
  EXPECT_EQ(first.find("delta"), std::string::npos);

  t->Keys({"Down"});
  ASSERT_TRUE(shows("bravo", "1/3")) << t->Screen();
  t->Keys({"PageDown"});
  ASSERT_TRUE(shows("echo", "2/3")) << t->Screen();
  t->Keys({"PageDown"});
  ASSERT_TRUE(shows("golf", "3/3")) << t->Screen();  // the short last page
  t->Keys({"PageUp"});
  ASSERT_TRUE(shows("delta", "2/3")) << t->Screen();
  t->Keys({"Up"});
  ASSERT_TRUE(shows("charlie", "1/3")) << t->Screen();

  t->Type("/");
  t->Type("TA");
  ASSERT_TRUE(shows("delta", "1/1")) << t->Screen();
  EXPECT_NE(t->Screen().find("/TA"), std::string::npos);
  EXPECT_EQ(t->Screen().find("alpha"), std::string::npos);
  t->Keys({"BSpace", "BSpace", "o"});
  ASSERT_TRUE(shows("bravo", "1/2")) << t->Screen();  // bravo, echo, foxtrot, golf

  t->Keys({"Escape"});
  ASSERT_TRUE(t->WaitForText("## end")) << t->Screen();
  const std::string screen = t->Screen();
  EXPECT_NE(screen.find("## error: none\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("## termios: same\n"), std::string::npos) << screen;
}

// Fifty accounts, twenty a page asked for, in windows of several sizes:
// the details, the header and the highlighted row stay on the screen while
// the user pages, and a window below the least size gets one line.
TEST(ServiceAccountTableTmuxTest, SmallWindows) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    int width, height;
    int page;  // rows a page shows there
  };
  const std::vector<Case> cases = {{40, 30, 9}, {60, 25, 7}, {80, 24, 6}, {200, 50, 20}};
  for (const Case& c : cases) {
    const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height);
    auto t = testutil::StartDriverInTmux({"--generate", "50", "table"}, c.width, c.height);
    // The details name the highlighted account; its row is cut narrow.
    auto shows = [&](int account) {
      char name[32];
      std::snprintf(name, sizeof name, "account-%05d", account);
      return t->WaitForScreen([&](const std::string& screen) {
        const std::vector<std::string> lines = Lines(screen);
        if (std::find(lines.begin(), lines.end(), "Service Account Details") == lines.end()) return false;
        if (screen.find("  Name: " + std::string(name) + "\n") == std::string::npos) return false;
        int headers = 0, marked = 0;
        for (const std::string& line : lines) {
          headers += line.find("NAME") != std::string::npos ? 1 : 0;
          marked += line.starts_with(">") ? 1 : 0;
        }
        return headers == 1 && marked == 1 && screen.find("Press ESC to quit") != std::string::npos;
      });
    };
    ASSERT_TRUE(shows(0)) << at << "\n" << t->Screen();
    EXPECT_TRUE(t->Screen().starts_with("Service Account Details\n")) << at << "\n" << t->Screen();
    t->Keys({"PageDown"});
    ASSERT_TRUE(shows(c.page)) << at << "\n" << t->Screen();
    t->Keys({"Down", "Down"});
    ASSERT_TRUE(shows(c.page + 2)) << at << "\n" << t->Screen();
    // Too small a window: one line, and the keys still work.
    t->Resize(c.width, 12);
    ASSERT_TRUE(t->WaitForScreen([](const std::string& screen) {
      return screen.starts_with("Window too small; Esc quits\n") &&
             screen.find("NAME") == std::string::npos;
    })) << at << "\n" << t->Screen();
    // Back to the first size (a taller window may bring back rows the
    // terminal had scrolled away above the view).
    t->Resize(c.width, c.height);
    ASSERT_TRUE(shows(c.page + 2)) << at << "\n" << t->Screen();
    t->Keys({"Escape"});
    ASSERT_TRUE(t->WaitForText("## end")) << at << "\n" << t->Screen();
    EXPECT_NE(t->Screen().find("## termios: same\n"), std::string::npos) << at << "\n" << t->Screen();
  }
}

}  // namespace
}  // namespace zelctl::tui::tables::serviceaccounts
