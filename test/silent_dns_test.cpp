// A name server that never answers (testing/silentdns: a private network
// and mount namespace, so root only; skipped elsewhere). The system resolver
// gives up only after 10 s there: help output still ends within the
// newer-version notice's 3 s, and Ctrl+C during a request ends zelctl at
// once. The bounds on time below only tell that from waiting for the
// lookup; bench/help-notice and bench/http-cancel measure how soon they end.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/harness.hpp"

namespace zelctl::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

struct Timed {
  Outcome outcome;
  Clock::duration took;
};

// Runs args as a command under silent-dns, in a clean environment without
// proxies. Status 125: no namespace could be made.
Timed inSilentDNS(std::vector<std::string> args) {
  platform::process::Command cmd;
  cmd.program = ZEL_SILENT_DNS_SCRIPT;
  cmd.args = std::move(args);
  cmd.inherit_env = false;
  cmd.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"TERM", "dumb"}};
  auto start = Clock::now();
  Outcome outcome = RunCommand(cmd);
  return {outcome, Clock::now() - start};
}

TEST(SilentNameServerTest, HelpEndsWithinTheNoticesLimit) {
  Timed r = inSilentDNS({"env", "ZELCTL_TEST_DOWNLOAD_URL=http://downloads.zelkor-silent.example",
                         ZELCTL_TESTSITE_BINARY, "--help"});
  if (r.outcome.status == 125) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(r.outcome.status, 0) << r.outcome.err;
  EXPECT_THAT(r.outcome.out, HasSubstr("Usage:"));
  EXPECT_EQ(r.outcome.err, "");
  // 3 s for the question and a little for making the namespace; waiting
  // for the lookup would take 10 s.
  EXPECT_LT(r.took, 8s);
}

TEST(SilentNameServerTest, InterruptEndsARequestAtOnce) {
  Timed r = inSilentDNS({"timeout", "--preserve-status", "--signal=INT", "0.5", ZELCTL_BINARY, "iam", "sa", "list",
                         "--no-prompts", "--api-url", "http://api.zelkor-silent.example/", "--api-key",
                         "fake0000-0000-0000-0000-000000000000"});
  if (r.outcome.status == 125) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(r.outcome.status, 1) << r.outcome.err;
  EXPECT_THAT(r.outcome.err, HasSubstr("\"http://api.zelkor-silent.example/v1/useraccounts\": context canceled"));
  // Interrupted after 0.5 s; the lookup alone would hold it for 10 s.
  EXPECT_LT(r.took, 8s) << r.outcome.err;
}

}  // namespace
}  // namespace zelctl::test
