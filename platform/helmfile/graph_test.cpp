#include "platform/helmfile/graph.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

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

TEST(GraphTest, RunOrderedRespectsPrerequisitesAndConcurrency) {
  // 0 <- 1 <- 2, and 3, 4, 5 free.
  std::vector<std::vector<std::size_t>> prereqs = {{}, {0}, {1}, {}, {}, {}};
  for (int concurrency : {0, 2}) {
    std::mutex lock;
    std::vector<std::size_t> finished;
    std::atomic<int> running{0}, peak{0};
    auto outcomes = RunOrdered(prereqs, concurrency, [&](std::size_t i) -> errors::Result<void> {
      int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard<std::mutex> g(lock);
        for (std::size_t p : prereqs[i]) {
          EXPECT_NE(std::find(finished.begin(), finished.end(), p), finished.end()) << i << " before " << p;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      std::lock_guard<std::mutex> g(lock);
      finished.push_back(i);
      --running;
      return {};
    });
    EXPECT_EQ(finished.size(), 6u);
    for (const auto& o : outcomes) EXPECT_EQ(o.state, TaskState::Succeeded);
    if (concurrency == 0) {
      EXPECT_GE(peak.load(), 3);
    } else {
      EXPECT_EQ(peak.load(), 2);
    }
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
  EXPECT_EQ(ran, std::vector<std::size_t>{0});
  EXPECT_EQ(outcomes[0].state, TaskState::Failed);
  EXPECT_EQ(outcomes[0].error->Text(), "boom");
  EXPECT_EQ(outcomes[1].state, TaskState::NotRun);
  EXPECT_EQ(outcomes[3].state, TaskState::NotRun);
}

}  // namespace
}  // namespace zelctl::platform::helmfile
