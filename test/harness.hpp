#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::test {

struct Invocation {
  std::vector<std::string> args;
  // Added to a small clean environment (PATH, HOME, TMPDIR, and proxy
  // variables that keep requests on this machine), so that settings of the
  // machine running the tests (ZEL_*, KUBECONFIG) never leak in.
  std::map<std::string, std::string> env;
  std::string dir;  // working directory; empty: a fresh empty one
  std::optional<std::string> stdin_data;
  // When not zero, a watchdog: zelctl is killed once this has passed, and
  // RunZelctl throws, so that a run that would hang fails its test instead.
  std::chrono::seconds kill_after{0};
  // A command line that runs zelctl, its path and arguments appended (setsid,
  // env with its signal options); empty: zelctl itself.
  std::vector<std::string> through = {};
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs cmd to its end, collecting what it writes. The status is the exit
// status, or -1 with the reason appended to err when the program could not
// run or was ended by a signal. cmd's writers are replaced. The child is
// killed when stop is requested.
Outcome RunCommand(platform::process::Command cmd, std::stop_token stop = {});

// Runs the built zelctl and waits for it.
Outcome RunZelctl(const Invocation& inv);
inline Outcome RunZelctl(std::vector<std::string> args) { return RunZelctl(Invocation{std::move(args), {}, {}, {}}); }

// The environment of a zelctl that runs the fake helm: it first on PATH,
// and under dir (made here) a TMPDIR of its own ("tmp"), the fake's release
// store ("state") and its log of calls ("calls.jsonl").
std::map<std::string, std::string> FakeHelmEnvironment(const std::filesystem::path& dir);

// A private temporary directory; see testing/tempdir.
using testutil::TempDir;

}  // namespace zelctl::test
