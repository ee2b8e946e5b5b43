#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "testing/pty/pty.hpp"
#include "testing/pty/tmux.hpp"

namespace zelctl::testutil {

// The widget driver (testing/tuidriver/tui_driver.cpp).
std::string DriverPath();

// The driver started on a terminal of its own, with only the variables of
// env in its environment (TERM=xterm-256color unless env sets TERM).
std::unique_ptr<PtyProcess> StartDriver(const std::vector<std::string>& args,
                                        std::map<std::string, std::string> env = {});

// As StartDriver, with no core file written should a signal end it
// (SIGXCPU, SIGQUIT, ...).
std::unique_ptr<PtyProcess> StartDriverWithoutCore(const std::vector<std::string>& args);

// Whether output, all a program drew, leaves the mode that on switches on
// (the hidden cursor "\x1b[?25l", bracketed paste "\x1b[?2004h") switched
// off again by off, or never switched it on.
bool LeftOff(const std::string& output, std::string_view on, std::string_view off);

// The driver in a tmux window of its own of the given size (TERM as tmux
// sets it).
std::unique_ptr<TmuxSession> StartDriverInTmux(const std::vector<std::string>& args, int width = 80, int height = 24);

// An interactive shell with job control (bash) in a tmux window of its
// own, as a person has one: the prompt is "$ " and the driver's path is in
// the variable D, so that a test types '"$D" decision' as a person types a
// command, and Ctrl+Z, kill -STOP and fg do what they do there. It starts
// in dir, when one is given.
std::unique_ptr<TmuxSession> StartShellInTmux(int width = 80, int height = 24, const std::string& dir = "");

// Whether the screen of StartShellInTmux ends at the shell's prompt: its
// last line that holds anything is "$".
bool AtShellPrompt(const std::string& screen);

// What the screen shows below its last row that reads row exactly (blanks
// at its end aside); empty when no row does.
std::string Below(const std::string& screen, std::string_view row);

// The driver run with pipes: standard input holds stdinData (or is
// /dev/null), and what it writes is collected.
struct PipedRun {
  int status = -1;
  std::string out;
  std::string err;
};
PipedRun RunDriverPiped(const std::vector<std::string>& args, std::optional<std::string> stdinData);

// The driver's report in output: "## key: value" lines by key. Empty until
// the report is complete.
std::map<std::string, std::string> DriverReport(const std::string& output);

// Whether output holds a complete report.
bool ReportDone(const std::string& output);

}  // namespace zelctl::testutil
