/*
 * Tests both runners with small recording checks, and then the spinner runner once more on a
 * terminal through a driver program. Passing and Failing build checks that write their names into
 * a shared Ran, so the recorded list shows the order and where a run stopped. Spinner output goes
 * to a string stream and is compared after Plain has removed the styling. The cancellation test
 * depends on thread counts, as its checks go on after the runner has returned.
 */
#include "internal/preflight/preflight.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/term/spinner.hpp"
#include "testing/pty/pty.hpp"
#include "testing/tuidriver/driver.hpp"

namespace zelctl::preflight {
namespace {

namespace errors = platform::errors;
using namespace std::chrono_literals;

// The name given here must never appear in the output, since the runner puts its own in its place.
tui::step::Props Dots() { return {"caller's name", "205", platform::term::kDotFrames, 100ms}; }

// Records the order in which checks run.
struct Ran {
  // Guards names, because a cancelled run leaves its checks adding to the list on another thread.
  std::mutex mu;
  std::vector<std::string> names;
  void Add(const std::string& n) {
    std::lock_guard lock(mu);
    names.push_back(n);
  }
};

// The check holds ran by shared_ptr, so the record lives as long as any check that may still write
// to it. The name is read from the check passed in, not from the parameter.
std::shared_ptr<Check> Passing(const std::string& name, std::shared_ptr<Ran> ran) {
  return New(name, [ran](Check& c) -> errors::Result<void> {
    ran->Add(c.Name);
    return {};
  });
}

std::shared_ptr<Check> Failing(const std::string& name, std::shared_ptr<Ran> ran, errors::Error cause) {
  return New(name, [ran, cause](Check& c) -> errors::Result<void> {
    ran->Add(c.Name);
    return errors::Unexpected(cause);
  });
}

// The text without styling (the colours depend on where the tests run).
std::string Plain(const std::string& s) {
  std::string out;
  // Skips from the escape byte to the next 'm', and the loop's own step then passes the 'm':
  // "\x1b[2mk" becomes "k". Only sequences that end in 'm' are handled this way; any other would
  // swallow text up to the next 'm'.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      while (i < s.size() && s[i] != 'm') ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Both runners run every listed check in order, skipping absent ones, and
// hand each function the listed check itself (so it reads what a holder
// filled in after listing it); a passing list ends with the check mark.
TEST(RunnersTest, EveryListedCheckRunsItselfInOrder) {
  struct Case {
    std::string name;
    // Gives both runners one shape so that the same list and expectations serve for each; the
    // plain runner ignores the stream and draws nothing.
    std::function<errors::Result<void>(const std::vector<std::shared_ptr<Check>>&, std::ostringstream&)> run;
    std::string drawn;
  };
  const std::vector<Case> cases = {
      {"plain", [](const auto& checks, std::ostringstream&) { return RunChecks(checks); }, ""},
      {"with the spinner",
       [](const auto& checks, std::ostringstream& out) {
         return RunChecksWithSpinner(platform::context::Background(), out, checks, Dots());
       },
       " \u2705    Running prerequisite checks\n"},
  };
  for (const Case& c : cases) {
    auto ran = std::make_shared<Ran>();
    std::vector<const Check*> given;
    auto record = [ran, &given](Check& self) -> errors::Result<void> {
      ran->Add(self.Name);
      std::lock_guard lock(ran->mu);
      // Keeps the address, so the test can tell the listed check itself from a copy of it.
      given.push_back(&self);
      return {};
    };
    std::vector<std::shared_ptr<Check>> checks = {New("one", record), nullptr, New("two", record),
                                                  New("three", record), nullptr};
    // Index 2 is the check built as "two", as the absent entry takes index 1. Renaming it now
    // shows that the name is read when the check runs, not when it is listed.
    checks[2]->Name = "two, named after it was listed";
    std::ostringstream out;
    ASSERT_TRUE(c.run(checks, out).has_value()) << c.name;
    EXPECT_EQ(ran->names, (std::vector<std::string>{"one", "two, named after it was listed", "three"})) << c.name;
    EXPECT_EQ(given, (std::vector<const Check*>{checks[0].get(), checks[2].get(), checks[3].get()})) << c.name;
    EXPECT_EQ(Plain(out.str()), c.drawn) << c.name;
  }
}

TEST(CheckTest, RunHandsTheCheckItselfToItsFunction) {
  const Check* seen = nullptr;
  std::string name;
  auto c = New("Verifying the API key", [&](Check& self) -> errors::Result<void> {
    seen = &self;
    name = self.Name;
    return {};
  });
  // Shared by reference: what another holder fills in, the function reads.
  std::shared_ptr<Check> other = c;
  other->Name = "filled in later";
  ASSERT_TRUE(c->Run().has_value());
  EXPECT_EQ(seen, c.get());
  EXPECT_EQ(name, "filled in later");
}

TEST(RunChecksTest, StopsAtTheFirstFailureAndReturnsItAsItIs) {
  auto ran = std::make_shared<Ran>();
  const errors::Error cause = errors::New("helm is not installed");
  auto r = RunChecks({Passing("one", ran), nullptr, Failing("two", ran, cause), Passing("three", ran)});
  ASSERT_FALSE(r.has_value());
  // The plain runner adds no text and no wrapper, so the very same error has to come back.
  EXPECT_TRUE(r.error().SameAs(cause));
  EXPECT_EQ(ran->names, (std::vector<std::string>{"one", "two"}));
}

TEST(RunChecksTest, EmptyListsPass) {
  EXPECT_TRUE(RunChecks({}).has_value());
  // A list of nothing but absent entries counts as empty and passes.
  EXPECT_TRUE(RunChecks({nullptr, nullptr}).has_value());
}

TEST(RunChecksWithSpinnerTest, AnnotatesTheFirstFailureWithTheCheckName) {
  struct Case {
    std::string name;
    std::string cause;
    std::string want;
  };
  // The last row shows that the name is quoted with escapes: its inner quotes gain backslashes and
  // the tab becomes \t.
  const std::vector<Case> cases = {
      {"Verifying the API key", "could not verify the validity of the given api key, please try again",
       "\"Verifying the API key\" prerequisite check failed: could not verify the validity of the given api key, "
       "please try again"},
      {"Verifying Kubernetes cluster connection", "connection refused",
       "\"Verifying Kubernetes cluster connection\" prerequisite check failed: connection refused"},
      {"Name with \"quotes\"\tand tab", "x", "\"Name with \\\"quotes\\\"\\tand tab\" prerequisite check failed: x"},
  };
  for (const Case& c : cases) {
    auto ran = std::make_shared<Ran>();
    const errors::Error cause = errors::New(c.cause);
    std::ostringstream out;
    auto r = RunChecksWithSpinner(platform::context::Background(), out,
                                  {Passing("first", ran), Failing(c.name, ran, cause), Passing("third", ran)}, Dots());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Text(), c.want);
    // The error matches both the check's own cause and the step's general failure, so a caller can
    // test for either.
    EXPECT_TRUE(r.error().Is(cause));
    EXPECT_TRUE(r.error().Is(tui::step::ErrStepFailed));
    EXPECT_EQ(ran->names, (std::vector<std::string>{"first", c.name}));
    // A failed step leaves the cross and the spinner frame in front of the name, where a passed
    // one shows the check mark and blanks.
    EXPECT_EQ(Plain(out.str()), " \u274c  \u28fe  Running prerequisite checks\n");
  }
}

TEST(RunChecksWithSpinnerTest, EmptyListsPassWithTheCheckMark) {
  for (const std::vector<std::shared_ptr<Check>>& checks :
       {std::vector<std::shared_ptr<Check>>{}, std::vector<std::shared_ptr<Check>>{nullptr}}) {
    std::ostringstream out;
    tui::step::Props props = Dots();
    ASSERT_TRUE(RunChecksWithSpinner(platform::context::Background(), out, checks, props).has_value());
    EXPECT_EQ(Plain(out.str()), " \u2705    Running prerequisite checks\n");
    // The runner changed only its own copy of the props.
    EXPECT_EQ(props.Name, "caller's name");
  }
}

// A cancelled run returns at once; the check in progress runs on with
// everything it needs, though the caller's list is gone (AddressSanitizer
// checks this).
TEST(RunChecksWithSpinnerTest, CancellationWhileACheckRuns) {
  // Starts from a single thread, so that the same count at the end proves the checks' thread has
  // finished.
  ASSERT_TRUE(testutil::WaitForThreadCount(1));
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ran = std::make_shared<Ran>();
  {
    auto slow = New("Verifying the cluster name", [release, ran](Check& c) -> errors::Result<void> {
      while (!release->load()) std::this_thread::sleep_for(1ms);
      ran->Add(c.Name);
      return {};
    });
    // The list, the context and the stream belong to this inner block and are gone before the
    // checks are let go.
    std::vector<std::shared_ptr<Check>> checks = {slow, Passing("after", ran)};
    auto [ctx, cancel] = platform::context::WithCancel(platform::context::Background());
    // The binding is copied by an init capture, giving the thread its own cancel function. With
    // release still false, the run can end only through this cancellation.
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(50ms);
      cancel();
    });
    std::ostringstream out;
    auto r = RunChecksWithSpinner(ctx, out, checks, Dots());
    // Joined before the assertions, since a failed ASSERT leaves the function and destroying a
    // joinable thread ends the process.
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "program was killed");
  }
  release->store(true);
  // Waits for the remaining checks to finish, so the names are complete when they are compared.
  // The second check is among them: cancelling ends the wait, not the list.
  EXPECT_TRUE(testutil::WaitForThreadCount(1));
  std::lock_guard lock(ran->mu);
  EXPECT_EQ(ran->names, (std::vector<std::string>{"Verifying the cluster name", "after"}));
}

TEST(RunChecksWithSpinnerTerminalTest, StopsAtTheFirstFailingCheck) {
  auto p = testutil::StartDriver({"--checks", "ok,fail,ok", "checks"}, {{"NO_COLOR", "1"}});
  ASSERT_TRUE(p->ReadUntil(testutil::ReportDone));
  auto report = testutil::DriverReport(p->Output());
  // The third check would pass, but it is missing from the report because the second one failed.
  EXPECT_EQ(report["ran"], "1,2");
  // The report shows the error as a quoted string, so the quotes around the check name are escaped
  // once more.
  EXPECT_EQ(report["error"],
            "\"\\\"Check 2\\\" prerequisite check failed: could not verify the validity of the given api key, please "
            "try again\"");
  EXPECT_NE(p->Output().find(" \u274c  \u28fe  Running prerequisite checks\r"), std::string::npos) << p->Output();

  // A failure in first place stops the run before the second check.
  p = testutil::StartDriver({"--checks", "fail,ok", "checks"});
  ASSERT_TRUE(p->ReadUntil(testutil::ReportDone));
  report = testutil::DriverReport(p->Output());
  EXPECT_EQ(report["ran"], "1");
  EXPECT_EQ(report["error"],
            "\"\\\"Verifying the API key\\\" prerequisite check failed: could not verify the validity of the given "
            "api key, please try again\"");
}

}  // namespace
}  // namespace zelctl::preflight
