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
  // Bounds one attempt: waits d or until ctx is cancelled, as Pause does,
  // and the attempt still running when it returns without error is
  // stopped. Unset: attempts are not bounded.
  std::function<platform::errors::Result<void>(const platform::context::Context& ctx, std::chrono::nanoseconds d)>
      Limit;
};

// The steady clock, context::Sleep (for pauses and limits) and a generator
// seeded once per clock.
BackoffClock SystemBackoffClock();

// What an attempt stopped by the clock's Limit fails with, through its
// text "no answer within <the time it had>".
const platform::errors::Error& ErrNoAnswer();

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
// says, until it succeeds or the policy gives up. Each attempt runs on a
// child of ctx that the clock's Limit stops once the time left to wait has
// passed, so that one that hangs ends the wait in time. A failed run
// returns the last attempt's error, or the context's error once ctx is
// cancelled (a cancelled context also ends a pause at once).
using Attempt = std::function<platform::errors::Result<void>(const platform::context::Context& ctx)>;
platform::errors::Result<void> RetryWithBackoff(const platform::context::Context& ctx, const BackoffPolicy& policy,
                                                const BackoffClock& clock, const Attempt& attempt);

}  // namespace zelctl::clusteroperations
