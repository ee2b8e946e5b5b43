#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testing/tempdir/tempdir.hpp"

namespace zelctl::testutil {

// One command running in a window of a private tmux server, to be driven
// as a person would: keys typed with send-keys, the screen read with
// capture-pane. The window stays after the command ends so that its last
// screen can be read; the server goes with the object.
class TmuxSession {
 public:
  // Whether tmux can be run at all (tests skip themselves otherwise).
  static bool Available();

  // argv is run without a shell, with env added to tmux's environment.
  TmuxSession(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int width = 80,
              int height = 24);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Key names as tmux knows them: "Enter", "Escape", "Up", "C-c", ...
  void Keys(const std::vector<std::string>& keys) const;
  // Text typed literally.
  void Type(std::string_view text) const;
  // Resizes the window, as a person drags its edge (the program gets
  // SIGWINCH).
  void Resize(int width, int height) const;
  // The visible screen, one line per row, trailing blanks removed.
  std::string Screen() const;
  // A tmux format expanded for the window's pane: "#{cursor_flag}" (1 when
  // the cursor is shown), "#{cursor_y}", "#{pane_tty}", ...
  std::string Display(std::string_view format) const;
  // The process group in the foreground of the pane's terminal: the job a
  // shell in the pane runs there, or the shell itself.
  pid_t ForegroundGroup() const;
  // Waits until the screen satisfies pred; returns whether it did.
  bool WaitForScreen(const std::function<bool(const std::string&)>& pred,
                     std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool WaitForText(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return WaitForScreen([needle](const std::string& s) { return s.find(needle) != std::string::npos; }, limit);
  }

 private:
  std::string tmux(const std::vector<std::string>& args) const;

  TempDir dir_;
  std::string socket_;
};

}  // namespace zelctl::testutil
