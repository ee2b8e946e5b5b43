#include "internal/tui/selector/selector.hpp"

#include <algorithm>
#include <utility>

#include "internal/tui/tui.hpp"

namespace zelctl::tui::selector {

namespace term = platform::term;

const platform::errors::Error ErrNoOptions = platform::errors::New("there are no options to choose from");

namespace {

const term::Color kHighlight = term::Color::Adaptive("#43BF6D", "#73F59F");

}  // namespace

Model::Model(std::vector<std::string> options, term::ColorSupport colors)
    : options_(std::move(options)), colors_(colors) {}

term::Cmd Model::Update(const term::Msg& msg) {
  const auto* k = std::any_cast<term::Key>(&msg);
  if (k == nullptr) return {};
  if (k->IsCtrl('c') || k->Is(term::KeyType::Esc)) {
    err_ = ErrTermination;
    return term::Cmd::Quit();
  }
  if (k->Is(term::KeyType::Enter)) {
    if (options_.empty()) {
      err_ = ErrNoOptions;
    } else {
      result_ = options_[cursor_];
    }
    return term::Cmd::Quit();
  }
  // An empty list has no cursor to move.
  if (options_.empty()) return {};
  if (k->Is(term::KeyType::Down)) cursor_ = cursor_ + 1 == options_.size() ? 0 : cursor_ + 1;
  if (k->Is(term::KeyType::Up)) cursor_ = cursor_ == 0 ? options_.size() - 1 : cursor_ - 1;
  return {};
}

std::string Model::View() const {
  const term::Style highlight = term::Style().Foreground(kHighlight);
  std::string out = term::Style().Bold().Render("Options:", colors_) + "\n";
  for (std::size_t i = 0; i < options_.size(); ++i) {
    out += i == cursor_ ? "[" + highlight.Render("x", colors_) + "] " : "[ ] ";
    // Options come from elsewhere (names on the control plane, contexts in
    // a kubeconfig): drawn on one line, they can send the terminal nothing.
    out += highlight.Render(term::Printable(options_[i]), colors_) + "\n";
  }
  return out;
}

platform::errors::Result<std::string> New(const platform::context::Context& ctx, Props& props, term::Output out,
                                          term::Input in) {
  std::sort(props.Options.begin(), props.Options.end());
  Model model(props.Options, term::DetectedColorSupport());
  if (auto r = term::Run(ctx, model, std::move(out), std::move(in)); !r) return platform::errors::Unexpected(r.error());
  if (model.Err()) return platform::errors::Unexpected(*model.Err());
  return model.Result();
}

}  // namespace zelctl::tui::selector
