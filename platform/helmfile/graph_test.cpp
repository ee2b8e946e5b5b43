#include "platform/helmfile/graph.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <stop_token>

#include <gtest/gtest.h>

namespace zelctl::platform::helmfile {
namespace {

Release Rel(std::string name, std::string ns, std::vector<std::string> needs = {}) {
  Release r;
  r.name = std::move(name);
  r.namespace_ = std::move(ns);
  r.needs = std::move(needs);
  return r;
}

TEST(GraphTest, ResolvesNamesAndQualifiedNeeds) {
  std::vector<Release> releases = {Rel("cm", "a"), Rel("cm", "b"), Rel("tm", "b", {"cm"}), Rel("x", "c", {"a/cm"}),
                                   Rel("y", "c", {"x", "kube/c/x"})};
  auto graph = ResolveNeeds(releases);
  ASSERT_TRUE(graph.has_value()) << graph.error().Text();
  EXPECT_EQ((*graph)[2], std::vector<std::size_t>{1});  // same namespace preferred
  EXPECT_EQ((*graph)[3], std::vector<std::size_t>{0});
  EXPECT_EQ((*graph)[4], std::vector<std::size_t>{3});  // the same release named twice counts once
}

TEST(GraphTest, RejectsUnknownAmbiguousAndCyclicNeeds) {
  struct Case {
    std::vector<Release> releases;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{Rel("tm", "ns", {"cert-manager"})},
       "release \"tm\" needs \"cert-manager\", which is not a release of this document"},
      {{Rel("cm", "a"), Rel("cm", "b"), Rel("tm", "c", {"cm"})},
       "release \"tm\" needs \"cm\", which names releases in several namespaces: write it as \"namespace/name\""},
      {{Rel("a", "ns", {"b"}), Rel("b", "ns", {"c"}), Rel("c", "ns", {"a"})},
       "the needs of the releases form a cycle: \"a\" -> \"b\" -> \"c\" -> \"a\""},
      {{Rel("a", "ns", {"a"})}, "the needs of the releases form a cycle: \"a\" -> \"a\""},
  };
  for (const auto& c : cases) {
    auto graph = ResolveNeeds(c.releases);
    ASSERT_FALSE(graph.has_value());
    EXPECT_EQ(graph.error().Text(), c.error);
  }
}

// A long chain of needs (each release needs the one before it) and a star
// (every release needs one) resolve in time linear in the document; the
// search for cycles keeps its own stack, however long the chain.
TEST(GraphTest, LongChainsResolveAndTheirCyclesAreFound) {
  constexpr std::size_t kReleases = 100000;
  std::vector<Release> chain, star;
  chain.reserve(kReleases);
  star.reserve(kReleases);
  for (std::size_t i = 0; i < kReleases; ++i) {
    const std::string name = "r" + std::to_string(i);
    chain.push_back(Rel(name, "ns", i == 0 ? std::vector<std::string>{} : std::vector<std::string>{"r" + std::to_string(i - 1)}));
    star.push_back(Rel(name, "ns", i == 0 ? std::vector<std::string>{} : std::vector<std::string>{"r0", "ns/r0"}));
  }
  auto graph = ResolveNeeds(chain);
  ASSERT_TRUE(graph.has_value()) << graph.error().Text();
  EXPECT_EQ((*graph)[kReleases - 1], std::vector<std::size_t>{kReleases - 2});
  auto hub = ResolveNeeds(star);
  ASSERT_TRUE(hub.has_value()) << hub.error().Text();
  EXPECT_EQ((*hub)[kReleases - 1], std::vector<std::size_t>{0});

  // The chain closed into a cycle: the whole ring is named, first to last.
  chain[0].needs = {"r" + std::to_string(kReleases - 1)};
  auto ring = ResolveNeeds(chain);
  ASSERT_FALSE(ring.has_value());
  const std::string& text = ring.error().Text();
  EXPECT_TRUE(text.starts_with("the needs of the releases form a cycle: \"r0\" -> \"r99999\" -> \"r99998\" -> "))
      << text.substr(0, 120);
  EXPECT_TRUE(text.ends_with(" -> \"r1\" -> \"r0\"")) << text.substr(text.size() - 60);
}

// Counts the tasks running at once.
struct Peak {
  std::atomic<int> running{0}, peak{0};
  void enter() {
    int now = ++running;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --running; }
};

// Tasks that wait for each other until `target` of them run at once, so
// that the bound is reached however busy the machine is; a guard ends the
// wait (for every later task too) should it never be reached. Counts the
// most that ran at once.
class Wave {
 public:
  explicit Wave(int target) : target_(target) {}

  // Returns whether `target` tasks were running at once before the guard.
  bool Enter() {
    std::unique_lock lock(mu_);
    peak_ = std::max(peak_, ++running_);
    if (running_ >= target_) reached_ = true;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return reached_ || gaveUp_; })) gaveUp_ = true;
    return reached_;
  }
  void Leave() {
    std::lock_guard lock(mu_);
    --running_;
  }
  int Peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const int target_;
  int running_ = 0;
  int peak_ = 0;
  bool reached_ = false;
  bool gaveUp_ = false;
};

TEST(GraphTest, RunOrderedRespectsPrerequisitesAndConcurrency) {
  // 0 <- 1 <- 2, and 3, 4, 5 free: at most four are ready at once.
  std::vector<std::vector<std::size_t>> prereqs = {{}, {0}, {1}, {}, {}, {}};
  for (int concurrency : {0, 2, 1}) {
    const int bound = std::min(4, WorkerCount(concurrency));
    std::mutex lock;
    std::vector<std::size_t> finished;
    Wave wave(bound);
    auto outcomes = RunOrdered(prereqs, concurrency, [&](std::size_t i) -> errors::Result<void> {
      const bool reached = wave.Enter();
      {
        std::lock_guard<std::mutex> g(lock);
        for (std::size_t p : prereqs[i]) {
          EXPECT_NE(std::find(finished.begin(), finished.end(), p), finished.end()) << i << " before " << p;
        }
      }
      EXPECT_TRUE(reached) << "concurrency " << concurrency << ": task " << i << " never saw " << bound
                           << " tasks run at once";
      // A task started beyond the bound would be counted meanwhile; the
      // pause decides only how surely, never the outcome of a correct run.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> g(lock);
      finished.push_back(i);
      wave.Leave();
      return {};
    });
    ASSERT_TRUE(outcomes.has_value()) << outcomes.error().Text();
    EXPECT_EQ(finished.size(), 6u);
    for (const auto& o : *outcomes) EXPECT_EQ(o.state, TaskState::Succeeded);
    EXPECT_EQ(wave.Peak(), bound) << "concurrency " << concurrency;
  }
}

TEST(GraphTest, WorkersAreBoundedWhateverIsAsked) {
  const int processors = UsableProcessors();
  ASSERT_GE(processors, 1);
  struct Case {
    int requested;
    int want;
  };
  const Case cases[] = {
      {0, std::min(processors, kMaxConcurrency)}, {-5, std::min(processors, kMaxConcurrency)},
      {1, 1}, {3, 3}, {kMaxConcurrency, kMaxConcurrency}, {100000, kMaxConcurrency},
  };
  for (const Case& c : cases) EXPECT_EQ(WorkerCount(c.requested), c.want) << c.requested;

  // Thousands of independent tasks run on the pool, never more at once
  // than it has workers (one thread per task could not even start them all).
  constexpr std::size_t kTasks = 2000;
  std::vector<std::vector<std::size_t>> independent(kTasks);
  for (int concurrency : {0, 100000}) {
    Peak peak;
    std::atomic<std::size_t> ran{0};
    auto outcomes = RunOrdered(independent, concurrency, [&](std::size_t) -> errors::Result<void> {
      peak.enter();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      ++ran;
      peak.leave();
      return {};
    });
    ASSERT_TRUE(outcomes.has_value()) << outcomes.error().Text();
    EXPECT_EQ(ran.load(), kTasks);
    EXPECT_LE(peak.peak.load(), WorkerCount(concurrency)) << concurrency;
  }
}

TEST(GraphTest, NothingStartsAfterAFailure) {
  std::vector<std::vector<std::size_t>> prereqs = {{}, {0}, {}, {}};
  std::vector<std::size_t> ran;
  auto outcomes = RunOrdered(prereqs, 1, [&](std::size_t i) -> errors::Result<void> {
    ran.push_back(i);
    if (i == 0) return errors::Unexpected("boom");
    return {};
  });
  ASSERT_TRUE(outcomes.has_value());
  EXPECT_EQ(ran, std::vector<std::size_t>{0});
  EXPECT_EQ((*outcomes)[0].state, TaskState::Failed);
  EXPECT_EQ((*outcomes)[0].error->Text(), "boom");
  EXPECT_EQ((*outcomes)[1].state, TaskState::NotRun);
  EXPECT_EQ((*outcomes)[3].state, TaskState::NotRun);
}

// Once stop is requested (here by the first task, while it runs) no task
// starts, whether it waited for a worker or for its prerequisite; the
// running one finishes.
TEST(GraphTest, NothingStartsOnceStopIsRequested) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::size_t>> prereqs;
    int concurrency;
  } cases[] = {
      {"independent, one worker", {{}, {}, {}, {}}, 1},
      {"needing the first, many workers", {{}, {0}, {0}, {0}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    std::vector<std::size_t> ran;
    auto outcomes = RunOrdered(
        c.prereqs, c.concurrency,
        [&](std::size_t i) -> errors::Result<void> {
          ran.push_back(i);
          stop.request_stop();
          return {};
        },
        stop.get_token());
    ASSERT_TRUE(outcomes.has_value());
    EXPECT_EQ(ran, std::vector<std::size_t>{0});
    EXPECT_EQ((*outcomes)[0].state, TaskState::Succeeded);
    for (std::size_t i = 1; i < outcomes->size(); ++i) EXPECT_EQ((*outcomes)[i].state, TaskState::NotRun) << i;
  }
}

// A task that found the stop before it started anything is not a failure:
// it stays not run, as those the pool never started, and the one that
// failed is still told.
TEST(GraphTest, ATaskStoppedBeforeItStartedCountsAsNotRun) {
  std::stop_source stop;
  const errors::Error broke = errors::New("broke");
  auto outcomes = RunOrdered(
      {{}, {}, {}}, 1,
      [&](std::size_t i) -> errors::Result<void> {
        if (i == 0) {
          stop.request_stop();
          return errors::Unexpected(ErrNotStarted);
        }
        return errors::Unexpected(broke);
      },
      stop.get_token());
  ASSERT_TRUE(outcomes.has_value());
  for (const TaskOutcome& o : *outcomes) EXPECT_EQ(o.state, TaskState::NotRun);
  EXPECT_FALSE((*outcomes)[0].error.has_value());

  auto failing = RunOrdered({{}}, 1, [&](std::size_t) -> errors::Result<void> { return errors::Unexpected(broke); });
  ASSERT_TRUE(failing.has_value());
  EXPECT_EQ((*failing)[0].state, TaskState::Failed);
}

}  // namespace
}  // namespace zelctl::platform::helmfile
