#include "test/terminal_run.hpp"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace zelctl::test {

namespace fs = std::filesystem;

namespace {

// The shell reports the program's status and whether the terminal's
// settings (as stty -g prints them) are back, then waits for a line so that
// it stays the session's leader while the test looks around.
constexpr char kShell[] =
    "cd \"$1\" || exit 99\n"
    "shift\n"
    "set -m\n"
    "before=$(stty -g)\n"
    "\"$@\"\n"
    "status=$?\n"
    "after=$(stty -g)\n"
    "if [ \"$before\" = \"$after\" ]; then t=same; else t=changed; fi\n"
    "printf '\\n## exit %s terminal %s\\n' \"$status\" \"$t\"\n"
    "read -r _\n";

std::vector<std::string> shellArgv(const std::vector<std::string>& argv, const fs::path& dir) {
  std::vector<std::string> out = {"/bin/bash", "-c", kShell, "terminal-run", dir.string()};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::vector<std::string> envList(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

TerminalRun::TerminalRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const fs::path& dir, unsigned short rows, unsigned short cols)
    : pty_(shellArgv(argv, dir), envList(env), rows, cols) {
  // The shell puts the program into the foreground as soon as it starts it.
  Eventually([&] {
    const pid_t fg = pty_.ForegroundGroup();
    if (fg > 0 && fg != pty_.pid()) group_ = fg;
    return group_ > 0;
  });
}

TerminalRun::~TerminalRun() {
  if (group_ > 0) ::kill(-group_, SIGKILL);
}

void TerminalRun::Signal(int sig) {
  if (group_ > 0) ::kill(-group_, sig);
}

void TerminalRun::SignalProgram(int sig) {
  if (group_ > 0) ::kill(group_, sig);
}

TerminalRun::End TerminalRun::Wait(std::chrono::milliseconds limit) {
  End end;
  static const std::regex kReport("## exit (\\d+) terminal (same|changed)");
  std::smatch m;
  if (!pty_.ReadUntil([&](const std::string& out) { return std::regex_search(out, m, kReport); }, limit)) return end;
  const std::string& out = pty_.Output();
  std::regex_search(out, m, kReport);
  end.status = std::stoi(m[1].str());
  end.terminalRestored = m[2].str() == "same";
  // A child that the interrupt reached may end a moment after the program;
  // one that is still there after this is left running.
  if (!Eventually([&] { return ProcessesInGroup(group_).empty(); }, 3s)) end.leftRunning = ProcessesInGroup(group_);
  pty_.Send("\n");
  pty_.Wait(5s);
  return end;
}

namespace {

struct ProcStat {
  std::string command;
  char state = 0;
  pid_t pgrp = 0;
};

std::optional<ProcStat> procStat(const fs::path& dir) {
  std::ifstream in(dir / "stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat s;
  s.command = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  pid_t ppid = 0;
  rest >> s.state >> ppid >> s.pgrp;
  return s;
}

bool live(const ProcStat& s) { return s.state != 'Z' && s.state != 'X'; }

}  // namespace

bool Running(pid_t pid) {
  auto s = procStat(fs::path("/proc") / std::to_string(pid));
  return s && live(*s);
}

std::vector<std::string> ProcessesInGroup(pid_t group) {
  std::vector<std::string> out;
  if (group <= 0) return out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto s = procStat(e.path());
    if (s && s->pgrp == group && live(*s)) out.push_back(name + " " + s->command);
  }
  return out;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace zelctl::test
