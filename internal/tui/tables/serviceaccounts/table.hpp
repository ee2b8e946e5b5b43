#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/controlplane/serviceaccounts/providers/providers.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/term/program.hpp"
#include "platform/term/style.hpp"
#include "platform/term/table.hpp"

// The interactive list of service accounts: a paged, filterable table sorted
// by name, with the details of the highlighted account above it.
namespace zelctl::tui::tables::serviceaccounts {

using ServiceAccount = controlplane::serviceaccounts::providers::ServiceAccount;

struct Props {
  std::int64_t PageSize = 0;  // rows per page
  bool Filtered = false;      // "/" filters the table
  bool Focused = false;       // the table takes the keys
  std::vector<ServiceAccount> List;  // in the order received
};

// The table while it runs. Esc or Ctrl+C end it; an error message
// (platform::errors::Error) that reaches it is kept in Err, the result of
// the run.
class Table : public platform::term::Model {
 public:
  Table(Props props, platform::term::ColorSupport colors);

  platform::term::Cmd Init() override { return {}; }
  platform::term::Cmd Update(const platform::term::Msg& msg) override;
  std::string View() const override;

  std::optional<platform::errors::Error> Err;
  platform::term::Table Model;

 private:
  void recalculateTable();
  int calculateWidth() const;
  int calculateHeight() const;
  // The rows the tallest details block takes at the terminal's width.
  int detailsRows();
  const ServiceAccount* highlighted() const;

  Props props;
  platform::term::ColorSupport colors;
  // The first account of each canonical identifier, for the details.
  std::unordered_map<std::string, std::size_t> byId;
  int totalWidth = 0;
  int totalHeight = 0;
  int horizontalMargin = 0;
  int verticalMargin = 0;
  // Too small a terminal for the table: one line says so instead.
  bool tooSmall = false;
  int detailsWidth = -1;  // the width detailsHeight was measured at
  int detailsHeight = 0;
};

// The table over props.List (accounts without an identifier get no row),
// drawn with the colours of colors.
Table New(Props props, platform::term::ColorSupport colors = platform::term::DetectedColorSupport());

// Runs the table on out with keys from in until Esc or Ctrl+C: the error
// that reached the table, if any; the terminal framework's error when the
// program fails or the context is cancelled ("program was killed").
platform::errors::Result<void> RenderWithProps(const platform::context::Context& ctx, Props props,
                                               platform::term::Output out, platform::term::Input in);

}  // namespace zelctl::tui::tables::serviceaccounts
