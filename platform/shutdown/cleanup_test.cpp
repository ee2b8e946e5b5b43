/*
 * Checks, each in a child process, which Cleanups a run reaches and in what order, and that
 * destroying an owner blocks while its function runs. The child reports through its exit status.
 */
#include "platform/shutdown/cleanup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace zelctl::platform::shutdown {
namespace {

// RunCleanups is once per process: each case runs it in a child of its own.
using CleanupDeathTest = ::testing::Test;

// "gone" is destroyed before the first run and "late" is made after it, so only "21" is written,
// and the second run finds nothing left.
TEST(CleanupDeathTest, RunsTheLiveOnesNewestFirstAndOnlyOnce) {
  EXPECT_EXIT(
      {
        std::string order;
        Cleanup first([&order] { order += "1"; });
        { Cleanup gone([&order] { order += "x"; }); }
        Cleanup second([&order] { order += "2"; });
        RunCleanups();
        RunCleanups();
        Cleanup late([&order] { order += "L"; });
        RunCleanups();
        std::_Exit(order == "21" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CleanupDeathTest, AnOwnerGoingAwayWaitsForItsRunUnderWay) {
  EXPECT_EXIT(
      {
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        auto owner = std::make_unique<Cleanup>([&] {
          started = true;
          // Leaves time for an owner that did not wait to be gone while finished is still false.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          finished = true;
        });
        std::thread runner(RunCleanups);
        while (!started) std::this_thread::yield();
        owner.reset();
        const bool waited = finished;
        runner.join();
        std::_Exit(waited ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelctl::platform::shutdown
