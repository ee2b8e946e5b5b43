/*
 * Draws a boxed text table and handles the keys that move through it, page it and filter it. Rows
 * stay where they are in rows_; order_ holds their indexes in sorted order, and shown_ the part of
 * order_ that matches the filter. The cursor is a position in shown_, not in rows_. A change flows
 * one way: new rows or a new sort go through resort to refilter, a new filter text goes to
 * refilter alone, and refilter puts the cursor back on the first row. View reads the result and
 * keeps drawn rows in a cache indexed like rows_.
 */
#include "platform/term/table.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "platform/text/text.hpp"

namespace zelctl::platform::term {

namespace {

// The box around the table. The highlighted row's left line is a marker,
// so that it shows on terminals without colours too.
constexpr std::string_view kHorizontal = "\u2500";
constexpr std::string_view kVertical = "\u2502";
constexpr std::string_view kMarker = ">";

// The ends of a horizontal rule and the piece set where a column line meets it. Each piece must be
// one column wide, or the rules no longer line up with the rows.
struct Corners {
  std::string_view left, join, right;
};
constexpr Corners kTop = {"\u250c", "\u252c", "\u2510"};
constexpr Corners kMiddle = {"\u251c", "\u253c", "\u2524"};
// The column lines end at this rule, so its joins point upwards only; the footer below it is one
// undivided cell.
constexpr Corners kAboveFooter = {"\u251c", "\u2534", "\u2524"};
constexpr Corners kBottom = {"\u2514", "\u2534", "\u2518"};
constexpr Corners kBelowFooter = {"\u2514", "\u2500", "\u2518"};

const Color kHighlight = Color::Adaptive("#43BF6D", "#73F59F");

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Widths 2 and 3 give 1 + 2 + 1 + 3 + 1 = 8 columns, the same as a drawn row with its vertical
// lines.
std::string rule(const Corners& c, const std::vector<int>& widths) {
  std::string out(c.left);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) out += c.join;
    out += repeat(kHorizontal, widths[i]);
  }
  out += c.right;
  return out;
}

// text on one line within width columns, an ellipsis marking a cut.
std::string fit(std::string_view text, int width) {
  // Control characters are replaced before measuring, since a line break inside a cell would tear
  // the row apart.
  std::string line = Printable(text);
  if (Width(line) <= width) return line;
  if (width <= 0) return "";
  // One column is kept for the ellipsis: "abcdef" at width 4 becomes "abc" and the ellipsis. A
  // wide rune at the cut can leave the result a column short, which drawCell fills.
  return Truncate(line, width - 1) + "\u2026";
}

// s in lower case; plain ASCII, the common case, without the Unicode tables.
std::string lower(std::string_view s) {
  if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return text::ToLower(s);
  }
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Works on a copy, because setting the width would otherwise change the shared style. The column
// width replaces a width set in the style, so the cells of a column line up.
std::string drawCell(std::string_view text, int width, const Style& style, const ColorSupport& colors) {
  Style s = style;
  s.Width(width);
  return s.Render(fit(text, width), colors);
}

}  // namespace

Table::Table(std::vector<Column> columns, ColorSupport colors)
    : columns_(std::move(columns)), colors_(colors), filterInput_(colors) {
  headerStyle_.Bold();
  highlightStyle_.Bold().Foreground(kHighlight);
  filterInput_.prompt = "/";
}

// The caches must go with the old rows. View and refilter notice a stale cache by its size alone,
// so a new set with the same number of rows would otherwise be drawn and searched with the old
// text. The filter text is kept and applied to the new rows.
Table& Table::WithRows(std::vector<RowData> rows) {
  rows_ = std::move(rows);
  haystacks_.clear();
  lineCache_.clear();
  natural_.reset();
  resort();
  return *this;
}

Table& Table::Filtered(bool on) {
  filtered_ = on;
  if (!on && filterOpen_) {
    filterOpen_ = false;
    filterInput_.Blur();
  }
  return *this;
}

Table& Table::Focused(bool on) {
  focused_ = on;
  return *this;
}

// Ordinary rows are cached with this style already drawn in, so they have to be drawn again. The
// header and the highlighted row are drawn afresh in each View, and their setters need no such
// step.
Table& Table::WithBaseStyle(Style style) {
  baseStyle_ = std::move(style);
  lineCache_.clear();
  return *this;
}

Table& Table::HeaderStyle(Style style) {
  headerStyle_ = std::move(style);
  return *this;
}

Table& Table::HighlightStyle(Style style) {
  highlightStyle_ = std::move(style);
  return *this;
}

// 0 or less turns paging off: the shown rows then form a single page.
Table& Table::WithPageSize(int rows) {
  pageSize_ = std::max(0, rows);
  return *this;
}

Table& Table::WithTargetWidth(int width) {
  targetWidth_ = std::max(0, width);
  return *this;
}

Table& Table::WithMinimumHeight(int lines) {
  minimumHeight_ = std::max(0, lines);
  return *this;
}

// A key that no column has leaves the rows in the order they were given. If several columns share
// the key, the last one is used.
Table& Table::SortByAsc(std::string_view key) {
  sortColumn_.reset();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].key == key) sortColumn_ = i;
  }
  resort();
  return *this;
}

// Returns a reference to avoid copying, so a missing key needs a string that outlives the call.
// Other results point into rows_ and last until the rows are replaced.
const std::string& Table::cell(std::size_t row, std::size_t column) const {
  static const std::string kEmpty;
  const RowData& r = rows_[row];
  const auto it = r.find(columns_[column].key);
  return it == r.end() ? kEmpty : it->second;
}

void Table::resort() {
  order_.resize(rows_.size());
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  if (sortColumn_) {
    // The keys are looked up once, not at every comparison.
    std::vector<const std::string*> keys(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) keys[i] = &cell(i, *sortColumn_);
    // Equal keys keep the order in which the rows came: "b", "a", "b" gives 1, 0, 2. The
    // comparison is by bytes, so "10" sorts before "9" and capitals before small letters.
    std::stable_sort(order_.begin(), order_.end(),
                     [&keys](std::size_t a, std::size_t b) { return *keys[a] < *keys[b]; });
  }
  refilter();
}

void Table::refilter() {
  cursor_ = 0;
  shown_.clear();
  // The haystacks are not needed here, so a table that is never filtered never builds them.
  if (filter_.empty()) {
    shown_ = order_;
    return;
  }
  // A differing size means not built yet: WithRows empties the list, and the first filter text
  // after that fills it for later searches.
  if (haystacks_.size() != rows_.size()) {
    haystacks_.assign(rows_.size(), std::string());
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      std::string all;
      for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (!columns_[c].filterable) continue;
        // NUL cannot be typed into the filter, so no match spans two cells.
        all += cell(r, c);
        all += '\0';
      }
      haystacks_[r] = lower(all);
    }
  }
  // Walking order_ instead of rows_ keeps the matches sorted.
  for (std::size_t r : order_) {
    if (haystacks_[r].find(filter_) != std::string::npos) shown_.push_back(r);
  }
}

void Table::applyFilter() {
  std::string wanted = lower(filterInput_.Value());
  // Update calls this after keys that may leave the text alone, such as Enter; without the early
  // return they would send the cursor back to the first row.
  if (wanted == filter_) return;
  filter_ = std::move(wanted);
  refilter();
}

int Table::pageSize() const {
  if (pageSize_ > 0) return pageSize_;
  // At least 1 even when nothing is shown, because the paging methods divide by this.
  return std::max<int>(1, static_cast<int>(shown_.size()));
}

int Table::CurrentPage() const { return static_cast<int>(cursor_) / pageSize() + 1; }

int Table::MaxPages() const {
  const int n = static_cast<int>(shown_.size());
  // Rounds up: 7 rows at 3 a page give (7 + 2) / 3 = 3 pages. An empty table still counts as one
  // page.
  return std::max(1, (n + pageSize() - 1) / pageSize());
}

// Null when no row is shown. The pointer leads into rows_ and must not be kept across WithRows.
const RowData* Table::HighlightedRow() const {
  if (cursor_ >= shown_.size()) return nullptr;
  return &rows_[shown_[cursor_]];
}

void Table::moveRows(long delta) {
  const long n = static_cast<long>(shown_.size());
  if (n == 0) return;
  // Wraps round at both ends. The remainder of a negative number is negative in C++, hence the
  // added n: from row 0 of 5, a step of -1 gives -1, then 4.
  cursor_ = static_cast<std::size_t>(((static_cast<long>(cursor_) + delta) % n + n) % n);
}

void Table::movePages(long delta) {
  const long n = static_cast<long>(shown_.size());
  if (n == 0) return;
  const long size = pageSize();
  const long pages = MaxPages();
  const long page = ((static_cast<long>(cursor_) / size + delta) % pages + pages) % pages;
  const long at = static_cast<long>(cursor_) % size;
  // Keeps the place within the page, limited to the last row. With 7 rows at 3 a page, the cursor
  // at 5 is third on its page; the next page would put it at 8, so it lands on 6.
  cursor_ = static_cast<std::size_t>(std::min(page * size + at, n - 1));
}

Cmd Table::Update(const Msg& msg) {
  if (!focused_) return {};
  const auto* k = std::any_cast<Key>(&msg);
  if (k == nullptr) return filterInput_.Update(msg);  // the cursor's blink

  // The order of the tests decides who gets a key. Up, Down and the page keys move the table even
  // while the filter is open, whereas Left and Right belong to the text input then and turn pages
  // only when it is closed.
  if (k->Is(KeyType::Up)) {
    moveRows(-1);
  } else if (k->Is(KeyType::Down)) {
    moveRows(1);
  } else if (k->Is(KeyType::PageUp) || (!filterOpen_ && k->Is(KeyType::Left))) {
    movePages(-1);
  } else if (k->Is(KeyType::PageDown) || (!filterOpen_ && k->Is(KeyType::Right))) {
    movePages(1);
  } else if (filterOpen_) {
    Cmd cmd;
    if (k->Is(KeyType::Enter) || k->Is(KeyType::Esc)) {
      filterOpen_ = false;
      filterInput_.Blur();
      // Enter leaves the text in place and so keeps the rows filtered; Esc empties it, and
      // applyFilter below brings the other rows back.
      if (k->Is(KeyType::Esc)) filterInput_.SetValue("");
    } else {
      cmd = filterInput_.Update(msg);
    }
    applyFilter();
    return cmd;
  } else if (filtered_ && k->type == KeyType::Runes && k->text == "/" && k->mods == 0 && !k->paste) {
    // The slash that opens the filter is not passed on to the input, whose own prompt shows one.
    filterOpen_ = true;
    return filterInput_.Focus();
  }
  return {};
}

// Measured after Printable, as fit draws the text, or widths and cells would disagree. Going
// through all the cells is costly, so the result is kept until WithRows resets it.
const std::vector<int>& Table::naturalWidths() const {
  if (!natural_) {
    std::vector<int> widths(columns_.size());
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      widths[c] = Width(Printable(columns_[c].title));
      for (std::size_t r = 0; r < rows_.size(); ++r) widths[c] = std::max(widths[c], Width(Printable(cell(r, c))));
    }
    natural_ = std::move(widths);
  }
  return *natural_;
}

std::vector<int> Table::ColumnWidths() const {
  std::vector<int> widths(columns_.size());
  const bool flexible = targetWidth_ > 0;
  // n columns have n + 1 vertical lines: a target of 20 with three columns leaves 16 for the
  // cells.
  int room = targetWidth_ - static_cast<int>(columns_.size()) - 1;  // the vertical lines
  long flexTotal = 0;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (flexible && columns_[c].flex > 0) {
      flexTotal += columns_[c].flex;
    } else {
      widths[c] = naturalWidths()[c];
      room -= widths[c];
    }
  }
  if (!flexible || flexTotal == 0) return widths;
  // Fixed columns are not shrunk. If they already fill the target, the flex columns get no width
  // and the table may be wider than asked.
  room = std::max(0, room);
  // Each flex column gets its share rounded down; the columns left over go
  // one each to those that lost most to the rounding, leftmost first.
  std::vector<std::pair<long, std::size_t>> lost;
  int given = 0;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].flex <= 0) continue;
    // With room 11 and flex 1 and 2, the shares are 11/3 and 22/3: widths 3 and 7 with remainders
    // 2 and 1. The one column left goes to the first, giving 4 and 7.
    const long share = static_cast<long>(room) * columns_[c].flex;
    widths[c] = static_cast<int>(share / flexTotal);
    given += widths[c];
    // The remainder is negated so that an ascending sort puts the largest loss first; the stable
    // sort keeps equal losses from left to right.
    lost.emplace_back(-(share % flexTotal), c);
  }
  std::stable_sort(lost.begin(), lost.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Stays within the list: the remainders add up to less than one flexTotal per flex column, so
  // fewer columns are left than there are entries.
  for (int i = 0; i < room - given; ++i) ++widths[lost[static_cast<std::size_t>(i)].second];
  return widths;
}

// The marker takes the place of the left line and is one column wide too, so highlighting does not
// shift the cells. A column's own style wins over the base style.
std::string Table::renderRow(std::size_t row, const std::vector<int>& widths, bool highlighted) const {
  std::string out(highlighted ? kMarker : kVertical);
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (c > 0) out += kVertical;
    const Style& style = columns_[c].style ? *columns_[c].style : baseStyle_;
    std::string drawn = drawCell(cell(row, c), widths[c], style, colors_);
    out += highlighted ? highlightStyle_.Render(drawn, colors_) : drawn;
  }
  out += kVertical;
  return out;
}

std::string Table::footer(int inner) const {
  const std::string pager = pageSize_ > 0 ? std::to_string(CurrentPage()) + "/" + std::to_string(MaxPages()) : "";
  std::string filter;
  if (filterOpen_) {
    filter = filterInput_.View();
  } else if (!filterInput_.Value().empty()) {
    filter = "/" + filterInput_.Value();
  }
  // One blank inside each line when there is room for it.
  const int margin = inner >= 2 ? 1 : 0;
  const int room = inner - 2 * margin;
  const int pagerWidth = Width(pager);
  // Past this point the pager fits, so the blank counts below cannot go negative.
  if (pagerWidth > room) return repeat(" ", inner);
  // The pager has priority and the filter is cut, with one blank between them. For inner 20 and
  // pager "1/3", room is 18 and the filter gets 18 - 3 - 1 = 14 columns.
  filter = Truncate(filter, std::max(0, room - pagerWidth - (pagerWidth > 0 ? 1 : 0)));
  std::string out = repeat(" ", margin) + filter;
  out += repeat(" ", room - Width(filter) - pagerWidth) + pager + repeat(" ", margin);
  return out;
}

std::string Table::View() const {
  const std::vector<int> widths = ColumnWidths();
  // Written straight into one text: a page may hold thousands of rows.
  std::string out;
  auto line = [&out](std::string_view l) {
    // The break goes before each line but the first, so the finished text has no trailing newline.
    if (!out.empty()) out += '\n';
    out += l;
  };
  line(rule(kTop, widths));

  std::string header(kVertical);
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (c > 0) header += kVertical;
    header += drawCell(columns_[c].title, widths[c], headerStyle_, colors_);
  }
  header += kVertical;
  line(header);
  line(rule(kMiddle, widths));

  // The page's rows, then empty ones to keep every page as tall as a full
  // one and the table as tall as its minimum height.
  const bool hasFooter = filtered_ || pageSize_ > 0;
  const std::size_t first = static_cast<std::size_t>(CurrentPage() - 1) * static_cast<std::size_t>(pageSize());
  const std::size_t last = std::min(shown_.size(), first + static_cast<std::size_t>(pageSize()));
  // The cache is indexed by position in rows_, not on the screen, so it survives sorting,
  // filtering and paging. New widths make every cached line wrong.
  if (widths != cachedWidths_ || lineCache_.size() != rows_.size()) {
    lineCache_.assign(rows_.size(), std::string());
    cachedWidths_ = widths;
  }
  out.reserve((last - first + 8) * (header.size() + 16));
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t row = shown_[i];
    // The highlighted row is not cached, or its marker would stay behind when the cursor moves on.
    if (i == cursor_) {
      line(renderRow(row, widths, true));
      continue;
    }
    // A drawn row is never empty: it has its lines at least.
    if (lineCache_[row].empty()) lineCache_[row] = renderRow(row, widths, false);
    line(lineCache_[row]);
  }
  int bodyLines = static_cast<int>(last - first);
  const int fixedLines = 4 + (hasFooter ? 2 : 0);  // three rules and the header; the footer and its rule
  // With a page size of 5, a footer and a minimum height of 12, the fixed lines take 6, so the
  // body needs max(5, 6) = 6 lines.
  const int wantBody = std::max(pageSize_ > 0 ? pageSize_ : 0, minimumHeight_ - fixedLines);
  std::string empty(kVertical);
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (c > 0) empty += kVertical;
    empty += repeat(" ", widths[c]);
  }
  empty += kVertical;
  for (; bodyLines < wantBody; ++bodyLines) line(empty);

  if (hasFooter) {
    line(rule(kAboveFooter, widths));
    // The footer also covers the places of the inner column lines: widths 2 and 3 give 5 + 1 = 6
    // columns.
    const int inner = std::accumulate(widths.begin(), widths.end(), 0) +
                      std::max(0, static_cast<int>(columns_.size()) - 1);
    line(std::string(kVertical) + footer(inner) + std::string(kVertical));
    line(std::string(kBelowFooter.left) + repeat(kHorizontal, inner) + std::string(kBelowFooter.right));
  } else {
    line(rule(kBottom, widths));
  }
  return out;
}

}  // namespace zelctl::platform::term
