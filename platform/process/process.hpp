#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::platform::process {

// Receives a chunk of a child's output as it arrives.
using Writer = std::function<void(std::string_view)>;

// One program run. The program is found on PATH unless it holds a "/".
struct Command {
  std::string program;
  std::vector<std::string> args;  // after the program name
  // Set on top of the inherited environment (or of an empty one when
  // inherit_env is false). A PATH given here is also the one searched.
  std::map<std::string, std::string> env;
  bool inherit_env = true;
  // The child's working directory; empty keeps the parent's.
  std::string dir;
  // Without stdin_data the child reads from /dev/null.
  std::optional<std::string> stdin_data;
  // A missing writer sends that stream to /dev/null.
  Writer stdout_writer;
  Writer stderr_writer;
};

// The detail carried by a failed run's error: how the child ended.
struct ExitStatus {
  int code = -1;    // the exit status when the child exited, else -1
  int signal = 0;   // the signal that ended the child, else 0
  bool core_dumped = false;
};

// Recognised with Is through the "exec: ..." wrapping.
extern const errors::Error ErrNotFound;  // "executable file not found in $PATH"

// Finds program as the child would be started: a name with a "/" is taken
// as it is, any other is searched in the PATH given (or the process's own).
errors::Result<std::string> LookPath(std::string_view program,
                                     std::optional<std::string_view> path_env = std::nullopt);

// Runs the command to its end. The child starts with the signals as this
// process started with them (shutdown::SetChildSignals): none blocked,
// those ignored at start still ignored, every other at its default. It is
// killed with SIGKILL once stop is requested. The end of the process waits
// for it (a shutdown::Section while it runs), and says so on standard error
// when no stop can kill it, so that no child outlives the program; once the
// end has begun no child starts (shutdown::ErrEnding). Input the child
// leaves unread is dropped; that a write to it does not end this process
// relies on SIGPIPE being ignored, as shutdown::Start leaves it.
// Failures read like Go's: "exit status 2", "signal: interrupt",
// "signal: killed", `exec: "helm": executable file not found in $PATH`.
// The exit and signal failures carry an ExitStatus detail.
errors::Result<void> Run(const Command& cmd, std::stop_token stop = {});

// Runs the command and returns what it wrote to standard output.
errors::Result<std::string> Output(Command cmd, std::stop_token stop = {});

// The same, killed when ctx is cancelled.
inline errors::Result<void> Run(const Command& cmd, const context::Context& ctx) { return Run(cmd, ctx.Done()); }
inline errors::Result<std::string> Output(Command cmd, const context::Context& ctx) {
  return Output(std::move(cmd), ctx.Done());
}

// The text Go gives a signal ("interrupt", "killed", "terminated", ...).
std::string SignalText(int signal);

}  // namespace zelctl::platform::process
