#include "testing/pty/tmux.hpp"

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process/process.hpp"

namespace zelctl::testutil {

namespace process = zelctl::platform::process;

bool TmuxSession::Available() { return process::LookPath("tmux").has_value(); }

std::string TmuxSession::tmux(const std::vector<std::string>& args) const {
  process::Command cmd;
  cmd.program = "tmux";
  cmd.args = {"-S", socket_, "-f", (dir_.path() / "tmux.conf").string()};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto out = process::Output(cmd);
  if (!out) throw std::runtime_error("tmux " + args.front() + ": " + out.error().Text());
  return *out;
}

TmuxSession::TmuxSession(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         int width, int height)
    : socket_((dir_.path() / "socket").string()) {
  // No status line takes a row.
  dir_.Write("tmux.conf", "set -g status off\n");
  std::vector<std::string> args = {"new-session", "-d", "-s", "t", "-x", std::to_string(width),
                                   "-y", std::to_string(height)};
  // The variables go through env(1) rather than new-session -e: tmux 3.3a
  // lets the client's own PATH win over an -e PATH=..., so a test could run
  // a real program where it meant its fake.
  args.push_back("env");
  for (const auto& [k, v] : env) args.push_back(k + "=" + v);
  // A shell stays behind the command, so that its last screen stays as it
  // was (a dead pane would scroll a notice in).
  args.insert(args.end(), {"/bin/sh", "-c", "\"$@\"; exec sleep 3600", "sh"});
  args.insert(args.end(), argv.begin(), argv.end());
  tmux(args);
}

namespace {

// Ends every process of the session led by leader (a pane's first process
// and whatever it started, in whichever process group) at once.
void killSession(pid_t leader) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp session ...: comm may hold blanks.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0, pgrp = 0, session = 0;
    if (rest >> state >> ppid >> pgrp >> session && session == leader) ::kill(std::stoi(name), SIGKILL);
  }
}

}  // namespace

TmuxSession::~TmuxSession() {
  // The panes' programs end first, killed: the hangup that kill-server
  // sends could find one exiting under LeakSanitizer, whose stop of its
  // threads the SIGCONT of a hangup undoes, and leave it spinning for ever.
  try {
    std::istringstream panes(tmux({"list-panes", "-a", "-F", "#{pane_pid}"}));
    for (pid_t pid = 0; panes >> pid;) killSession(pid);
  } catch (const std::exception&) {
    // The server may be gone already.
  }
  try {
    tmux({"kill-server"});
  } catch (const std::exception&) {
    // The server may be gone already.
  }
}

void TmuxSession::Keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", "t"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

void TmuxSession::Type(std::string_view text) const { tmux({"send-keys", "-t", "t", "-l", std::string(text)}); }

void TmuxSession::Resize(int width, int height) const {
  tmux({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::string TmuxSession::Screen() const { return tmux({"capture-pane", "-p", "-t", "t"}); }

std::string TmuxSession::Display(std::string_view format) const {
  std::string out = tmux({"display-message", "-p", "-t", "t", std::string(format)});
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

pid_t TmuxSession::ForegroundGroup() const {
  // Field 8 of /proc/PID/stat (tpgid) of any process on the terminal.
  std::ifstream in("/proc/" + Display("#{pane_pid}") + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t ppid = 0, pgrp = 0, session = 0, tpgid = -1;
  int ttyNr = 0;
  rest >> state >> ppid >> pgrp >> session >> ttyNr >> tpgid;
  return tpgid;
}

bool TmuxSession::WaitForScreen(const std::function<bool(const std::string&)>& pred,
                                std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred(Screen())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace zelctl::testutil
