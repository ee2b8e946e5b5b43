#include "platform/term/renderer.hpp"

#include <string>
#include <vector>

#include "platform/term/style.hpp"

namespace zelctl::platform::term {

namespace {

std::vector<std::string> frameLines(std::string_view view, int width, int height) {
  std::vector<std::string_view> all;
  for (;;) {
    const std::size_t nl = view.find('\n');
    all.push_back(view.substr(0, nl));
    if (nl == std::string_view::npos) break;
    view.remove_prefix(nl + 1);
  }
  // Lines above the window are dropped before any is measured: a tall view
  // costs only what shows.
  std::size_t first = 0;
  if (height > 0 && all.size() > static_cast<std::size_t>(height)) first = all.size() - static_cast<std::size_t>(height);
  std::vector<std::string> lines;
  lines.reserve(all.size() - first);
  for (std::size_t i = first; i < all.size(); ++i) {
    const std::string_view line = all[i];
    lines.push_back(width > 0 && Width(line) > width ? Truncate(line, width) : std::string(line));
  }
  return lines;
}

}  // namespace

errors::Result<void> Renderer::Start() {
  if (!terminal_) return {};
  return out_.Write("\x1b[?25l");
}

std::string Renderer::Frame(std::string_view view) const {
  int newlines = 0;
  return frame(view, newlines);
}

std::string Renderer::frame(std::string_view view, int& newlines) const {
  const std::vector<std::string> lines = frameLines(view, width_, height_);
  newlines = static_cast<int>(lines.size()) - 1;
  std::string buf;
  if (drawn_) {
    if (lastNewlines_ > 0) buf += "\x1b[" + std::to_string(lastNewlines_) + "A";
    buf += '\r';
  }
  // Each line is cleared as it is written (clearing the whole screen from
  // its first row would push it into some terminals' scrollback).
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) buf += "\r\n";
    buf += "\x1b[2K";
    buf += lines[i];
  }
  // What is left of a longer previous frame.
  if (drawn_ && newlines < lastNewlines_) buf += "\x1b[J";
  return buf;
}

errors::Result<void> Renderer::Draw(std::string_view view) {
  if (!terminal_) return {};
  if (drawn_ && !forced_ && view == last_) return {};
  int newlines = 0;
  const std::string bytes = frame(view, newlines);
  last_ = std::string(view);
  lastNewlines_ = newlines;
  drawn_ = true;
  forced_ = false;
  return out_.Write(bytes);
}

errors::Result<void> Renderer::Finish(std::string_view view) {
  if (!terminal_) return out_.Write(view);
  forced_ = true;
  if (auto r = Draw(view); !r) return r;
  // Whatever is written next starts on a line of its own.
  if (!view.empty() && !view.ends_with('\n')) return out_.Write("\r\n");
  return {};
}

errors::Result<void> Renderer::Stop() {
  if (!terminal_) return {};
  return out_.Write("\x1b[?25h");
}

}  // namespace zelctl::platform::term
