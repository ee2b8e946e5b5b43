#pragma once

#include <cstdint>
#include <functional>

namespace zelctl::platform::shutdown {

// Undoes, while it lives, what the process must not leave behind when a
// deadly signal ends it: the terminal's modes, a file made for output that
// holds nothing yet. An ending signal lets the command undo such things on
// its own way out; a deadly one (SIGUSR1, SIGALRM, ...) ends the process
// from the signal thread, which runs every live Cleanup first.
//
// fn runs at most once, on the signal thread, while its owner still lives:
// the destructor waits for a run under way. It must not wait on the thread
// that owns it.
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> fn);
  ~Cleanup();
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  std::uint64_t id_;
};

// Runs every live Cleanup, the newest first, and keeps any made later from
// running: the process is about to end. For the signal thread.
void RunCleanups();

}  // namespace zelctl::platform::shutdown
