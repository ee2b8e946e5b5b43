#include "test/harness.hpp"

#include <cstdlib>
#include <stdexcept>

namespace zelctl::test {

Outcome RunCommand(platform::process::Command cmd) {
  namespace process = platform::process;
  Outcome outcome;
  cmd.stdout_writer = [&](std::string_view s) { outcome.out.append(s); };
  cmd.stderr_writer = [&](std::string_view s) { outcome.err.append(s); };
  auto result = process::Run(cmd);
  if (result) {
    outcome.status = 0;
  } else if (const auto* exit = result.error().As<process::ExitStatus>(); exit && exit->code >= 0) {
    outcome.status = exit->code;
  } else {
    outcome.err += result.error().Text();
  }
  return outcome;
}

Outcome RunZelctl(const Invocation& inv) {
  std::optional<TempDir> scratch;
  std::string dir = inv.dir;
  if (dir.empty()) {
    scratch.emplace();
    dir = scratch->path().string();
  }

  platform::process::Command cmd;
  cmd.program = ZELCTL_BINARY;
  cmd.args = inv.args;
  cmd.inherit_env = false;
  for (const char* name : {"PATH", "HOME", "TMPDIR"}) {
    if (const char* v = std::getenv(name)) cmd.env[name] = v;
  }
  // Help output asks the download site for a newer release. Requests to
  // anywhere but this machine go to a proxy address where nothing listens,
  // so they fail at once and a test never reaches the network.
  cmd.env["http_proxy"] = cmd.env["https_proxy"] = "http://127.0.0.1:9";
  cmd.env["no_proxy"] = "127.0.0.1,localhost";
  for (const auto& [k, v] : inv.env) cmd.env[k] = v;
  cmd.dir = dir;
  cmd.stdin_data = inv.stdin_data;
  Outcome outcome = RunCommand(std::move(cmd));
  if (outcome.status < 0) throw std::runtime_error("running zelctl: " + outcome.err);
  return outcome;
}

}  // namespace zelctl::test
