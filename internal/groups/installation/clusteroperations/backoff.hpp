#pragma once

#include <chrono>
#include <functional>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::clusteroperations {

// Where the wait for the agent takes its time from; tests replace all three
// so that they never sleep.
struct BackoffClock {
  std::function<std::chrono::steady_clock::time_point()> Now;
  // Waits d or until ctx is cancelled (then fails with the context's error).
  std::function<platform::errors::Result<void>(const platform::context::Context& ctx, std::chrono::nanoseconds d)>
      Pause;
  // Uniform in [0, 1).
  std::function<double()> Random;
};

// The steady clock, context::Sleep and a generator seeded once per clock.
BackoffClock SystemBackoffClock();

// An exponential back-off: the interval starts at 500 ms and grows by half
// after every failed attempt up to 60 s; each pause is drawn uniformly
// between half and one and a half times the interval.
struct BackoffPolicy {
  std::chrono::nanoseconds InitialInterval = std::chrono::milliseconds(500);
  double Multiplier = 1.5;
  double RandomizationFactor = 0.5;
  std::chrono::nanoseconds MaxInterval = std::chrono::seconds(60);
  // Giving up: when the time since the start plus the next pause exceeds it.
  std::chrono::nanoseconds MaxElapsedTime = std::chrono::minutes(2);
};

// Runs attempt at once and again after each failure, pausing as the policy
// says, until it succeeds or the policy gives up. A failed run returns the
// last attempt's error, or the context's error once ctx is cancelled (a
// cancelled context also ends a pause at once).
platform::errors::Result<void> RetryWithBackoff(const platform::context::Context& ctx, const BackoffPolicy& policy,
                                                const BackoffClock& clock,
                                                const std::function<platform::errors::Result<void>()>& attempt);

}  // namespace zelctl::clusteroperations
