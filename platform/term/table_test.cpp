/*
 * Checks the table's widths, drawing, sorting, filtering and paging, mostly by feeding raw key
 * bytes to a table in memory, and once through a program loop on a pseudo-terminal. Sample builds
 * the five-row table that several tests share; sorted by NAME it reads alpha, bravo, charlie,
 * delta and the wide name, so two rows a page make three pages. Type turns bytes into key messages
 * for Update, and Highlighted reads back the row they led to. The terminal test puts the same
 * table in a Holder, runs it on a second thread and searches the output for the expected frames.
 */
#include "platform/term/table.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pty/pty.hpp"

namespace zelctl::platform::term {
namespace {

using testutil::PtyPair;

// The first byte, 0xe6, is above the ASCII letters, so byte order puts this name last. It is also
// one column wider than Sample's NAME column of 11, which forces a cut.
const std::string kJapanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x81\xe3\x83\xbc\xe3\x83\xa0";  // 12 columns

// NAME and TEAM are filterable, NOTE is not; NAME is left-aligned, the
// others centred by the base style.
Table Sample(int pageSize = 2) {
  Table t({{"NAME", "NAME", 2, true, Style().Align(Position::Left)},
           {"TEAM", "TEAM", 1, true, std::nullopt},
           {"NOTE", "NOTE", 1, false, std::nullopt}});
  // The rows are given unsorted. "DEV" beside "dev" gives the filter a case to ignore, "ops" in
  // NOTE must not count as a match, and charlie has no NOTE cell at all.
  t.Filtered(true)
      .Focused(true)
      .WithBaseStyle(Style().Align(Position::Center))
      .HeaderStyle(Style().Bold().Align(Position::Center))
      .WithPageSize(pageSize)
      .WithRows({{{"NAME", "delta"}, {"TEAM", "ops"}, {"NOTE", "x"}},
                 {{"NAME", kJapanese}, {"TEAM", "dev"}, {"NOTE", "ops"}},
                 {{"NAME", "alpha"}, {"TEAM", "ops"}, {"NOTE", "long note"}},
                 {{"NAME", "charlie"}, {"TEAM", "DEV"}},
                 {{"NAME", "bravo"}, {"TEAM", "qa"}, {"NOTE", "ops"}}})
      .SortByAsc("NAME")
      .WithTargetWidth(25);
  return t;
}

// Feeds the bytes of keys through the decoder, as the program loop would.
void Type(Table& t, std::string_view bytes) {
  // The decoder lives for one call, so an escape sequence has to be passed whole, not split over
  // two calls. The commands that Update returns are dropped, so no cursor blink runs in these
  // tests.
  KeyDecoder d;
  d.Push(bytes);
  while (auto k = d.Next(true)) t.Update(Msg(*k));
}

std::string Highlighted(const Table& t) {
  // at throws on a missing key, so this suits only tables whose rows all have a NAME cell.
  const RowData* row = t.HighlightedRow();
  return row == nullptr ? "(none)" : row->at("NAME");
}

TEST(TableTest, FlexFactorsShareTheTargetWidth) {
  struct Case {
    std::vector<int> flex;
    int target;
    std::vector<int> want;
  };
  // A worked case: seven columns have eight lines, so 80 leaves 72 to share over a flex sum of 11.
  // The exact shares are about 6.55, 13.09, 13.09, 19.64 and three times 6.55; rounded down they
  // make 69. The three columns left over go to the largest remainders, 19.64 first, then the
  // leftmost two of the 6.55s.
  const std::vector<Case> cases = {
      // 25 - 4 lines = 21 columns for 2:1:1; the one left over goes to the
      // column that lost most to rounding.
      {{2, 1, 1}, 25, {11, 5, 5}},
      {{1, 1, 1}, 14, {4, 3, 3}},        // 10 over three: the leftmost gets the extra one
      {{1, 2, 2, 3, 1, 1, 1}, 80, {7, 13, 13, 20, 7, 6, 6}},
      {{1, 2, 2, 3, 1, 1, 1}, 120, {10, 21, 20, 31, 10, 10, 10}},
      {{1, 1}, 2, {0, 0}},               // no room at all
  };
  for (const Case& c : cases) {
    std::vector<Column> columns;
    // Titles are empty and there are no rows, so the widths can come from the flex factors alone.
    for (std::size_t i = 0; i < c.flex.size(); ++i) columns.push_back({std::to_string(i), "", c.flex[i], false, {}});
    Table t(columns);
    t.WithTargetWidth(c.target);
    EXPECT_EQ(t.ColumnWidths(), c.want) << c.target;
    // The cells plus one vertical line on each side of every column. The two-column case needs
    // three for its lines alone, so its view cannot match the target and is not measured.
    int total = static_cast<int>(c.want.size()) + 1;
    for (int w : c.want) total += w;
    if (c.target >= total) {
      const std::string view = t.View();
      EXPECT_EQ(Width(view.substr(0, view.find('\n'))), c.target) << c.target;
    }
  }
}

TEST(TableTest, WithoutTargetWidthColumnsFitTheirWidestText) {
  // Wide runes count two columns; a flex-0 column keeps its natural width
  // when the others share the rest.
  Table t({{"a", "A", 1, false, {}}, {"b", "LONG TITLE", 0, false, {}}, {"c", "C", 3, false, {}}});
  // Each column gets its width from a different place: a from the wide name (12), b from its title
  // (10) and c from "xy" (2). Each row also lacks one cell, which counts as empty.
  t.WithRows({{{"a", kJapanese}, {"c", "xy"}}, {{"a", "abc"}, {"b", "z"}}});
  EXPECT_EQ(t.ColumnWidths(), (std::vector<int>{12, 10, 2}));
  t.WithTargetWidth(30);  // 30 - 4 lines - 10 fixed = 16 shared 1:3
  EXPECT_EQ(t.ColumnWidths(), (std::vector<int>{4, 10, 12}));
}

TEST(TableTest, ViewDrawsTheBoxHeaderPageAndFooter) {
  Table t = Sample();
  // The highlight is marked by ">" in place of the row's left line, so it shows without colours
  // and takes no extra width. When centring leaves an odd column it goes to the right: "qa" in
  // five columns gets one blank before it and two after.
  EXPECT_EQ(t.View(),
            "\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2500"
            "\u2500\u252c\u2500\u2500\u2500\u2500\u2500\u2510\n"
            "\u2502   NAME    \u2502TEAM \u2502NOTE \u2502\n"
            "\u251c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u253c\u2500\u2500\u2500\u2500"
            "\u2500\u253c\u2500\u2500\u2500\u2500\u2500\u2524\n"
            ">alpha      \u2502 ops \u2502long\u2026\u2502\n"
            "\u2502bravo      \u2502 qa  \u2502 ops \u2502\n"
            "\u251c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500"
            "\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2524\n"
            "\u2502                   1/3 \u2502\n"
            "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
            "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518");
  // The last page: the wide name cut at a whole rune with an ellipsis, and
  // an empty row keeping the page as tall as a full one.
  Type(t, "\x1b[6~\x1b[6~");
  const std::string view = t.View();
  // The name keeps five runes of two columns each, and the ellipsis takes the eleventh column.
  EXPECT_NE(view.find(">\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x81\xe3\x83\xbc\xe2\x80\xa6\u2502 dev \u2502 ops \u2502\n"
                      "\u2502           \u2502     \u2502     \u2502\n"),
            std::string::npos)
      << view;
  EXPECT_NE(view.find("\u2502                   3/3 \u2502"), std::string::npos) << view;
  // Rows drawn before are drawn again at a new width.
  Type(t, "\x1b[6~");
  // The third PageDown wrapped to page 1, whose rows were first drawn for a width of 25. Lines
  // kept from then would come out five columns short here.
  t.WithTargetWidth(30);
  const std::string wider = t.View();
  for (std::string_view rest = wider; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    EXPECT_EQ(Width(rest.substr(0, nl)), 30) << rest.substr(0, nl);
    // The last line has no line break after it, so the rest is dropped whole and the loop ends.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
}

TEST(TableTest, ColoursOnlyWhereTheProfileHasThem) {
  Table t({{"k", "K", 1, false, {}}}, ColorSupport{Profile::TrueColor, true});
  t.WithRows({{{"k", "a"}}, {{"k", "b"}}}).Focused(true).WithTargetWidth(5);
  // No styles are set, so these are the defaults: a bold title and a bold, coloured highlight. The
  // padding lies inside the styled text, while the lines and the ">" stay outside it. With neither
  // a filter nor a page size there is no footer.
  EXPECT_EQ(t.View(),
            "\u250c\u2500\u2500\u2500\u2510\n"
            "\u2502\x1b[1mK  \x1b[0m\u2502\n"
            "\u251c\u2500\u2500\u2500\u2524\n"
            ">\x1b[1;38;2;115;245;159ma  \x1b[0m\u2502\n"
            "\u2502b  \u2502\n"
            "\u2514\u2500\u2500\u2500\u2518");
}

TEST(TableTest, MinimumHeightFillsWithEmptyRows) {
  struct Case {
    int pageSize;
    bool filtered;
    int minimum;
    std::size_t lines;
  };
  // A page size brings the footer just as the filter does. With a page size of 5 the eleven lines
  // are five rows, three of them empty, the header, the footer and four rules.
  const std::vector<Case> cases = {
      {0, false, 0, 6},    // two rows, the header and four rules
      {0, false, 10, 10},
      {0, true, 0, 8},     // a footer adds two lines
      {2, false, 0, 8},
      {5, false, 0, 11},   // a page is as tall as a full one
      {5, false, 20, 20},
      {5, false, 3, 11},   // never shorter than its content
  };
  for (const Case& c : cases) {
    Table t({{"k", "K", 1, false, {}}});
    t.WithRows({{{"k", "a"}}, {{"k", "b"}}}).Filtered(c.filtered).WithPageSize(c.pageSize).WithMinimumHeight(c.minimum);
    const std::string view = t.View();
    EXPECT_EQ(static_cast<std::size_t>(std::count(view.begin(), view.end(), '\n')) + 1, c.lines)
        << c.pageSize << " " << c.filtered << " " << c.minimum;
  }
}

TEST(TableTest, KeysMoveFilterAndPage) {
  struct Case {
    std::string name;
    // ESC [ followed by A, B, C or D is Up, Down, Right or Left; ESC [5~ and ESC [6~ are PageUp
    // and PageDown, and 0x7f is Backspace.
    std::string keys;
    std::string highlighted;
    int page;
    int pages;
    std::string filter;
    bool open;
  };
  // Some cases by number: Down and two PageDowns go from row 1 to 3, counted from 0, and then to
  // 4, because the last page has no second row. "ao" would match if "alpha" and "ops" were joined
  // without a separator. The filter "a" keeps alpha, bravo, charlie and delta, hence two pages,
  // and "o" keeps alpha, bravo and delta, the highlight going back to the first.
  const std::vector<Case> cases = {
      {"start", "", "alpha", 1, 3, "", false},
      {"down", "\x1b[B", "bravo", 1, 3, "", false},
      {"down to the next page", "\x1b[B\x1b[B", "charlie", 2, 3, "", false},
      {"up from the first wraps", "\x1b[A", kJapanese, 3, 3, "", false},
      {"down from the last wraps", "\x1b[A\x1b[B", "alpha", 1, 3, "", false},
      {"page down keeps the place", "\x1b[B\x1b[6~", "delta", 2, 3, "", false},
      {"page down to a short last page", "\x1b[B\x1b[6~\x1b[6~", kJapanese, 3, 3, "", false},
      {"page down from the last wraps", "\x1b[6~\x1b[6~\x1b[6~", "alpha", 1, 3, "", false},
      {"page up from the first wraps", "\x1b[5~", kJapanese, 3, 3, "", false},
      {"right and left page too", "\x1b[C\x1b[C\x1b[D", "charlie", 2, 3, "", false},
      {"typing without the filter open", "dev", "alpha", 1, 3, "", false},
      {"slash opens the filter", "/", "alpha", 1, 3, "", true},
      // Case is ignored; only NAME and TEAM count ("ops" is in NOTE too).
      {"filter", "/DEV", "charlie", 1, 1, "DEV", true},
      {"filter on a column", "/ops", "alpha", 1, 1, "ops", true},
      {"filter and move", "/ops\x1b[B", "delta", 1, 1, "ops", true},
      {"no match spans two cells", "/ao", "(none)", 1, 1, "ao", true},
      {"a wide name", "/\xe8\xaa\x9e", kJapanese, 1, 1, "\xe8\xaa\x9e", true},
      {"nothing matches", "/zzz\x1b[B\x1b[6~", "(none)", 1, 1, "zzz", true},
      {"backspace widens again", "/qaz\x7f", "bravo", 1, 1, "qa", true},
      {"enter keeps the filter", "/qa\r", "bravo", 1, 1, "qa", false},
      {"esc clears it", "/qa\x1b", "alpha", 1, 3, "", false},
      {"arrows page again once it is closed", "/a\r\x1b[C", "charlie", 2, 2, "a", false},
      {"left and right edit while it is open", "/os\x1b[Dp", "alpha", 1, 1, "ops", true},
      {"a filter resets the highlight", "\x1b[B\x1b[B\x1b[B/o", "alpha", 1, 2, "o", true},
  };
  for (const Case& c : cases) {
    // A fresh table for each case, so the keys start from alpha with the filter closed.
    Table t = Sample();
    Type(t, c.keys);
    EXPECT_EQ(Highlighted(t), c.highlighted) << c.name;
    EXPECT_EQ(t.CurrentPage(), c.page) << c.name;
    EXPECT_EQ(t.MaxPages(), c.pages) << c.name;
    EXPECT_EQ(t.FilterText(), c.filter) << c.name;
    EXPECT_EQ(t.FilterOpen(), c.open) << c.name;
  }
}

TEST(TableTest, KeysDoNothingUnlessFocusedOrFiltered) {
  Table unfocused = Sample();
  unfocused.Focused(false);
  Type(unfocused, "\x1b[B\x1b[6~/d");
  EXPECT_EQ(Highlighted(unfocused), "alpha");
  EXPECT_FALSE(unfocused.FilterOpen());

  Table unfiltered = Sample();
  unfiltered.Filtered(false);
  // The Down at the end proves that keys still reach the table: with filtering off only the slash
  // and the letter are ignored.
  Type(unfiltered, "/d\x1b[B");
  EXPECT_EQ(Highlighted(unfiltered), "bravo");
  EXPECT_FALSE(unfiltered.FilterOpen());
  EXPECT_EQ(unfiltered.FilterText(), "");
  // A pasted slash is text, not the key.
  Table pasted = Sample();
  Type(pasted, "\x1b[200~/\x1b[201~");
  EXPECT_FALSE(pasted.FilterOpen());
}

TEST(TableTest, SortsAscendingAndStable) {
  struct Case {
    std::string key;
    std::vector<std::string> order;
  };
  // Capitals come before small letters in byte order, so "B" leads. By TEAM, the empty cell of "a"
  // and the missing cell of "a2" count as equal and stay in the order given.
  const std::vector<Case> cases = {
      {"NAME", {"B", "a", "a2", "c"}},
      {"TEAM", {"a", "a2", "c", "B"}},  // equal cells keep the given order
      {"nope", {"c", "a", "B", "a2"}},
  };
  for (const Case& c : cases) {
    Table t({{"NAME", "NAME", 1, false, {}}, {"TEAM", "TEAM", 1, false, {}}});
    t.Focused(true)
        .WithRows({{{"NAME", "c"}, {"TEAM", "x"}},
                   {{"NAME", "a"}, {"TEAM", ""}},
                   {{"NAME", "B"}, {"TEAM", "y"}},
                   {{"NAME", "a2"}}})
        .SortByAsc(c.key);
    std::vector<std::string> seen;
    // The order is read by walking the highlight down. The Down after the last row wraps to the
    // first, but by then the count has ended the loop.
    for (std::size_t i = 0; i < t.VisibleRows(); ++i, Type(t, "\x1b[B")) seen.push_back(Highlighted(t));
    EXPECT_EQ(seen, c.order) << c.key;
  }
}

TEST(TableTest, CellsStayOnOneLine) {
  Table t({{"k", "K", 0, false, {}}});
  t.WithRows({{{"k", "a\nb\x1b[2J"}}});
  const std::string view = t.View();
  // Four breaks make five lines: three rules, the title and the one row. A line feed let through
  // from the cell would add a fifth break.
  EXPECT_EQ(std::count(view.begin(), view.end(), '\n'), 4);
  EXPECT_EQ(view.find('\x1b'), std::string::npos);
  // The line feed and the ESC each become U+FFFD, and the "[2J" left behind is plain text. The
  // literal is split before "b" because b is a hex digit and would be read as part of the escape.
  EXPECT_NE(view.find("a\xef\xbf\xbd" "b\xef\xbf\xbd[2J"), std::string::npos);
}

TEST(TableTest, AnEmptyTable) {
  Table t({{"k", "K", 1, true, {}}});
  t.Focused(true).Filtered(true).WithPageSize(3).WithTargetWidth(11);
  // Moving by a row and by a page must cope with no rows to wrap round in.
  Type(t, "\x1b[B\x1b[6~/x");
  EXPECT_EQ(t.HighlightedRow(), nullptr);
  EXPECT_EQ(t.MaxPages(), 1);
  EXPECT_EQ(t.View(),
            "\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510\n"
            "\u2502K        \u2502\n"  // titles bold and left-aligned unless styled
            "\u251c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2524\n"
            "\u2502         \u2502\n"
            "\u2502         \u2502\n"
            "\u2502         \u2502\n"
            "\u251c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2524\n"
            "\u2502 /x  1/1 \u2502\n"  // the filter input, its cursor a blank without colours
            "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518");
}

// Runs the table on a pseudo-terminal as a program's model; Ctrl+C ends it.
class Holder : public Model {
 public:
  explicit Holder(Table t) : table(std::move(t)) {}
  Table table;
  Cmd Init() override { return {}; }
  Cmd Update(const Msg& msg) override {
    // Ctrl+C is taken before the table sees any key, so it quits even while the filter input is
    // open.
    if (const auto* k = std::any_cast<Key>(&msg); k != nullptr && k->IsCtrl('c')) return Cmd::Quit();
    // The table's command goes back to the loop, so the filter cursor's blink does run here.
    return table.Update(msg);
  }
  std::string View() const override { return table.View() + "\n"; }
};

// What the terminal shows since from, with the renderer's line clearing and
// carriage returns taken out.
std::string Shown(const std::string& output, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < output.size(); ++i) {
    // Three here and one from the loop step over the four bytes. Other escape sequences stay in
    // the text, and near the end compare looks only at the bytes that are left.
    if (output.compare(i, 4, "\x1b[2K") == 0) {
      i += 3;
    } else if (output[i] != '\r') {
      out += output[i];
    }
  }
  return out;
}

TEST(TableTerminalTest, APersonMovesFiltersAndPages) {
  PtyPair pty;
  Holder model(Sample());
  errors::Result<void> result;
  // The thread holds references to the locals above, so it must be joined before they go out of
  // scope.
  std::thread run([&] { result = term::Run(context::Background(), model, Output::Fd(pty.slave()), Input::Fd(pty.slave())); });

  struct Step {
    std::string keys;
    std::string row;     // the highlighted row's line
    std::string footer;  // the footer's line
  };
  const std::string v = "\u2502";
  // Unlike the cases above, each step goes on from the state the last one left. Typing "D" keeps
  // charlie, delta and the wide name, two pages; "EV" then drops delta and leaves one.
  const std::vector<Step> steps = {
      {"", ">alpha      " + v + " ops " + v + "long\u2026" + v, v + "                   1/3 " + v},
      {"\x1b[B", ">bravo      " + v + " qa  " + v + " ops " + v, v + "                   1/3 " + v},
      {"\x1b[B", ">charlie    " + v + " DEV " + v + "     " + v, v + "                   2/3 " + v},
      {"\x1b[6~", ">\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x81\xe3\x83\xbc\xe2\x80\xa6" + v + " dev " + v + " ops " + v, v + "                   3/3 " + v},
      {"\x1b[6~", ">alpha      " + v + " ops " + v + "long\u2026" + v, v + "                   1/3 " + v},
      {"\x1b[5~", ">\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x81\xe3\x83\xbc\xe2\x80\xa6" + v + " dev " + v + " ops " + v, v + "                   3/3 " + v},
      {"\x1b[A", ">delta      " + v + " ops " + v + "  x  " + v, v + "                   2/3 " + v},
      {"/", ">delta      " + v + " ops " + v + "  x  " + v, v + " /                 2/3 " + v},
      {"D", ">charlie    " + v + " DEV " + v + "     " + v, v + " /D                1/2 " + v},
      {"EV", ">charlie    " + v + " DEV " + v + "     " + v, v + " /DEV              1/1 " + v},
      {"\x7f\x7f\x7f" "ops", ">alpha      " + v + " ops " + v + "long\u2026" + v, v + " /ops              1/1 " + v},
      {"\x1b[B", ">delta      " + v + " ops " + v + "  x  " + v, v + " /ops              1/1 " + v},
      {"\x1b", ">alpha      " + v + " ops " + v + "long\u2026" + v, v + "                   1/3 " + v},
      {"/qa\r", ">bravo      " + v + " qa  " + v + " ops " + v, v + " /qa               1/1 " + v},
  };
  for (const Step& s : steps) {
    // Taken before the keys are sent, so that a frame from an earlier step cannot satisfy this
    // one. The first step sends nothing and reads from the start, as its frame may already be
    // there.
    const std::size_t from = s.keys.empty() ? 0 : pty.Output().size();
    pty.Send(s.keys);
    // The row and the footer of one frame, the last one drawn.
    EXPECT_TRUE(pty.ReadUntil([&](const std::string& out) {
      const std::string shown = Shown(out, from);
      const std::size_t footer = shown.rfind(s.footer);
      const std::size_t top = footer == std::string::npos ? footer : shown.rfind("\u250c", footer);
      // The row must lie between the frame's top corner and its footer. A row that is not found
      // gives npos, which is not below footer, so the wait goes on.
      return top != std::string::npos && shown.find(s.row, top) < footer;
    })) << "after " << testing::PrintToString(s.keys) << ":\n"
        << Shown(pty.Output(), from);
  }
  pty.Send("\x03");
  run.join();
  ASSERT_TRUE(result.has_value());
  // The loop's thread changes the table until the join, so it is read only now.
  EXPECT_EQ(Highlighted(model.table), "bravo");
  EXPECT_EQ(model.table.FilterText(), "qa");
  EXPECT_FALSE(model.table.FilterOpen());
}

}  // namespace
}  // namespace zelctl::platform::term
