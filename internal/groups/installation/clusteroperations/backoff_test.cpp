#include "internal/groups/installation/clusteroperations/backoff.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zelctl::clusteroperations {
namespace {

namespace context = platform::context;
namespace errors = platform::errors;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A clock that only moves when the retry pauses or a limit runs out, and a
// fixed draw.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  std::vector<nanoseconds> pauses;
  double draw = 0.5;
  // The limits given to attempts; from the attempt numbered limitsRunOutFrom
  // (from 1; 0: never) the limit runs out at once, moving the clock by it.
  // Written on the limit's thread while the attempt blocks the retry.
  std::vector<nanoseconds> limits;
  std::size_t limitsRunOutFrom = 0;

  BackoffClock Clock() {
    return BackoffClock{
        .Now = [this] { return now; },
        .Pause = [this](const context::Context& ctx, nanoseconds d) -> errors::Result<void> {
          if (auto err = ctx.Err()) return errors::Unexpected(*err);
          pauses.push_back(d);
          now += d;
          return {};
        },
        .Random = [this] { return draw; },
        .Limit = [this](const context::Context& ctx, nanoseconds d) -> errors::Result<void> {
          limits.push_back(d);
          if (limitsRunOutFrom == 0 || limits.size() < limitsRunOutFrom) return context::Sleep(ctx, 24h);
          now += d;
          return {};
        },
    };
  }
};

// An attempt that answers only when it is stopped (a query to a server
// that never answers); the guard keeps a broken test from hanging.
errors::Result<void> hang(const context::Context& ctx) {
  if (auto slept = context::Sleep(ctx, 60s); !slept) return errors::Unexpected("stopped: " + slept.error().Text());
  return errors::Unexpected("the hang guard ran out");
}

// The middle of every draw is the interval itself: 500 ms growing by half
// until the next pause would end past two minutes.
TEST(BackoffTest, PausesGrowUntilTwoMinutesAreUsed) {
  FakeTime time;
  int attempts = 0;
  auto result = RetryWithBackoff(context::Background(), BackoffPolicy{}, time.Clock(),
                                 [&](const context::Context&) -> errors::Result<void> {
                                   ++attempts;
                                   return errors::Unexpected("attempt " + std::to_string(attempts));
                                 });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "attempt 12");
  const std::vector<nanoseconds> want = {500ms,        750ms,         1125ms,         1687500us,
                                         2531250us,    3796875us,     5695312500ns,   8542968750ns,
                                         12814453125ns, 19221679687ns, 28832519531ns};
  ASSERT_EQ(time.pauses.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // A nanosecond either way from rounding the grown interval.
    EXPECT_NEAR(static_cast<double>(time.pauses[i].count()), static_cast<double>(want[i].count()), 2.0) << i;
  }
}

TEST(BackoffTest, DrawsSpanHalfToOneAndAHalfIntervalsAndTheIntervalStopsAtAMinute) {
  BackoffPolicy policy;
  policy.MaxElapsedTime = 1h;
  for (double draw : {0.0, 0.999999}) {
    FakeTime time;
    time.draw = draw;
    int attempts = 0;
    (void)RetryWithBackoff(context::Background(), policy, time.Clock(),
                           [&](const context::Context&) -> errors::Result<void> {
                             if (++attempts == 20) return {};
                             return errors::Unexpected("not yet");
                           });
    ASSERT_EQ(time.pauses.size(), 19u);
    const double factor = draw == 0.0 ? 0.5 : 1.5;
    auto near = [](nanoseconds got, double want) { EXPECT_NEAR(static_cast<double>(got.count()), want, want * 1e-5); };
    near(time.pauses[0], factor * 500e6);
    // The interval reaches 60 s and stays there.
    near(time.pauses[17], factor * 60e9);
    near(time.pauses[18], factor * 60e9);
  }
}

TEST(BackoffTest, SuccessEndsTheRetries) {
  FakeTime time;
  int attempts = 0;
  auto result = RetryWithBackoff(context::Background(), BackoffPolicy{}, time.Clock(),
                                 [&](const context::Context&) -> errors::Result<void> {
                                   if (++attempts == 3) return {};
                                   return errors::Unexpected("not yet");
                                 });
  EXPECT_TRUE(result);
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(time.pauses.size(), 2u);
}

// A cancelled context ends the wait with its own error, not the attempt's.
TEST(BackoffTest, CancellationEndsThePauseWithTheContextError) {
  FakeTime time;
  auto [ctx, cancel] = context::WithCancel(context::Background());
  int attempts = 0;
  auto result =
      RetryWithBackoff(ctx, BackoffPolicy{}, time.Clock(), [&](const context::Context&) -> errors::Result<void> {
        if (++attempts == 2) cancel();
        return errors::Unexpected("not yet");
      });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(context::Canceled()));
  EXPECT_EQ(attempts, 2);

  // The system clock's pause ends too, without sleeping its hour.
  auto [cancelled, stop] = context::WithCancel(context::Background());
  stop();
  const auto start = std::chrono::steady_clock::now();
  auto paused = SystemBackoffClock().Pause(cancelled, 1h);
  EXPECT_FALSE(paused);
  // A guard against a hang only.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Every attempt gets the time left to wait; one that hangs is stopped when
// that has passed and the wait ends with "no answer" (not the attempt's own
// error of being stopped).
TEST(BackoffTest, AHungAttemptIsStoppedWhereTheWaitEnds) {
  FakeTime time;
  time.limitsRunOutFrom = 3;
  int attempts = 0;
  auto result = RetryWithBackoff(context::Background(), BackoffPolicy{}, time.Clock(),
                                 [&](const context::Context& ctx) -> errors::Result<void> {
                                   if (++attempts < 3) return errors::Unexpected("not yet");
                                   return hang(ctx);
                                 });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrNoAnswer()));
  EXPECT_EQ(result.error().Text(), "no answer within 1m58.75s");
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(time.limits, (std::vector<nanoseconds>{2min, 1min + 59500ms, 1min + 58750ms}));
  EXPECT_EQ(time.pauses, (std::vector<nanoseconds>{500ms, 750ms}));
}

// An interrupt during a hung attempt ends the wait with the context's error.
TEST(BackoffTest, AnInterruptStopsAHungAttempt) {
  FakeTime time;
  auto [ctx, cancel] = context::WithCancel(context::Background());
  std::jthread interrupt([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto result = RetryWithBackoff(ctx, BackoffPolicy{}, time.Clock(), hang);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(context::Canceled())) << result.error().Text();
}

// The system clock's limit, on a wait of 200 ms: a hung attempt ends it in
// about that time (the bound below only guards against a hang).
TEST(BackoffTest, TheSystemClockStopsAHungAttempt) {
  BackoffPolicy policy;
  policy.MaxElapsedTime = 200ms;
  const auto start = std::chrono::steady_clock::now();
  auto result = RetryWithBackoff(context::Background(), policy, SystemBackoffClock(), hang);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrNoAnswer())) << result.error().Text();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 30s);
}

}  // namespace
}  // namespace zelctl::clusteroperations
