#include "internal/tui/selector/selector.hpp"

#include <algorithm>
#include <utility>

#include "internal/tui/tui.hpp"

namespace zelctl::tui::selector {

namespace term = platform::term;

const platform::errors::Error ErrNoOptions = platform::errors::New("there are no options to choose from");

namespace {

const term::Color kHighlight = term::Color::Adaptive("#43BF6D", "#73F59F");

// The columns of an option's mark, "[x] ".
constexpr int kMark = 4;

}  // namespace

Model::Model(std::vector<std::string> options, term::ColorSupport colors)
    : options_(std::move(options)), colors_(colors) {}

term::Cmd Model::Update(const term::Msg& msg) {
  if (const auto* size = std::any_cast<term::WindowSizeMsg>(&msg)) {
    height_ = size->height;
    width_ = size->width;
    rows_.clear();
    for (const std::string& option : options_) rows_.push_back(static_cast<int>(lines(option).size()));
    scroll();
    return {};
  }
  const auto* k = std::any_cast<term::Key>(&msg);
  if (k == nullptr) return {};
  if (IsQuitKey(*k)) {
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
  scroll();
  return {};
}

// An option's text in rows that fit beside its mark: a long name (a cloud
// provider's context, say) continues below itself rather than below the
// mark.
std::vector<std::string> Model::lines(const std::string& option) const {
  // Options come from elsewhere (names on the control plane, contexts in
  // a kubeconfig): drawn on one line, they can send the terminal nothing.
  return term::Wrap(term::Printable(option), width_ > kMark + 1 ? width_ - kMark : 0);
}

int Model::room() const {
  if (height_ <= 0 || rows_.size() != options_.size()) return 0;
  // The heading, and the row below the view where the cursor rests.
  const int free = height_ - 2;
  long total = 0;
  for (int r : rows_) total += r;
  if (total <= free) return 0;
  // Less the lines that tell of more options above and below.
  return std::max(1, free - 2);
}

void Model::scroll() {
  const int r = room();
  if (r == 0) {
    first_ = 0;
    return;
  }
  if (cursor_ < first_) first_ = cursor_;
  auto rowsFrom = [this](std::size_t from) {
    long n = 0;
    for (std::size_t i = from; i <= cursor_; ++i) n += rows_[i];
    return n;
  };
  while (first_ < cursor_ && rowsFrom(first_) > r) ++first_;
}

std::pair<std::size_t, std::size_t> Model::Shown() const {
  const int r = room();
  if (r == 0) return {0, options_.size()};
  std::size_t last = first_;
  long used = 0;
  // At least the option under the cursor, however tall.
  while (last < options_.size() && (last == first_ || used + rows_[last] <= r)) used += rows_[last++];
  return {first_, last};
}

std::string Model::View() const {
  const term::Style highlight = term::Style().Foreground(kHighlight);
  std::string out = term::Style().Bold().Render("Options:", colors_) + "\n";
  const auto [first, last] = Shown();
  if (first > 0) out += "  \u2191 " + std::to_string(first) + " more\n";
  for (std::size_t i = first; i < last; ++i) {
    const std::vector<std::string> rows = lines(options_[i]);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (k > 0) {
        out += std::string(kMark, ' ');
      } else {
        out += i == cursor_ ? "[" + highlight.Render("x", colors_) + "] " : "[ ] ";
      }
      out += highlight.Render(rows[k], colors_) + "\n";
    }
  }
  if (last < options_.size()) out += "  \u2193 " + std::to_string(options_.size() - last) + " more\n";
  return out;
}

platform::errors::Result<std::string> New(const platform::context::Context& ctx, Props& props, term::Output out,
                                          term::Input in) {
  std::sort(props.Options.begin(), props.Options.end());
  Model model(props.Options, term::DetectedColorSupport());
  if (auto r = tui::Run(ctx, model, std::move(out), std::move(in)); !r) return platform::errors::Unexpected(r.error());
  if (model.Err()) return platform::errors::Unexpected(*model.Err());
  return model.Result();
}

}  // namespace zelctl::tui::selector
