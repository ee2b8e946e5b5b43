#include "platform/fs/critical_section.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace zelctl::platform::fs {
namespace {

using namespace std::chrono_literals;

// The waits below take the lock for the rest of the process, so each case
// runs in a child of its own.

TEST(CriticalSectionTest, TheEndWaitsForAnOpenSection) {
  EXPECT_EXIT(
      {
        std::atomic<int> step{0};
        std::thread worker([&] {
          CriticalSection section;
          step = 1;
          while (step.load() != 2) std::this_thread::yield();
          std::this_thread::sleep_for(50ms);
          step = 3;
        });
        while (step.load() != 1) std::this_thread::yield();
        step = 2;
        WaitForCriticalSections();
        _exit(step.load() == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CriticalSectionTest, NoSectionOpensOnceTheEndHasBegun) {
  EXPECT_EXIT(
      {
        WaitForCriticalSections();
        std::atomic<bool> entered{false};
        std::thread([&] {
          CriticalSection section;
          entered = true;
        }).detach();
        std::this_thread::sleep_for(100ms);
        _exit(entered.load() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CriticalSectionTest, SectionsDoNotWaitForEachOther) {
  CriticalSection first;
  std::atomic<bool> second{false};
  std::thread([&] {
    CriticalSection section;
    second = true;
  }).join();
  EXPECT_TRUE(second.load());
}

}  // namespace
}  // namespace zelctl::platform::fs
