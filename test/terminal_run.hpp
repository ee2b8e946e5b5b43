#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/pty/pty.hpp"

namespace zelctl::test {

using namespace std::chrono_literals;

// A program started as a person starts it from a shell with job control:
// in a process group of its own, in the foreground of a terminal of its
// own. Ctrl+C reaches that group, the program and its children alike, and
// the shell outlives the program, so that what the program left behind can
// be looked at while nothing has hung up on it yet.
class TerminalRun {
 public:
  // argv[0] is a path; env is the program's whole environment; dir its
  // working directory.
  TerminalRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::filesystem::path& dir, unsigned short rows = 40, unsigned short cols = 200);
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool WaitFor(std::string_view text, std::chrono::milliseconds limit = 10s) { return pty_.WaitFor(text, limit); }
  void Send(std::string_view keys) const { pty_.Send(keys); }
  // SIGINT to the program's process group, as the terminal sends it for
  // Ctrl+C whatever mode the program has put the terminal in.
  void Interrupt() { Signal(SIGINT); }
  // Any signal to the program's process group: SIGHUP as the terminal sends
  // it when it closes, SIGQUIT for Ctrl+\, SIGTERM as a shell's kill -- -PGID.
  void Signal(int sig);
  // A signal to the program alone, as kill PID sends it: its children do
  // not get it.
  void SignalProgram(int sig);
  // The program's process id (the leader of its group).
  pid_t Pid() const { return group_; }

  struct End {
    int status = -1;  // -1: did not end in time, or ended by a signal
    bool terminalRestored = false;
    // "pid command" of each process of the program's group still running.
    std::vector<std::string> leftRunning;
  };
  // Waits for the program to end and looks at what it left.
  End Wait(std::chrono::milliseconds limit = 10s);
  // Everything drawn on the terminal so far.
  const std::string& Output() const { return pty_.Output(); }

 private:
  testutil::PtyProcess pty_;
  pid_t group_ = -1;
};

// "pid command" of each live process (zombies aside) in the process group.
std::vector<std::string> ProcessesInGroup(pid_t group);

// Whether the process is there and not a zombie.
bool Running(pid_t pid);

// Names of the entries of dir, sorted.
std::vector<std::string> Entries(const std::filesystem::path& dir);

// Polls pred every millisecond until it holds or limit passes; whether it held.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s);

}  // namespace zelctl::test
