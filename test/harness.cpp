/*
 * Runs a child process, gathers its two output streams and turns the way it ended into one status.
 * RunZelctl builds the command from an Invocation and hands it to RunCommand; a stop source links
 * the optional watchdog thread to that run. A time-out or a negative status becomes an exception,
 * so callers of RunZelctl see only runs that ended with an exit status.
 */
#include "test/harness.hpp"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zelctl::test {

Outcome RunCommand(platform::process::Command cmd, std::stop_token stop) {
  namespace process = platform::process;
  Outcome outcome;
  cmd.stdout_writer = [&](std::string_view s) { outcome.out.append(s); };
  cmd.stderr_writer = [&](std::string_view s) { outcome.err.append(s); };
  auto result = process::Run(cmd, stop);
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
  if (!inv.through.empty()) {
    // Inserting at the front twice puts the wrapper's own words before the binary: through
    // {"setsid", "-w"} runs setsid with -w, the zelctl path, then the arguments.
    cmd.args.insert(cmd.args.begin(), cmd.program);
    cmd.args.insert(cmd.args.begin(), inv.through.begin() + 1, inv.through.end());
    cmd.program = inv.through.front();
  }
  cmd.inherit_env = false;
  for (const char* name : {"PATH", "HOME", "TMPDIR"}) {
    if (const char* v = std::getenv(name)) cmd.env[name] = v;
  }
  // Help output asks the download site for a newer release. Requests to
  // anywhere but this machine go to a proxy address where nothing listens,
  // so they fail at once and a test never reaches the network.
  cmd.env["http_proxy"] = cmd.env["https_proxy"] = "http://127.0.0.1:9";
  cmd.env["no_proxy"] = "127.0.0.1,localhost";
  // Applied last, so a test can replace the values set above, PATH included.
  for (const auto& [k, v] : inv.env) cmd.env[k] = v;
  cmd.dir = dir;
  cmd.stdin_data = inv.stdin_data;
  std::stop_source kill;
  std::jthread watchdog;  // after kill: it is gone before kill is
  if (inv.kill_after.count() > 0) {
    watchdog = std::jthread([&kill, after = inv.kill_after](std::stop_token done) {
      std::mutex lock;
      std::unique_lock<std::mutex> guard(lock);
      std::condition_variable_any wake;
      // The predicate stays false, so the wait returns false both on time-out and when the
      // jthread's destructor asks it to stop. The second condition tells the two apart.
      if (!wake.wait_for(guard, done, after, [] { return false; }) && !done.stop_requested()) kill.request_stop();
    });
  }
  Outcome outcome = RunCommand(std::move(cmd), kill.get_token());
  if (kill.stop_requested()) {
    throw std::runtime_error("zelctl did not end within " + std::to_string(inv.kill_after.count()) + " s");
  }
  if (outcome.status < 0) throw std::runtime_error("running zelctl: " + outcome.err);
  return outcome;
}

std::map<std::string, std::string> FakeHelmEnvironment(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "tmp");
  std::filesystem::create_directories(dir / "state");
  return {{"PATH", std::string(FAKE_HELM_DIR) + ":" + std::getenv("PATH")},
          {"TMPDIR", (dir / "tmp").string()},
          {"FAKE_HELM_STATE", (dir / "state").string()},
          {"FAKE_HELM_LOG", (dir / "calls.jsonl").string()}};
}

}  // namespace zelctl::test
