#pragma once

#include <functional>
#include <iosfwd>
#include <string_view>

#include "platform/errors/errors.hpp"

// Standard error is shared: the log, children's output and the widgets all
// write there, the widgets' actions from threads of their own. While a
// widget draws on a terminal, what others write there must not land in the
// middle of its view, so it goes through this sink: whole lines above the
// view, which is drawn again below them.
namespace zelctl::platform::term {

class Renderer;

// Writes bytes to fd. While a program draws on fd, the whole lines among
// them are printed above its view; the rest of an unfinished line waits for
// its end (or for the program's end). Anywhere else the bytes are written
// as they are. Safe to call from any thread.
errors::Result<void> SinkWrite(int fd, std::string_view bytes);

// std::cerr and std::clog as a stream that writes through SinkWrite on
// standard error; any other stream as it is.
std::ostream& SinkStream(std::ostream& out);

// A program's claim on the terminal behind fd, for as long as it draws
// there (the program loop holds one).
class SinkScope {
 public:
  SinkScope(int fd, Renderer& renderer);
  // Ends the claim as End() does.
  ~SinkScope();
  SinkScope(const SinkScope&) = delete;
  SinkScope& operator=(const SinkScope&) = delete;

  // Prints what is left of an unfinished line above the view, then runs
  // last (the final frame) before anybody else writes to fd, and ends the
  // claim. Later calls do nothing.
  errors::Result<void> End(const std::function<errors::Result<void>()>& last = {});

 private:
  int fd_;
  Renderer& renderer_;
  bool ended_ = false;
};

}  // namespace zelctl::platform::term
