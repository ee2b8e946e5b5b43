#include "platform/fs/critical_section.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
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

// A thread inside a section may open another within it while the end
// waits for the outer one, without either waiting for the other.
TEST(CriticalSectionTest, AnInnerSectionOpensWhileTheEndWaitsForTheOuter) {
  EXPECT_EXIT(
      {
        ::alarm(5);  // a deadlock ends the child instead of the run
        std::atomic<int> step{0};
        std::thread worker([&] {
          CriticalSection outer;
          step = 1;
          while (step.load() != 2) std::this_thread::yield();
          std::this_thread::sleep_for(50ms);  // the end is waiting now
          { CriticalSection inner; }
          step = 3;
        });
        while (step.load() != 1) std::this_thread::yield();
        step = 2;
        WaitForCriticalSections();
        _exit(step.load() == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A section handed to another thread ends there.
TEST(CriticalSectionTest, ASectionEndsOnAnotherThread) {
  EXPECT_EXIT(
      {
        ::alarm(5);
        auto section = std::make_unique<CriticalSection>();
        std::thread([&section] { section.reset(); }).join();
        WaitForCriticalSections();
        _exit(0);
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
