#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/term/program.hpp"
#include "platform/term/style.hpp"
#include "platform/term/textinput.hpp"

namespace zelctl::platform::term {

// One column of a Table.
struct Column {
  std::string key;    // names the column's cell in each row
  std::string title;  // the header's text
  // The column's share of the table's target width; a column of flex 0 is
  // as wide as its widest text, and so is every column while the table has
  // no target width.
  int flex = 0;
  bool filterable = false;  // the filter looks at this column's cells
  // How the column's cells are drawn (alignment above all), in place of the
  // table's base style.
  std::optional<Style> style;
};

// One row: the text of each cell by column key; a key that is missing is an
// empty cell. Cells are plain text drawn on one line (see Printable).
using RowData = std::map<std::string, std::string>;

// An interactive table to be embedded in a model: a header, a page of rows
// with one of them highlighted, and a footer with the filter and the page
// indicator ("2/7"), in a box of lines. The owner passes it the messages it
// does not handle itself and sets its target width on window-size changes.
//
// Keys, while focused: Up and Down move the highlight by a row, PageUp and
// PageDown (Left and Right while the filter input is closed) by a page, the
// highlight keeping its place on the page; all of them wrap round at the
// ends. When filtering is on, "/" opens the filter input in the footer;
// typing there keeps the rows one of whose filterable cells holds the text
// (ignoring case), Enter closes the input and keeps the filter, Esc closes
// it and clears the filter.
//
// Rows are sorted and filtered once, when they, the sort or the filter
// change; moving and drawing cost only the rows of one page.
class Table {
 public:
  explicit Table(std::vector<Column> columns, ColorSupport colors = {});

  Table& WithRows(std::vector<RowData> rows);
  Table& Filtered(bool on);
  Table& Focused(bool on);
  // How cells are drawn unless their column has a style of its own (plain
  // and left-aligned unless set).
  Table& WithBaseStyle(Style style);
  // How titles are drawn (bold unless set).
  Table& HeaderStyle(Style style);
  // Laid over the cells of the highlighted row.
  Table& HighlightStyle(Style style);
  // Rows per page; 0 shows every row on one page.
  Table& WithPageSize(int rows);
  // The width of the whole table in columns, shared among the columns by
  // their flex factors once the fixed columns and the lines are taken; 0
  // (the start) lets every column be as wide as its widest text.
  Table& WithTargetWidth(int width);
  // The table takes at least this many lines; empty rows fill it.
  Table& WithMinimumHeight(int lines);
  // Rows in ascending byte order of this column's cells, rows with equal
  // cells in the order given; an unknown key keeps the given order.
  Table& SortByAsc(std::string_view key);

  Cmd Update(const Msg& msg);
  // The table's lines, joined by "\n", with no line break after the last.
  std::string View() const;

  // The highlighted row, or nullptr when no row passes the filter.
  const RowData* HighlightedRow() const;
  // The rows that pass the filter, in the order shown.
  std::size_t VisibleRows() const { return shown_.size(); }
  int CurrentPage() const;  // from 1
  int MaxPages() const;     // at least 1
  std::string FilterText() const { return filterInput_.Value(); }
  bool FilterOpen() const { return filterOpen_; }
  // The width of each column's cells as the view draws them.
  std::vector<int> ColumnWidths() const;

 private:
  int pageSize() const;
  void resort();
  void refilter();
  void applyFilter();
  void moveRows(long delta);
  void movePages(long delta);
  const std::string& cell(std::size_t row, std::size_t column) const;
  const std::vector<int>& naturalWidths() const;
  std::string renderRow(std::size_t row, const std::vector<int>& widths, bool highlighted) const;
  std::string footer(int inner) const;

  std::vector<Column> columns_;
  std::vector<RowData> rows_;
  ColorSupport colors_;
  Style baseStyle_;
  Style headerStyle_;
  Style highlightStyle_;
  bool filtered_ = false;
  bool focused_ = false;
  int pageSize_ = 0;
  int targetWidth_ = 0;
  int minimumHeight_ = 0;
  std::optional<std::size_t> sortColumn_;

  TextInput filterInput_;
  bool filterOpen_ = false;
  std::string filter_;  // lower-cased, as last applied

  std::vector<std::size_t> order_;  // rows_ indices, sorted
  std::vector<std::size_t> shown_;  // order_ entries that pass the filter
  std::size_t cursor_ = 0;          // index into shown_

  // Built on first use and kept until the rows change.
  mutable std::vector<std::string> haystacks_;  // filterable cells, lower-cased
  mutable std::optional<std::vector<int>> natural_;
  // Each row as drawn without the highlight at cachedWidths_, drawn when
  // first shown, so that moving and filtering redraw only the highlighted
  // row.
  mutable std::vector<std::string> lineCache_;
  mutable std::vector<int> cachedWidths_;
};

}  // namespace zelctl::platform::term
