#include "internal/groups/installation/clusteroperations/backoff.hpp"

#include <memory>
#include <random>

namespace zelctl::clusteroperations {

namespace errors = platform::errors;
using std::chrono::nanoseconds;

BackoffClock SystemBackoffClock() {
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  return BackoffClock{
      .Now = [] { return std::chrono::steady_clock::now(); },
      .Pause = [](const platform::context::Context& ctx, nanoseconds d) { return platform::context::Sleep(ctx, d); },
      .Random = [generator] { return std::uniform_real_distribution<double>(0.0, 1.0)(*generator); },
  };
}

namespace {

// A pause drawn uniformly from [interval - delta, interval + delta].
nanoseconds randomizedInterval(const BackoffPolicy& policy, nanoseconds interval, double random) {
  const double delta = policy.RandomizationFactor * static_cast<double>(interval.count());
  const double low = static_cast<double>(interval.count()) - delta;
  const double high = static_cast<double>(interval.count()) + delta;
  return nanoseconds(static_cast<nanoseconds::rep>(low + random * (high - low + 1)));
}

nanoseconds nextInterval(const BackoffPolicy& policy, nanoseconds interval) {
  if (static_cast<double>(interval.count()) >= static_cast<double>(policy.MaxInterval.count()) / policy.Multiplier) {
    return policy.MaxInterval;
  }
  return nanoseconds(static_cast<nanoseconds::rep>(static_cast<double>(interval.count()) * policy.Multiplier));
}

}  // namespace

errors::Result<void> RetryWithBackoff(const platform::context::Context& ctx, const BackoffPolicy& policy,
                                      const BackoffClock& clock, const std::function<errors::Result<void>()>& attempt) {
  const auto start = clock.Now();
  nanoseconds interval = policy.InitialInterval;
  while (true) {
    errors::Result<void> outcome = attempt();
    if (outcome) return {};

    if (auto err = ctx.Err()) return errors::Unexpected(*err);
    const nanoseconds pause = randomizedInterval(policy, interval, clock.Random());
    interval = nextInterval(policy, interval);
    if (clock.Now() - start + pause > policy.MaxElapsedTime) return outcome;
    if (auto paused = clock.Pause(ctx, pause); !paused) return paused;
  }
}

}  // namespace zelctl::clusteroperations
