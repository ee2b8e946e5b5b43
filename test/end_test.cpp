// How zelctl ends at the edges of its signals: as the first process of a
// PID namespace (a container's entrypoint), started with SIGCHLD ignored,
// and where no thread can be made.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/harness.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// zelctl with the fake helm first on PATH and a TMPDIR of its own.
class EndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = FakeHelmEnvironment(dir_.path());
  }

  bool tmpIsEmpty() const { return fs::is_empty(dir_.path() / "tmp"); }

  TempDir dir_;
  std::map<std::string, std::string> env_;
};

// The pid, in this namespace, of the process that is the first one of a
// PID namespace of its own and whose environment holds marker; 0 if none.
pid_t firstOfANamespaceWith(const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool first = false;
    while (std::getline(status, line)) {
      if (line.rfind("NSpid:", 0) == 0) first = line.size() > 2 && line.substr(line.size() - 2) == "\t1";
    }
    if (!first) continue;
    std::ifstream environ(entry.path() / "environ");
    const std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (env.find(marker) != std::string::npos) return std::stoi(name);
  }
  return 0;
}

// The kernel drops a signal at its default action that the first process
// of a PID namespace sends itself, so the one zelctl raises again after its
// clean-ups: it must still end, with status 128 + the signal, once the helm
// run under way (which the end waits for) is done, rather than go on.
TEST_F(EndTest, AsAContainersEntrypointADeadlySignalEndsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root";
  Invocation inv{{"c", "k", "apply", "--cert-manager"}, env_, dir_.path().string(), {}};
  inv.env["FAKE_HELM_DELAY_MS"] = "3000";
  inv.env["FAKE_HELM_STARTED"] = (dir_.path() / "started").string();
  inv.through = {"unshare", "--pid", "--fork", "--mount-proc", "env", "--default-signal"};
  inv.kill_after = std::chrono::seconds(60);
  Outcome o;
  const auto start = std::chrono::steady_clock::now();
  std::thread run([&] { o = RunZelctl(inv); });
  pid_t zelctl = 0;
  for (int i = 0; i < 1000 && (zelctl == 0 || !fs::exists(dir_.path() / "started")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (zelctl == 0) zelctl = firstOfANamespaceWith("TMPDIR=" + (dir_.path() / "tmp").string());
  }
  EXPECT_GT(zelctl, 0);
  EXPECT_TRUE(fs::exists(dir_.path() / "started")) << "helm never ran";
  if (zelctl > 0) ::kill(zelctl, SIGUSR1);
  run.join();
  EXPECT_EQ(o.status, 128 + SIGUSR1) << o.err;
  // A guard against a hang only: helm's delay is 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(tmpIsEmpty()) << "a temporary document stayed";
}

// Started with SIGCHLD ignored, as a daemon may start it: every helm run
// is still waited for, and helm starts with SIGCHLD at its default.
TEST_F(EndTest, StartedWithChildEndsIgnoredHelmRunsAreWaitedFor) {
  Invocation generate{{"c", "k", "m", "generate", "--cert-manager"}, env_, dir_.path().string(), {}};
  Outcome manifest = RunZelctl(generate);
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  dir_.Write("manifest.yaml", manifest.out);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"c", "k", "apply", "--cert-manager"}, {"c", "k", "m", "tool", "sync", "--file", "manifest.yaml"}}) {
    SCOPED_TRACE(args[2]);
    Invocation inv{args, env_, dir_.path().string(), {}};
    inv.through = {"env", "--default-signal", "--ignore-signal=CHLD"};
    Outcome o = RunZelctl(inv);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.err, Not(HasSubstr("no child processes")));
    EXPECT_TRUE(tmpIsEmpty());
  }
  std::ifstream log(dir_.path() / "calls.jsonl");
  int calls = 0;
  for (std::string line; std::getline(log, line); ++calls) {
    const auto at = line.find("\"sigign\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    const std::uint64_t ignored = std::stoull(line.substr(at + 10), nullptr, 16);
    EXPECT_EQ(ignored & (std::uint64_t{1} << (SIGCHLD - 1)), 0u) << line;
  }
  EXPECT_GT(calls, 0);
}

// With the limit of processes used up, no signal thread can be made: even
// `version` fails, with one error line and status 1. Root is exempt from
// the limit: zelctl runs as nobody.
TEST_F(EndTest, WithoutAThreadToTakeTheSignalsItFailsWithOneLine) {
  Invocation inv{{"version"}, {}, {}, {}};
  // Under the sanitizers the leak check at exit needs a thread of its own,
  // which it cannot have here either.
  inv.env["ASAN_OPTIONS"] = "detect_leaks=0";
  if (::geteuid() == 0) inv.through = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  inv.through.insert(inv.through.end(), {"/usr/bin/prlimit", "--nproc=0", "--"});
  Outcome o = RunZelctl(inv);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, MatchesRegex("[^\n]*ERR[^\n]* cannot start a thread: resource temporarily unavailable\n"));
}

}  // namespace
}  // namespace zelctl::test
