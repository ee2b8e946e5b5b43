#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/term/io.hpp"

namespace zelctl::platform::term {

// Draws successive views in place. On a terminal each frame goes back to
// the first row of the previous frame and writes the new rows over it,
// each cleared first, in one write; an unchanged view writes nothing. Lines
// wider than the window are wrapped (Wrap); while the program runs only the
// last rows that fit the window are drawn, the final view is drawn whole.
// Anywhere else only the final view is written, as it is.
//
// Safe to use from several threads: others' lines (PrintAbove) arrive on
// their own threads while the program's loop draws.
class Renderer {
 public:
  Renderer(Output out, bool terminal) : out_(std::move(out)), terminal_(terminal) {}

  // A new window size. The terminal may have re-wrapped the rows already
  // drawn (most do when the width shrinks), so the next frame starts as
  // many rows up as they now take.
  void SetSize(int width, int height);

  // Hides the cursor (terminal only).
  errors::Result<void> Start();
  errors::Result<void> Draw(std::string_view view);
  // Draws the final view, whole, and leaves the cursor on the line below it.
  errors::Result<void> Finish(std::string_view view);
  // Shows the cursor again; the last frame stays as it is.
  errors::Result<void> Stop();
  // Forgets the frame drawn last: the next one is drawn whole where the
  // cursor stands, below what others wrote meanwhile (a shell, while the
  // program was stopped).
  void Forget();
  // Writes lines (text ending in "\n") where the view is and draws the view
  // again below them (terminal only).
  errors::Result<void> PrintAbove(std::string_view lines);

  // The bytes of one frame: exposed for tests.
  std::string Frame(std::string_view view) const;

 private:
  std::vector<std::string> rows(std::string_view view, bool whole) const;
  std::string frame(const std::vector<std::string>& rows) const;
  errors::Result<void> draw(std::string_view view, bool whole);
  void remember(const std::vector<std::string>& drawn);

  mutable std::mutex mu_;
  Output out_;
  bool terminal_;
  int width_ = 0;
  int height_ = 0;
  std::string last_;
  bool drawn_ = false;
  bool forced_ = false;
  int lastNewlines_ = 0;         // the rows above the cursor that the last frame took
  std::vector<int> lastWidths_;  // the widths of the rows drawn last
};

}  // namespace zelctl::platform::term
