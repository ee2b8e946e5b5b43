#pragma once

#include <cstddef>
#include <optional>
#include <string>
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
// ErrTermination.
class Model : public platform::term::Model {
 public:
  // options must already be in the order to show.
  Model(std::vector<std::string> options, platform::term::ColorSupport colors);

  platform::term::Cmd Init() override { return {}; }
  platform::term::Cmd Update(const platform::term::Msg& msg) override;
  std::string View() const override;

  std::size_t Cursor() const { return cursor_; }
  const std::optional<platform::errors::Error>& Err() const { return err_; }
  const std::string& Result() const { return result_; }

 private:
  std::size_t cursor_ = 0;
  std::vector<std::string> options_;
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
