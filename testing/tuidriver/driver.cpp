/*
 * Starts the driver program on a pseudo-terminal, in tmux or on plain pipes, and interprets the
 * text it shows. The start functions build an argument list and hand the caller a live session,
 * while RunDriverPiped returns the collected output and status. The string helpers work on
 * captured text alone: DriverReport yields entries once ReportDone holds, and AtShellPrompt
 * matches the prompt that StartShellInTmux sets.
 */
#include "testing/tuidriver/driver.hpp"

#include "platform/process/process.hpp"

namespace zelctl::testutil {

std::string DriverPath() { return TUI_DRIVER_PATH; }

std::unique_ptr<PtyProcess> StartDriver(const std::vector<std::string>& args,
                                        std::map<std::string, std::string> env) {
  // emplace keeps a TERM that the caller already put in env.
  env.emplace("TERM", "xterm-256color");
  std::vector<std::string> argv = {DriverPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envList;
  for (const auto& [k, v] : env) envList.push_back(k + "=" + v);
  return std::make_unique<PtyProcess>(argv, envList);
}

std::unique_ptr<PtyProcess> StartDriverWithoutCore(const std::vector<std::string>& args) {
  // The core limit set by the shell survives exec, and exec keeps the pid, so signals and the exit
  // status concern the driver itself. The extra "sh" fills $0, so that "$@" starts at the driver's
  // path.
  std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -c 0 && exec \"$@\"", "sh", DriverPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<PtyProcess>(argv, std::vector<std::string>{"TERM=xterm-256color"});
}

// Looks for off after the last on: on, off, on gives false, and output without any on gives true.
bool LeftOff(const std::string& output, std::string_view on, std::string_view off) {
  const std::size_t lastOn = output.rfind(on);
  if (lastOn == std::string::npos) return true;
  return output.find(off, lastOn) != std::string::npos;
}

std::unique_ptr<TmuxSession> StartDriverInTmux(const std::vector<std::string>& args, int width, int height) {
  std::vector<std::string> argv = {DriverPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<TmuxSession>(argv, std::map<std::string, std::string>{}, width, height);
}

std::unique_ptr<TmuxSession> StartShellInTmux(int width, int height, const std::string& dir) {
  // No start-up files, no history written anywhere.
  std::vector<std::string> argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
  // env changes to dir and then becomes bash, so the shell starts there without a typed cd.
  if (!dir.empty()) argv.insert(argv.begin(), {"env", "-C", dir});
  return std::make_unique<TmuxSession>(argv,
                                       std::map<std::string, std::string>{{"PS1", "$ "}, {"HISTFILE", ""}, {"D", DriverPath()}},
                                       width, height);
}

bool AtShellPrompt(const std::string& screen) {
  // The captured screen has lost trailing blanks, so the prompt "$ " reads "$". Empty rows below
  // it are dropped first: "a\n$\n\n" leaves "$" as the last row.
  std::string_view s = screen;
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  const std::size_t nl = s.rfind('\n');
  return s.substr(nl == std::string_view::npos ? 0 : nl + 1) == "$";
}

std::string Below(const std::string& screen, std::string_view row) {
  // Newlines on both sides make row match a whole line, and the one put before screen lets the
  // first row match too. With screen "a\nb\nc\n" and row "b" the result is "c\n"; of several
  // matches the lowest counts.
  const std::string line = "\n" + std::string(row) + "\n";
  const std::string padded = "\n" + screen;
  const std::size_t at = padded.rfind(line);
  if (at == std::string::npos) return "";
  return padded.substr(at + line.size());
}

PipedRun RunDriverPiped(const std::vector<std::string>& args, std::optional<std::string> stdinData) {
  namespace process = zelctl::platform::process;
  PipedRun run;
  process::Command cmd;
  cmd.program = DriverPath();
  cmd.args = args;
  cmd.inherit_env = false;
  cmd.env = {{"TERM", "xterm-256color"}};
  cmd.stdin_data = std::move(stdinData);
  cmd.stdout_writer = [&run](std::string_view s) { run.out.append(s); };
  cmd.stderr_writer = [&run](std::string_view s) { run.err.append(s); };
  auto r = process::Run(cmd);
  if (r) {
    run.status = 0;
  } else if (const auto* st = r.error().As<process::ExitStatus>()) {
    // An error that carries no exit status leaves run.status at its initial value.
    run.status = st->code;
  }
  return run;
}

bool ReportDone(const std::string& output) { return output.find("## end") != std::string::npos; }

std::map<std::string, std::string> DriverReport(const std::string& output) {
  std::map<std::string, std::string> report;
  // An unfinished report gives an empty map, so a partial one is not taken for complete.
  if (!ReportDone(output)) return report;
  std::size_t at = 0;
  while ((at = output.find("## ", at)) != std::string::npos) {
    const std::size_t end = output.find_first_of("\r\n", at);
    // Skips the three characters of "## " and stops before the line end, so "## size: 80x24\r\n"
    // gives "size" the value "80x24". A line without ": ", such as "## end", adds nothing, and a
    // repeated key keeps its last value.
    const std::string line = output.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) report[line.substr(0, colon)] = line.substr(colon + 2);
    // Resuming at the line end keeps a "## " inside a value from starting another entry.
    at = end == std::string::npos ? output.size() : end;
  }
  return report;
}

}  // namespace zelctl::testutil
