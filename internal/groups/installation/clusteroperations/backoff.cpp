/*
 * Repeats an operation with growing, randomised pauses until it succeeds, its context ends or the
 * next pause would overrun the time allowed. RetryWithBackoff drives the loop: it passes the time
 * left to attemptWithin as the limit of that attempt, then draws a pause and grows the interval
 * for the next round. Time and randomness come only through the BackoffClock, so the same loop
 * runs on real or simulated time.
 */
#include "internal/groups/installation/clusteroperations/backoff.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "platform/text/text.hpp"

namespace zelctl::clusteroperations {

namespace errors = platform::errors;
using std::chrono::nanoseconds;

BackoffClock SystemBackoffClock() {
  // Copies of the clock share this generator and so continue one random sequence.
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  // A pause and an attempt's limit both pass on the real clock.
  auto sleep = [](const platform::context::Context& ctx, nanoseconds d) { return platform::context::Sleep(ctx, d); };
  return BackoffClock{
      .Now = [] { return std::chrono::steady_clock::now(); },
      .Pause = sleep,
      .Random = [generator] { return std::uniform_real_distribution<double>(0.0, 1.0)(*generator); },
      .Limit = sleep,
  };
}

const errors::Error& ErrNoAnswer() {
  static const errors::Error err = errors::New("no answer");
  return err;
}

namespace {

// A pause drawn uniformly from [interval - delta, interval + delta].
nanoseconds randomizedInterval(const BackoffPolicy& policy, nanoseconds interval, double random) {
  const double delta = policy.RandomizationFactor * static_cast<double>(interval.count());
  const double low = static_cast<double>(interval.count()) - delta;
  const double high = static_cast<double>(interval.count()) + delta;
  // Adding 1 lets the truncated result reach high itself. For 500 ms and a factor of 0.5 the range
  // is 250 to 750 ms, and a draw of 0.5 gives 500 ms.
  return nanoseconds(static_cast<nanoseconds::rep>(low + random * (high - low + 1)));
}

nanoseconds nextInterval(const BackoffPolicy& policy, nanoseconds interval) {
  // Testing before multiplying keeps the result within the maximum. With 60 s and 1.5 the
  // threshold is 40 s: 30 s grows to 45 s, and 45 s becomes 60 s.
  if (static_cast<double>(interval.count()) >= static_cast<double>(policy.MaxInterval.count()) / policy.Multiplier) {
    return policy.MaxInterval;
  }
  return nanoseconds(static_cast<nanoseconds::rep>(static_cast<double>(interval.count()) * policy.Multiplier));
}

// Runs attempt on a child of ctx that a timer on the clock stops once
// limit has passed.
errors::Result<void> attemptWithin(const platform::context::Context& ctx, const BackoffClock& clock, nanoseconds limit,
                                   const Attempt& attempt) {
  if (!clock.Limit) return attempt(ctx);
  const platform::context::WithCancelResult run = platform::context::WithCancel(ctx);
  const platform::context::WithCancelResult timer = platform::context::WithCancel(ctx);
  std::atomic<bool> expired = false;
  errors::Result<void> outcome;
  {
    std::jthread watch([&] {
      if (clock.Limit(timer.ctx, limit)) {
        expired = true;
        run.cancel();
      }
    });
    outcome = attempt(run.ctx);
    // Wakes the watcher when the attempt ends early; otherwise the join at the closing brace would
    // last the whole limit.
    timer.cancel();
  }
  // A success that arrives just as the limit expires still counts, and a cancelled caller is not
  // reported as a timeout.
  if (!outcome && expired && !ctx.Cancelled()) {
    return errors::Unexpected(
        errors::Errorf(ErrNoAnswer(), "no answer within {}",
                       platform::text::FormatDuration(std::chrono::round<std::chrono::milliseconds>(limit))));
  }
  return outcome;
}

}  // namespace

errors::Result<void> RetryWithBackoff(const platform::context::Context& ctx, const BackoffPolicy& policy,
                                      const BackoffClock& clock, const Attempt& attempt) {
  const auto start = clock.Now();
  nanoseconds interval = policy.InitialInterval;
  while (true) {
    const nanoseconds left = policy.MaxElapsedTime - (clock.Now() - start);
    errors::Result<void> outcome = attemptWithin(ctx, clock, std::max(left, nanoseconds(0)), attempt);
    if (outcome) return {};

    if (auto err = ctx.Err()) return errors::Unexpected(*err);
    const nanoseconds pause = randomizedInterval(policy, interval, clock.Random());
    interval = nextInterval(policy, interval);
    // Gives up without sleeping: at 118 s of 120 s, a 3 s pause is not started.
    if (clock.Now() - start + pause > policy.MaxElapsedTime) return outcome;
    if (auto paused = clock.Pause(ctx, pause); !paused) return paused;
  }
}

}  // namespace zelctl::clusteroperations
