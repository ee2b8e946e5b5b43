#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/term/io.hpp"

namespace zelctl::platform::term {

// Draws successive views in place. On a terminal each frame goes back to
// the first line of the previous frame and writes the new lines over it,
// each cleared first (cut to the window's width, keeping the last lines
// when taller than the window), in one write; an unchanged view writes
// nothing. Anywhere else only the final view is written, as it is.
class Renderer {
 public:
  Renderer(Output out, bool terminal) : out_(std::move(out)), terminal_(terminal) {}

  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
    last_.clear();  // force the next frame: the old one may have been rewrapped
    forced_ = true;
  }

  // Hides the cursor (terminal only).
  errors::Result<void> Start();
  errors::Result<void> Draw(std::string_view view);
  // Draws the final view and leaves the cursor on the line below it.
  errors::Result<void> Finish(std::string_view view);
  // Shows the cursor again; the last frame stays as it is.
  errors::Result<void> Stop();

  // The bytes of one frame: exposed for tests.
  std::string Frame(std::string_view view) const;

 private:
  std::string frame(std::string_view view, int& newlines) const;

  Output out_;
  bool terminal_;
  int width_ = 0;
  int height_ = 0;
  std::string last_;
  bool drawn_ = false;
  bool forced_ = false;
  int lastNewlines_ = 0;
};

}  // namespace zelctl::platform::term
