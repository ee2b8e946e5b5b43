#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Pseudo-terminals for tests of interactive programs: keys go in as the
// bytes a terminal sends, and everything drawn is collected.
namespace zelctl::testutil {

using namespace std::chrono_literals;

// Counts the threads of this process.
int ThreadCount();
// Waits until the process has n threads (threads that were started detached
// end a little after their work); returns whether it got there.
bool WaitForThreadCount(int n, std::chrono::milliseconds limit = 5s);

// Both ends of a new pseudo-terminal of the given size; closed with the
// object.
class PtyPair {
 public:
  explicit PtyPair(unsigned short rows = 24, unsigned short cols = 80);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }

  void Send(std::string_view bytes) const;
  // The terminal passes output on as it is written ("\n" stays "\n"), so
  // that a test sees the bytes a program wrote.
  void RawOutput() const;
  // Reads what the terminal shows until pred holds for all output so far,
  // or the time limit passes; returns whether it held.
  bool ReadUntil(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit = 5s);
  bool WaitFor(std::string_view needle, std::chrono::milliseconds limit = 5s) {
    return ReadUntil([needle](const std::string& s) { return s.find(needle) != std::string::npos; }, limit);
  }
  const std::string& Output() const { return output_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string output_;
};

// A program started on a pseudo-terminal of its own (forkpty): it is the
// session leader with the terminal as its controlling terminal, as when a
// person starts it in a terminal window.
class PtyProcess {
 public:
  // argv[0] is a path; env is the whole environment.
  PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, unsigned short rows = 24,
             unsigned short cols = 80);
  ~PtyProcess();  // kills the program if it still runs
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void Send(std::string_view bytes) const;
  bool ReadUntil(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit = 5s);
  bool WaitFor(std::string_view needle, std::chrono::milliseconds limit = 5s) {
    return ReadUntil([needle](const std::string& s) { return s.find(needle) != std::string::npos; }, limit);
  }
  const std::string& Output() const { return output_; }

  // The terminal's settings as the program's side sees them, and as they
  // were when the program started.
  termios Attributes() const;
  const termios& Initial() const { return initial_; }
  void Signal(int sig) const;
  // The terminal's foreground process group: the one Ctrl+C interrupts.
  pid_t ForegroundGroup() const;
  // Collects output until the program ends; its exit status, or -1 when it
  // did not end in time or ended by a signal.
  int Wait(std::chrono::milliseconds limit = 5s);
  // The signal that ended the program (after Wait), or 0.
  int EndingSignal() const { return signal_; }

 private:
  bool readSome(int timeoutMs);

  pid_t pid_ = -1;
  int master_ = -1;
  std::string slaveName_;
  termios initial_{};
  std::string output_;
  int status_ = -1;
  int signal_ = 0;
  bool reaped_ = false;
};

// True when the two settings are the same in every field a program may
// change (modes, control characters, speeds).
bool SameAttributes(const termios& a, const termios& b);

}  // namespace zelctl::testutil
