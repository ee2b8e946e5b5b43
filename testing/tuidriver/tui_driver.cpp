// Runs one widget on this process's terminal as a command would (drawing
// on standard error, reading standard input) and then prints a report on
// standard output, for the tests that drive the widgets through a
// pseudo-terminal or tmux. Not part of zelctl.
//
//   tui_driver [flags] prompt|decision|selector|step|checks|twice|table [options...]
//
// table shows the accounts of the JSON file named after it, or with
// --generate N that many made-up accounts whose names sort the other way
// round ("account-00000" is the last one given).
//
// Report lines start with "## ": the result or answer, the error, whether
// the terminal settings came back, whether threads were left behind, and
// how long a cancellation took.
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/preflight/preflight.hpp"
#include "internal/tui/decisionprompt/decisionprompt.hpp"
#include "internal/tui/prompt/prompt.hpp"
#include "internal/tui/selector/selector.hpp"
#include "internal/tui/step/step.hpp"
#include "internal/tui/tables/serviceaccounts/table.hpp"
#include "platform/fs/fs.hpp"
#include "platform/jsonfields/fields.hpp"
#include "platform/shutdown/shutdown.hpp"
#include "platform/term/spinner.hpp"
#include "platform/text/text.hpp"
#include "testing/pty/pty.hpp"

namespace {

using namespace zelctl;
namespace errors = platform::errors;
using Clock = std::chrono::steady_clock;

// The defaults are what a run gets when a flag is absent. For cancelAfterMs and generate a
// negative number means not given, so 0 still counts: --cancel-after-ms 0 cancels at once and
// --generate 0 shows an empty table.
struct Flags {
  std::string widget;
  std::vector<std::string> rest;
  std::string message = "Question?";
  std::string placeholder;
  bool focus = true;
  int cancelAfterMs = -1;
  int actionMs = 0;
  // Optional, so that --fail with an empty text still makes the action fail.
  std::optional<std::string> fail;
  std::vector<std::string> frames = platform::term::kDotFrames;
  int fpsMs = 100;
  bool skip = false;
  std::string checks;
  bool waitAction = false;
  std::string resultFile;
  int pageSize = 20;
  int generate = -1;
  bool help = false;
};

// Splits at commas. An empty string gives no items and a trailing comma adds none, but an empty
// item in the middle stays: "a,,b" gives three items, "a," gives one.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(item);
  return out;
}

// Gives nothing for an unknown "--" flag or when no widget was named, and main then prints the
// usage.
std::optional<Flags> parse(int argc, char** argv) {
  Flags f;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i past the value, so that the loop does not read it as the next flag. A flag that ends
    // the command line gets an empty string.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    // From the widget's name on, every argument belongs to the widget, even one that starts with
    // "--". So "--page-size 5 table a.json" sets the page size, while "table a.json --page-size 5"
    // leaves it at 20.
    if (!f.widget.empty()) {
      f.rest.push_back(a);
    } else if (a == "--message") {
      f.message = value();
    } else if (a == "--placeholder") {
      f.placeholder = value();
    } else if (a == "--no-focus") {
      f.focus = false;
    } else if (a == "--cancel-after-ms") {
      f.cancelAfterMs = std::stoi(value());
    } else if (a == "--action-ms") {
      f.actionMs = std::stoi(value());
    } else if (a == "--fail") {
      f.fail = value();
    } else if (a == "--frames") {
      f.frames = split(value());
    } else if (a == "--fps-ms") {
      f.fpsMs = std::stoi(value());
    } else if (a == "--skip") {
      f.skip = true;
    } else if (a == "--checks") {
      f.checks = value();
    } else if (a == "--wait-action") {
      f.waitAction = true;
    } else if (a == "--result") {
      f.resultFile = value();
    } else if (a == "--page-size") {
      f.pageSize = std::stoi(value());
    } else if (a == "--generate") {
      f.generate = std::stoi(value());
    } else if (a == "--help" || a == "-h") {
      // Returns before the check for a widget, so --help needs none.
      f.help = true;
      return f;
    } else if (a.starts_with("--")) {
      return std::nullopt;
    } else {
      f.widget = a;
    }
  }
  if (f.widget.empty()) return std::nullopt;
  return f;
}

// Cancels the context after a delay, and remembers when.
class Canceller {
 public:
  // A negative delay starts no thread; Stop then has nothing to join and At stays empty.
  Canceller(platform::context::CancelFunc cancel, int afterMs) {
    if (afterMs < 0) return;
    thread_ = std::thread([this, cancel = std::move(cancel), afterMs] {
      std::unique_lock lock(mu_);
      // wait_for returns what the predicate says: true when Stop came first, and then nothing is
      // cancelled; false when the delay ran out.
      if (cv_.wait_for(lock, std::chrono::milliseconds(afterMs), [this] { return stop_; })) return;
      // Taken before cancel(), so that the measured time includes the cancellation itself.
      at_ = Clock::now();
      cancel();
    });
  }
  ~Canceller() { Stop(); }
  // Once this returns, the thread is gone and no cancellation can begin. run calls it and the
  // destructor calls it again, when joinable() is already false.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Reads at_ without the lock, so it is for use after Stop, when the thread that writes it has
  // been joined.
  std::optional<Clock::time_point> At() const { return at_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::optional<Clock::time_point> at_;
  std::thread thread_;
};

std::string errorText(const std::optional<errors::Error>& err) {
  return err ? platform::text::Quote(err->Text()) : "none";
}

// Work done by a step's action or a check: it sleeps, then writes into
// memory of its own and marks that it has finished.
struct Work {
  int ms = 0;
  // Shared by every copy of this Work, so that run sees through its own copy that the one inside
  // an action or a check has finished.
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  void operator()() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::vector<std::string> scratch(16, std::string(64, 'x'));
    scratch.back() += "done";
    // Stored last, so true means that the sleep and the writes are over. The thread may still be
    // on its way out, which is why run counts threads as well.
    finished->store(true);
  }
};

namespace sa = tui::tables::serviceaccounts;

// count accounts (up to 65,536) named "account-NNNNN", given from the
// highest number down, each with an identifier and an owner made from its
// number.
std::vector<sa::ServiceAccount> generated(int count) {
  std::vector<sa::ServiceAccount> list;
  list.reserve(static_cast<std::size_t>(count));
  const auto expires = platform::jsonfields::Time::Parse("2027-03-04T05:06:07Z");
  const auto updated = platform::jsonfields::Time::Parse("2026-01-02T03:04:05+02:00");
  for (int i = count - 1; i >= 0; --i) {
    platform::crypto::UUID::Bytes id{}, owner{};
    id[0] = 0xa0;
    // The number goes into the last two bytes, high byte first: 300 gives 01 2c. Owners repeat
    // after seven accounts, and each account whose number divides by three is disabled, so 300 is
    // disabled and has owner 6.
    id[14] = static_cast<std::uint8_t>(i >> 8);
    id[15] = static_cast<std::uint8_t>(i);
    owner[0] = 0x0e;
    owner[15] = static_cast<std::uint8_t>(i % 7);
    char name[32];
    // The padding to five digits makes the order of the names the order of the numbers.
    std::snprintf(name, sizeof name, "account-%05d", i);
    sa::ServiceAccount a;
    a.Id = platform::crypto::UUID(id);
    a.Name = name;
    a.Owner = platform::crypto::UUID(owner);
    a.Enabled = i % 3 != 0;
    a.Scopes = std::vector<std::string>{"kubernetes-discovery", "certificate-issuance"};
    a.CredentialLifetime = 365;
    a.AuthenticationType = "rsaKey";
    if (expires) a.CredentialsExpiringOn = *expires;
    if (updated) a.UpdatedOn = *updated;
    list.push_back(std::move(a));
  }
  return list;
}

// --generate wins over a file. A missing file name, a file that cannot be read and JSON that does
// not parse all come back as errors, which run prints before it gives up.
errors::Result<std::vector<sa::ServiceAccount>> accounts(const Flags& f) {
  if (f.generate >= 0) return generated(f.generate);
  if (f.rest.empty()) return errors::Unexpected("table needs a JSON file of accounts or --generate N");
  auto text = platform::fs::ReadFile(f.rest[0]);
  if (!text) return errors::Unexpected(text.error());
  return platform::jsonfields::Unmarshal<std::vector<sa::ServiceAccount>>(*text);
}

// Runs the widget, then measures what it left behind. A widget that fails or is cancelled still
// gives status 0, with its error in the report; status 2 is for an unknown widget or accounts that
// could not be loaded.
int run(const Flags& f, std::vector<std::string>& report) {
  const platform::context::Context processCtx = platform::shutdown::Start().value();
  auto [ctx, cancel] = platform::context::WithCancel(processCtx);

  // Stays empty when standard input is not a terminal, and the report then says so.
  std::optional<termios> before;
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) == 0) before = t;
  // Counted after the shutdown handling has started and before the canceller's thread exists, so
  // that the baseline leaves the latter out.
  const int threadsBefore = zelctl::testutil::ThreadCount();
  Work work{f.actionMs};
  std::optional<errors::Error> err;

  // The delay runs from here, so for a table it includes loading the accounts.
  Canceller canceller(cancel, f.cancelAfterMs);
  if (f.widget == "prompt" || f.widget == "twice") {
    auto r = tui::prompt::New(ctx, {f.placeholder, f.focus, f.message}, std::cerr, std::cin);
    report.push_back("result: " + platform::text::Quote(r ? *r : ""));
    if (!r) err = r.error();
    // The second prompt runs only when the first gave a result, on the same streams and under the
    // same context.
    if (r && f.widget == "twice") {
      auto second = tui::prompt::New(ctx, {f.placeholder, f.focus, "Second?"}, std::cerr, std::cin);
      report.push_back("second: " + platform::text::Quote(second ? *second : ""));
      if (!second) err = second.error();
    }
  } else if (f.widget == "decision") {
    auto r = tui::decisionprompt::New(ctx, {f.focus, f.message}, std::cerr, std::cin);
    report.push_back("answer: " + std::to_string(r.Answer));
    err = r.Err;
  } else if (f.widget == "selector") {
    tui::selector::Props props{f.rest};
    auto r = tui::selector::New(ctx, props, std::cerr, std::cin);
    report.push_back("result: " + platform::text::Quote(r ? *r : ""));
    // Reports the options in the order they have in props after New has returned.
    report.push_back("sorted: " + platform::text::Join(props.Options, ","));
    if (!r) err = r.error();
  } else if (f.widget == "step") {
    auto action = std::make_shared<tui::step::Action>();
    // Captures copies, since after a cancellation the action can still be running when this branch
    // is done.
    action->Func = [work, fail = f.fail]() -> errors::Result<void> {
      work();
      if (fail) return errors::Unexpected(*fail);
      return {};
    };
    action->IsCompleteFunc = [skip = f.skip] { return skip; };
    auto r = tui::step::New(ctx, action, std::cerr,
                            {f.rest.empty() ? "Installing" : f.rest[0], "205", f.frames,
                             std::chrono::milliseconds(f.fpsMs)});
    if (!r) err = r.error();
    // Reported at once, so "not run" also covers an action that is still at work. With
    // --wait-action the line comes at the end instead.
    if (!f.waitAction) report.push_back(std::string("action: ") + (work.finished->load() ? "ran" : "not run"));
  } else if (f.widget == "checks") {
    // Held by shared pointers that each check copies, so that the list and its mutex live as long
    // as any check that uses them.
    auto ran = std::make_shared<std::vector<int>>();
    auto mu = std::make_shared<std::mutex>();
    std::vector<std::shared_ptr<preflight::Check>> checks;
    int n = 0;
    for (const std::string& spec : split(f.checks)) {
      const int index = ++n;
      // A null check takes up a number too: with "absent,ok" the second one is named "Check 2".
      // Words other than "absent" and "fail" make a check that passes.
      if (spec == "absent") {
        checks.push_back(nullptr);
        continue;
      }
      checks.push_back(preflight::New(
          index == 1 ? "Verifying the API key" : "Check " + std::to_string(index),
          [spec, index, ran, mu, work](preflight::Check&) -> errors::Result<void> {
            // Done before the lock is taken, so that checks running side by side do not wait for
            // each other's sleep.
            work();
            {
              std::lock_guard lock(*mu);
              // Noted before the outcome is decided, so "ran" lists failed checks too, in the
              // order they finished.
              ran->push_back(index);
            }
            if (spec == "fail") return errors::Unexpected("could not verify the validity of the given api key, please try again");
            return {};
          }));
    }
    auto r = preflight::RunChecksWithSpinner(ctx, std::cerr, checks,
                                             {"ignored", "205", f.frames, std::chrono::milliseconds(f.fpsMs)});
    if (!r) err = r.error();
    std::lock_guard lock(*mu);
    std::string list;
    for (int i : *ran) list += (list.empty() ? "" : ",") + std::to_string(i);
    report.push_back("ran: " + list);
  } else if (f.widget == "table") {
    auto list = accounts(f);
    if (!list) {
      std::cerr << list.error().Text() << "\n";
      return 2;
    }
    // Counted before the list is moved into the table's properties.
    report.push_back("accounts: " + std::to_string(list->size()));
    auto r = sa::RenderWithProps(ctx, {f.pageSize, true, f.focus, std::move(*list)}, std::cerr, std::cin);
    if (!r) err = r.error();
  } else {
    std::cerr << "unknown widget " << f.widget << "\n";
    return 2;
  }
  // Taken before Stop, so that joining the canceller's thread does not count as time the widget
  // needed.
  const auto returned = Clock::now();
  canceller.Stop();

  report.push_back("error: " + errorText(err));
  // Empty when the widget returned before the delay ran out, and then there is no cancel-ms line.
  if (canceller.At()) {
    const double ms = std::chrono::duration<double, std::milli>(returned - *canceller.At()).count();
    report.push_back("cancel-ms: " + std::to_string(ms));
  }
  if (before) {
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    report.push_back(std::string("termios: ") + (zelctl::testutil::SameAttributes(*before, after) ? "same" : "changed"));
  } else {
    report.push_back("termios: no terminal");
  }
  // A joined thread can still be counted by the kernel for a moment after
  // pthread_join returns, so give the count a little time to settle.
  // An action left running after a cancellation keeps its one thread.
  const int expected = threadsBefore + (f.waitAction && !work.finished->load() ? 1 : 0);
  const auto settle = Clock::now() + std::chrono::seconds(2);
  // Ends as soon as the count has come down. A thread that stays costs the full two seconds and
  // then shows as a number above 0 in the report.
  while (zelctl::testutil::ThreadCount() > expected && Clock::now() < settle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  report.push_back("threads: " + std::to_string(zelctl::testutil::ThreadCount() - threadsBefore) + " more");
  if (f.waitAction) {
    // The action runs on after a cancellation; once it is done its thread
    // must be gone too.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!work.finished->load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Shares the deadline of the wait above, so both together take ten seconds at most.
    while (zelctl::testutil::ThreadCount() > threadsBefore && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Here "not run" means that the action had not finished by the deadline.
    report.push_back(std::string("action: ") + (work.finished->load() ? "ran" : "not run"));
    report.push_back("threads-after-action: " + std::to_string(zelctl::testutil::ThreadCount() - threadsBefore) +
                     " more");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: tui_driver [flags] prompt|decision|selector|step|checks|twice|table [options...]\n"
      "flags: --message T, --placeholder T, --no-focus, --cancel-after-ms N, --action-ms N, --fail T,\n"
      "       --frames A,B, --fps-ms N, --skip, --checks LIST, --wait-action, --result FILE,\n"
      "       --page-size N, --generate N\n";
  std::optional<Flags> flags = parse(argc, argv);
  if (!flags) {
    std::cerr << kUsage;
    return 2;
  }
  if (flags->help) {
    std::cout << kUsage;
    return 0;
  }
  // Filled by run line by line and printed only after it returns, so the report never mixes with
  // what the widget draws.
  std::vector<std::string> report;
  const int status = run(*flags, report);
  std::string text;
  for (const std::string& line : report) text += "## " + line + "\n";
  // Comes last, so a reader that sees it has the whole report. It is printed for status 2 as well.
  text += "## end\n";
  std::cout << text << std::flush;
  // The same text as on standard output, written after it; the file may not be there yet when "##
  // end" shows up on the terminal.
  if (!flags->resultFile.empty()) std::ofstream(flags->resultFile) << text;
  return status;
}
