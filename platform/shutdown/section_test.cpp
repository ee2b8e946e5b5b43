#include "platform/shutdown/section.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace zelctl::platform::shutdown {
namespace {

using namespace std::chrono_literals;

// The end, once begun, lasts for the rest of the process, so each case
// that begins it runs in a child of its own.

// The end waits for a section open on another thread, which may be let go
// on yet another thread; until then, sections open and close freely.
TEST(SectionTest, TheEndWaitsForEveryOpenSectionWhereverItEnds) {
  EXPECT_EXIT(
      {
        ::alarm(5);  // a deadlock ends the child instead of the run
        std::atomic<int> step{0};
        std::optional<Section> held;
        std::thread opener([&] {
          auto opened = Section::Open();
          if (!opened) _exit(2);
          held.emplace(std::move(*opened));
          {
            auto another = Section::Open();
            if (!another) _exit(3);
          }
        });
        opener.join();
        std::thread closer([&] {
          while (step.load() != 1) std::this_thread::yield();
          std::this_thread::sleep_for(50ms);  // the end is waiting now
          step = 2;
          held.reset();
        });
        step = 1;
        WaitForSections();
        closer.join();
        _exit(step.load() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Once the end has begun no section opens: the attempt fails at once
// instead of waiting for an end that waits for it.
TEST(SectionTest, NoSectionOpensOnceTheEndHasBegun) {
  EXPECT_EXIT(
      {
        WaitForSections();
        auto opened = Section::Open();
        _exit(!opened && opened.error().Is(ErrEnding) && opened.error().Text() == "the program is ending" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelctl::platform::shutdown
