#include "platform/shutdown/waits.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shutdown/shutdown.hpp"

namespace zelctl::platform::shutdown {
namespace {

// The tellers say what the end waits for as soon as an ending signal
// cancels the process context, and again on the way out before it waits
// (they say each thing once themselves). Start and the signal last for the
// rest of the process: a child of its own runs the case.
TEST(WaitsTest, TellersRunOnCancellationAndOnTheWayOut) {
  EXPECT_EXIT(
      {
        ::alarm(5);  // a hang ends the child instead of the run
        if (!Start()) std::_Exit(9);  // no signal thread
        static std::atomic<int> told{0};
        AddWaitTeller([] {
          const char line[] = "told\n";
          [[maybe_unused]] auto n = ::write(STDERR_FILENO, line, sizeof line - 1);
          ++told;
        });
        if (told.load() != 0) _exit(2);  // nothing to tell before the end
        ::kill(::getpid(), SIGTERM);
        while (told.load() == 0) std::this_thread::yield();
        Finish(7);  // ends the process: it was interrupted
        _exit(3);
      },
      ::testing::ExitedWithCode(7), "told\ntold\n");
}

}  // namespace
}  // namespace zelctl::platform::shutdown
