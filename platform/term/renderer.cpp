#include "platform/term/renderer.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/term/style.hpp"

namespace zelctl::platform::term {

namespace {

// The rows above the cursor that rows of these widths take at width, the
// cursor standing after the last one: terminals re-wrap a row wider than
// the window over as many rows as it needs, and never join rows that were
// ended by a line break.
int rowsAbove(const std::vector<int>& widths, int width) {
  if (widths.empty()) return 0;
  int up = 0;
  for (std::size_t i = 0; i + 1 < widths.size(); ++i) up += std::max(1, (widths[i] + width - 1) / width);
  if (widths.back() > 0) up += (widths.back() - 1) / width;
  return up;
}

}  // namespace

void Renderer::SetSize(int width, int height) {
  std::lock_guard lock(mu_);
  width_ = width;
  height_ = height;
  if (drawn_ && width > 0) lastNewlines_ = rowsAbove(lastWidths_, width);
  forced_ = true;  // the next frame is drawn even when the view is the same
}

errors::Result<void> Renderer::Start() {
  if (!terminal_) return {};
  return out_.Write("\x1b[?25l");
}

std::vector<std::string> Renderer::rows(std::string_view view, bool whole) const {
  const std::vector<std::string_view> lines = SplitLines(view);
  // From the last line up, and only as far as the window reaches while the
  // program runs: a tall view costs only what shows.
  const std::size_t limit =
      !whole && height_ > 0 ? static_cast<std::size_t>(height_) : std::numeric_limits<std::size_t>::max();
  std::vector<std::string> out;
  for (std::size_t i = lines.size(); i-- > 0 && out.size() < limit;) {
    std::vector<std::string> wrapped = Wrap(lines[i], width_);
    for (std::size_t k = wrapped.size(); k-- > 0 && out.size() < limit;) out.push_back(std::move(wrapped[k]));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string Renderer::Frame(std::string_view view) const {
  std::lock_guard lock(mu_);
  return frame(rows(view, false));
}

std::string Renderer::frame(const std::vector<std::string>& rows) const {
  std::string buf;
  if (drawn_) {
    if (lastNewlines_ > 0) buf += "\x1b[" + std::to_string(lastNewlines_) + "A";
    buf += '\r';
  }
  // Each row is cleared as it is written (clearing the whole screen from
  // its first row would push it into some terminals' scrollback).
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) buf += "\r\n";
    buf += "\x1b[2K";
    buf += rows[i];
  }
  // What is left of a taller previous frame.
  if (drawn_ && static_cast<int>(rows.size()) - 1 < lastNewlines_) buf += "\x1b[J";
  return buf;
}

void Renderer::remember(const std::vector<std::string>& drawn) {
  lastNewlines_ = static_cast<int>(drawn.size()) - 1;
  lastWidths_.clear();
  for (const std::string& row : drawn) lastWidths_.push_back(Width(row));
  drawn_ = true;
}

errors::Result<void> Renderer::draw(std::string_view view, bool whole) {
  if (drawn_ && !forced_ && view == last_) return {};
  const std::vector<std::string> drawn = rows(view, whole);
  const std::string bytes = frame(drawn);
  last_ = std::string(view);
  remember(drawn);
  forced_ = false;
  return out_.Write(bytes);
}

errors::Result<void> Renderer::Draw(std::string_view view) {
  if (!terminal_) return {};
  std::lock_guard lock(mu_);
  return draw(view, false);
}

errors::Result<void> Renderer::Finish(std::string_view view) {
  if (!terminal_) return out_.Write(view);
  std::lock_guard lock(mu_);
  forced_ = true;
  if (auto r = draw(view, true); !r) return r;
  // Whatever is written next starts on a line of its own.
  if (!view.empty() && !view.ends_with('\n')) return out_.Write("\r\n");
  return {};
}

errors::Result<void> Renderer::PrintAbove(std::string_view lines) {
  if (!terminal_) return out_.Write(lines);
  std::lock_guard lock(mu_);
  std::string buf;
  if (drawn_) {
    if (lastNewlines_ > 0) buf += "\x1b[" + std::to_string(lastNewlines_) + "A";
    buf += "\r\x1b[J";
  }
  // The terminal's output may be raw, so every line break returns the
  // carriage itself.
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t nl = lines.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? lines.size() : nl;
    buf.append(lines.substr(at, end - at));
    buf += "\r\n";
    at = end + 1;
  }
  if (!drawn_) return out_.Write(buf);
  // The view again, from the row below the lines.
  drawn_ = false;
  const std::vector<std::string> drawn = rows(last_, false);
  buf += frame(drawn);
  remember(drawn);
  return out_.Write(buf);
}

errors::Result<void> Renderer::Stop() {
  if (!terminal_) return {};
  return out_.Write("\x1b[?25h");
}

void Renderer::Forget() {
  std::lock_guard lock(mu_);
  drawn_ = false;
  forced_ = true;
  lastNewlines_ = 0;
  lastWidths_.clear();
}

}  // namespace zelctl::platform::term
