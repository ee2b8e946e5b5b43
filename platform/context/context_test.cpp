/*
 * Checks cancellation, stored values and Sleep on small context trees built with WithCancel and
 * WithValue. Cancelling runs the linked callbacks before the cancel function returns, so the
 * single-threaded tests assert right after it without waiting. Where a second thread cancels, it
 * works on its own copy of the cancel function and is joined before the test ends.
 */
#include "platform/context/context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace zelctl::platform::context {
namespace {

using namespace std::chrono_literals;

struct KeyA {};
struct KeyB {};

TEST(ContextTest, BackgroundIsNeverCancelled) {
  Context bg = Background();
  EXPECT_FALSE(bg.Cancelled());
  EXPECT_FALSE(bg.Err().has_value());
  EXPECT_FALSE(bg.Done().stop_possible());
  EXPECT_EQ(bg.Lookup<KeyA>(), nullptr);
}

TEST(ContextTest, CancelReachesChildrenButNotParent) {
  auto [parent, cancelParent] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(parent);
  // Has no cancellation state of its own but shares child's, so grandchild below shows that a
  // cancel passes through a context that only carries a value.
  Context valued = WithValue<KeyA>(child, 1);
  auto [grandchild, cancelGrandchild] = WithCancel(valued);

  cancelChild();
  EXPECT_FALSE(parent.Cancelled());
  EXPECT_TRUE(child.Cancelled());
  EXPECT_TRUE(valued.Cancelled());
  EXPECT_TRUE(grandchild.Cancelled());
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_EQ(grandchild.Err()->Text(), "context canceled");
  EXPECT_TRUE(grandchild.Err()->Is(Canceled()));

  // Derived after child was cancelled, it starts out live because that cancel left parent's state
  // alone.
  auto [sibling, cancelSibling] = WithCancel(parent);
  EXPECT_FALSE(sibling.Cancelled());
  cancelParent();
  EXPECT_TRUE(sibling.Cancelled());
  cancelParent();  // twice is harmless
}

TEST(ContextTest, ChildOfCancelledParentStartsCancelled) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  auto [child, cancelChild] = WithCancel(parent);
  // No later cancel is needed: linking to a stopped parent stops the child inside WithCancel.
  EXPECT_TRUE(child.Cancelled());
}

TEST(ContextTest, StopCallbackRunsOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Background());
  // Declared before the callback that refers to it, so it outlives the registration.
  std::atomic<bool> ran{false};
  std::stop_callback cb(ctx.Done(), [&] { ran = true; });
  std::thread t([c = cancel] { c(); });
  t.join();
  EXPECT_TRUE(ran);
}

TEST(ContextTest, ValuesNearestWinsAndTypesAreChecked) {
  // The type stored is the one deduced here: a bare literal would be kept as const char* and read
  // back as absent by Value<KeyA, std::string>.
  Context a = WithValue<KeyA>(Background(), std::string("outer"));
  Context b = WithValue<KeyB>(a, 7);
  Context c = WithValue<KeyA>(b, std::string("inner"));

  auto textA = [](const Context& ctx) { return ctx.Value<KeyA, std::string>(); };
  auto intB = [](const Context& ctx) { return ctx.Value<KeyB, int>(); };
  auto textB = [](const Context& ctx) { return ctx.Value<KeyB, std::string>(); };

  EXPECT_THAT(textA(c), ::testing::Pointee(std::string("inner")));
  // Deriving c left b as it was, so the lookup from b walks up to the value in a.
  EXPECT_THAT(textA(b), ::testing::Pointee(std::string("outer")));
  EXPECT_THAT(intB(c), ::testing::Pointee(7));
  // A value of another type under the key reads as absent.
  EXPECT_EQ(textB(c), nullptr);
  // Lookup goes only towards ancestors; the 7 was added further down, in b.
  EXPECT_EQ(intB(a), nullptr);
}

TEST(ContextTest, SleepEndsEarlyOnCancel) {
  auto [ctx, cancel] = WithCancel(Background());
  std::thread t([c = cancel] {
    // Gives Sleep time to start waiting. Should the cancel come first, Sleep fails on its opening
    // check with the same error, so the result does not hang on timing.
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto start = std::chrono::steady_clock::now();
  auto res = Sleep(ctx, 10s);
  t.join();
  // A guard against a hang only: an uncancelled sleep lasts 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(Canceled()));
}

TEST(ContextTest, SleepRunsItsCourse) {
  auto start = std::chrono::steady_clock::now();
  // Background's token can never stop, so only the elapsed time ends this wait, and the result
  // carries no error.
  EXPECT_TRUE(Sleep(Background(), 15ms).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
}

}  // namespace
}  // namespace zelctl::platform::context
