#pragma once

#include <map>
#include <memory>
#include <string>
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

// The driver in a tmux window of its own of the given size (TERM as tmux
// sets it).
std::unique_ptr<TmuxSession> StartDriverInTmux(const std::vector<std::string>& args, int width = 80, int height = 24);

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
