#include "internal/tui/tables/serviceaccounts/table.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "internal/tui/tui.hpp"
#include "platform/text/text.hpp"

namespace zelctl::tui::tables::serviceaccounts {

namespace term = platform::term;
namespace errors = platform::errors;

namespace {

constexpr std::string_view kState = "STATE";
constexpr std::string_view kName = "NAME";
constexpr std::string_view kClientID = "CLIENT ID";
constexpr std::string_view kScope = "SCOPE";
constexpr std::string_view kExpiration = "EXPIRATION";
constexpr std::string_view kOwningTeamID = "OWNING TEAM ID";
constexpr std::string_view kUpdatedOn = "UPDATED ON";

// Narrower than this, the seven columns cannot show their cells.
constexpr int kMinimumWidth = 30;

// The table's lines besides its rows: three rules and the header, the
// footer and its rule.
constexpr int kTableFixedLines = 6;

constexpr std::string_view kDetailsTitle = "Service Account Details";

// Lines of the details block: its title and eight lines.
constexpr int kDetailsLines = 9;

std::vector<term::Column> columns() {
  const term::Style left = term::Style().Align(term::Position::Left);
  auto column = [](std::string_view title, int flex, bool filterable, std::optional<term::Style> style = {}) {
    return term::Column{std::string(title), std::string(title), flex, filterable, std::move(style)};
  };
  return {column(kState, 1, true),        column(kName, 2, true, left),    column(kClientID, 2, true),
          column(kScope, 3, true, left),  column(kExpiration, 1, false),   column(kOwningTeamID, 1, false),
          column(kUpdatedOn, 1, false)};
}

// "2006-01-02" in the time's own offset; empty when absent.
std::string date(const std::optional<platform::jsonfields::Time>& t) {
  if (!t) return "";
  const std::chrono::year_month_day d = t->Date();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

std::string scopes(const ServiceAccount& a) { return a.Scopes ? platform::text::Join(*a.Scopes, ", ") : ""; }

term::RowData row(const ServiceAccount& a) {
  return {
      {std::string(kState), a.Enabled.value_or(false) ? "Enabled" : "Disabled"},
      {std::string(kName), a.Name.value_or("Unknown Name")},
      {std::string(kClientID), a.Id->String()},
      {std::string(kScope), scopes(a)},
      {std::string(kExpiration), date(a.CredentialsExpiringOn)},
      {std::string(kOwningTeamID), a.Owner ? a.Owner->String() : "Unknown Team"},
      {std::string(kUpdatedOn), date(a.UpdatedOn)},
  };
}

// The eight lines of the details block, without style or indentation.
// Values come from the control plane: drawn on one line each, never as
// terminal commands.
std::array<std::string, kDetailsLines - 1> detailTexts(const ServiceAccount& a) {
  return {
      term::Printable("Name: " + a.Name.value_or("")),
      term::Printable("Client ID: " + a.Id->String()),
      term::Printable("Owning Team ID: " + (a.Owner ? a.Owner->String() : "<nil>")),
      term::Printable("Validity (days): " + std::to_string(a.CredentialLifetime.value_or(0))),
      term::Printable("Scopes: " + scopes(a)),
      term::Printable("Authentication Type: " + a.AuthenticationType.value_or("")),
      term::Printable("Expiration: " + date(a.CredentialsExpiringOn)),
      term::Printable("Updated On: " + date(a.UpdatedOn)),
  };
}

// The rows text takes at width, as the details block wraps it.
int rowsAt(std::string_view text, int width) {
  if (width <= 0 || term::Width(text) <= width) return 1;
  return static_cast<int>(term::Wrap(text, width).size());
}

}  // namespace

Table::Table(Props p, term::ColorSupport c) : Model(columns(), c), props(std::move(p)), colors(c) {
  std::vector<term::RowData> rows;
  for (std::size_t i = 0; i < props.List.size(); ++i) {
    const ServiceAccount& a = props.List[i];
    if (!a.Id) continue;
    byId.try_emplace(a.Id->String(), i);
    rows.push_back(row(a));
  }
  Model.Filtered(props.Filtered)
      .Focused(props.Focused)
      .WithBaseStyle(term::Style().Align(term::Position::Center))
      .WithPageSize(static_cast<int>(std::clamp<std::int64_t>(props.PageSize, 0, 1 << 20)))
      .WithRows(std::move(rows))
      .HeaderStyle(term::Style().Bold().Align(term::Position::Center))
      .SortByAsc(kName);
}

Table New(Props props, term::ColorSupport colors) { return Table(std::move(props), colors); }

int Table::calculateWidth() const { return totalWidth - horizontalMargin; }

int Table::calculateHeight() const { return totalHeight - verticalMargin - 4; }

int Table::detailsRows() {
  if (totalWidth == detailsWidth) return detailsHeight;
  // The tallest block of any account, so that the page keeps its size
  // while the highlight moves.
  int tallest = 0;
  for (const auto& [id, index] : byId) {
    const ServiceAccount& a = props.List[index];
    // A text takes no more columns than it has bytes, and the lines of
    // identifiers and dates fit from 60 columns: most blocks are seen to
    // fit without being written out.
    std::size_t longest = 24 + a.Name.value_or("").size() + a.AuthenticationType.value_or("").size();
    if (a.Scopes) {
      for (const std::string& scope : *a.Scopes) longest += scope.size() + 2;
    }
    int rows = kDetailsLines;
    if (longest + 2 > static_cast<std::size_t>(std::max(totalWidth, 0)) || totalWidth < 60) {
      rows = rowsAt(kDetailsTitle, totalWidth);
      for (const std::string& text : detailTexts(a)) rows += rowsAt("  " + text, totalWidth);
    }
    tallest = std::max(tallest, rows);
  }
  detailsWidth = totalWidth;
  detailsHeight = tallest;
  return tallest;
}

void Table::recalculateTable() {
  Model.WithTargetWidth(calculateWidth());
  if (totalHeight <= 0) return;
  // The details block stands above the table, so the table leaves its rows
  // free, and the page shrinks until the header, the highlighted row and
  // the details all fit the terminal with the footer and the cursor's row.
  const int details = detailsRows();
  Model.WithMinimumHeight(calculateHeight() - details);
  const int fit = totalHeight - verticalMargin - 3 - details - kTableFixedLines;
  tooSmall = totalWidth < kMinimumWidth || fit < 1;
  if (tooSmall) return;
  const int wanted = props.PageSize > 0 ? static_cast<int>(std::min<std::int64_t>(props.PageSize, 1 << 20)) : fit;
  Model.WithPageSize(std::min(wanted, fit));
}

term::Cmd Table::Update(const term::Msg& msg) {
  term::Cmd widget = Model.Update(msg);
  std::vector<term::Cmd> cmds = {widget};
  if (const auto* k = std::any_cast<term::Key>(&msg)) {
    if (IsQuitKey(*k)) {
      cmds.push_back(term::Cmd::Quit());
    } else if (k->Is(term::KeyType::Down)) {
      if (verticalMargin > 0) {
        --verticalMargin;
        recalculateTable();
      }
    } else if (k->Is(term::KeyType::Up)) {
      if (calculateHeight() > 200) {
        ++verticalMargin;
        recalculateTable();
      }
    }
  } else if (const auto* size = std::any_cast<term::WindowSizeMsg>(&msg)) {
    totalWidth = size->width;
    totalHeight = size->height;
    recalculateTable();
  } else if (const auto* err = std::any_cast<errors::Error>(&msg)) {
    Err = *err;
    return {};
  }
  if (!widget && cmds.size() == 1) return {};
  return term::Cmd::Batch(std::move(cmds));
}

const ServiceAccount* Table::highlighted() const {
  const term::RowData* r = Model.HighlightedRow();
  if (r == nullptr) return nullptr;
  const auto cell = r->find(std::string(kClientID));
  if (cell == r->end()) return nullptr;
  const auto it = byId.find(cell->second);
  return it == byId.end() ? nullptr : &props.List[it->second];
}

std::string Table::View() const {
  if (tooSmall) {
    // One line in place of a table whose lines would break.
    return "Window too small; Esc quits\n";
  }
  std::vector<std::string> parts;
  if (const ServiceAccount* a = highlighted()) {
    parts.push_back(term::Style().Bold().Render(kDetailsTitle, colors));
    const term::Style detail = term::Style().Foreground("#888").Padding(0, 0, 0, 2);
    for (const std::string& text : detailTexts(*a)) {
      // Wrapped here rather than by the terminal, so that the rows the
      // block takes are known when the page is sized.
      for (std::string& row : term::Wrap(detail.Render(text, colors), totalWidth)) parts.push_back(std::move(row));
    }
  }
  parts.push_back(Model.View());
  parts.push_back("press / to filter the table");
  parts.push_back("Press ESC to quit");
  return term::JoinVertical(term::Position::Left, parts) + "\n";
}

errors::Result<void> RenderWithProps(const platform::context::Context& ctx, Props props, term::Output out,
                                     term::Input in) {
  Table model = New(std::move(props));
  if (auto r = tui::Run(ctx, model, std::move(out), std::move(in)); !r) return r;
  if (model.Err) return errors::Unexpected(*model.Err);
  return {};
}

}  // namespace zelctl::tui::tables::serviceaccounts
