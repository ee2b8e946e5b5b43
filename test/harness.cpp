#include "test/harness.hpp"

#include <cstdlib>
#include <fstream>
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
  for (const auto& [k, v] : inv.env) cmd.env[k] = v;
  cmd.dir = dir;
  cmd.stdin_data = inv.stdin_data;
  Outcome outcome = RunCommand(std::move(cmd));
  if (outcome.status < 0) throw std::runtime_error("running zelctl: " + outcome.err);
  return outcome;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zelctl-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& content) const {
  std::filesystem::path p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

}  // namespace zelctl::test
