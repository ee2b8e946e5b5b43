#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/term/program.hpp"
#include "platform/term/style.hpp"

// Picks one text out of a list with the arrow keys.
namespace zelctl::tui::selector {

struct Props {
  std::vector<std::string> Options;
};

// "there are no options to choose from": Enter on an empty list.
extern const platform::errors::Error ErrNoOptions;

// The selector while it runs: the options under the heading "Options:",
// the one under the cursor marked. Up and Down move the cursor round the
// list, Enter takes the option under it, Ctrl+C or Esc end with
// ErrTermination. When the options do not fit the window, a window of them
// around the cursor is shown below the heading, with a line saying how many
// more lie above or below it.
class Model : public platform::term::Model {
 public:
  // options must already be in the order to show.
  Model(std::vector<std::string> options, platform::term::ColorSupport colors);

  platform::term::Cmd Init() override { return {}; }
  platform::term::Cmd Update(const platform::term::Msg& msg) override;
  std::string View() const override;

  std::size_t Cursor() const { return cursor_; }
  // The options shown: [first, last).
  std::pair<std::size_t, std::size_t> Shown() const;
  const std::optional<platform::errors::Error>& Err() const { return err_; }
  const std::string& Result() const { return result_; }

 private:
  // The rows the options may take when they do not all fit, else 0.
  int room() const;
  std::vector<std::string> lines(const std::string& option) const;
  void scroll();

  std::size_t cursor_ = 0;
  std::vector<std::string> options_;
  int width_ = 0;              // the window's, 0 while unknown
  int height_ = 0;
  std::vector<int> rows_;      // the rows each option takes at the window's width
  std::size_t first_ = 0;      // the first option shown
  std::optional<platform::errors::Error> err_;
  std::string result_;
  platform::term::ColorSupport colors_;
};

// Sorts props.Options by byte value in place, then lets the user pick one on
// out with keys from in. The chosen text; ErrTermination after Ctrl+C or
// Esc; ErrNoOptions when the list is empty and Enter is pressed; the
// terminal framework's error when the program fails or the context is
// cancelled ("program was killed").
platform::errors::Result<std::string> New(const platform::context::Context& ctx, Props& props,
                                          platform::term::Output out, platform::term::Input in);

}  // namespace zelctl::tui::selector
