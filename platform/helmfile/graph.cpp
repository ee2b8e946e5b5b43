#include "platform/helmfile/graph.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/text/text.hpp"

namespace zelctl::platform::helmfile {

const errors::Error ErrNotStarted = errors::New("not started");
namespace {

// Where each release can be found: by name, and by namespace and name.
class ReleaseIndex {
 public:
  explicit ReleaseIndex(const std::vector<Release>& releases) {
    for (std::size_t i = 0; i < releases.size(); ++i) {
      byName_[releases[i].name].push_back(i);
      byPlace_[{releases[i].namespace_, releases[i].name}].push_back(i);
    }
  }
  const std::vector<std::size_t>& Named(const std::string& name) const { return find(byName_, name); }
  const std::vector<std::size_t>& At(const std::string& ns, const std::string& name) const {
    return find(byPlace_, {ns, name});
  }

 private:
  template <typename Map>
  static const std::vector<std::size_t>& find(const Map& map, const typename Map::key_type& key) {
    static const std::vector<std::size_t> none;
    auto found = map.find(key);
    return found == map.end() ? none : found->second;
  }
  std::unordered_map<std::string, std::vector<std::size_t>> byName_;
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> byPlace_;  // by namespace and name
};

errors::Result<std::size_t> findNeed(const std::vector<Release>& releases, const ReleaseIndex& index,
                                     std::size_t from, const std::string& need) {
  const Release& self = releases[from];
  const std::vector<std::size_t>* candidates;
  if (auto slash = need.rfind('/'); slash != std::string::npos) {
    std::string ns = need.substr(0, slash);
    // "context/namespace/name": the kube context is not ours to choose.
    if (auto first = ns.find('/'); first != std::string::npos) ns = ns.substr(first + 1);
    candidates = &index.At(ns, need.substr(slash + 1));
  } else {
    // A bare name: the release of that name in the same namespace, else
    // the only release of that name.
    if (const auto& here = index.At(self.namespace_, need); !here.empty()) return here.front();
    candidates = &index.Named(need);
  }
  if (candidates->size() == 1) return candidates->front();
  if (candidates->empty()) {
    return errors::Unexpected(fmt::format("release {} needs {}, which is not a release of this document",
                                          text::Quote(self.name), text::Quote(need)));
  }
  return errors::Unexpected(fmt::format(
      "release {} needs {}, which names releases in several namespaces: write it as \"namespace/name\"",
      text::Quote(self.name), text::Quote(need)));
}

// A depth-first search for a cycle, from each release in turn and along
// the needs in their order, with a stack of its own (a chain of releases
// may be as long as the document). Returns the first cycle met, as the
// releases on it with the first one repeated at the end.
std::vector<std::size_t> findCycle(const std::vector<std::vector<std::size_t>>& edges) {
  enum : unsigned char { kNew, kOnPath, kDone };
  std::vector<unsigned char> state(edges.size(), kNew);
  std::vector<std::size_t> onPathAt(edges.size());
  struct Step {
    std::size_t node;
    std::size_t next;  // the edge to follow next
  };
  std::vector<Step> path;
  for (std::size_t start = 0; start < edges.size(); ++start) {
    if (state[start] != kNew) continue;
    state[start] = kOnPath;
    onPathAt[start] = 0;
    path.push_back({start, 0});
    while (!path.empty()) {
      Step& step = path.back();
      if (step.next == edges[step.node].size()) {
        state[step.node] = kDone;
        path.pop_back();
        continue;
      }
      std::size_t to = edges[step.node][step.next++];
      if (state[to] == kOnPath) {
        std::vector<std::size_t> cycle;
        for (std::size_t i = onPathAt[to]; i < path.size(); ++i) cycle.push_back(path[i].node);
        cycle.push_back(to);
        return cycle;
      }
      if (state[to] == kNew) {
        state[to] = kOnPath;
        onPathAt[to] = path.size();
        path.push_back({to, 0});
      }
    }
  }
  return {};
}

}  // namespace

errors::Result<std::vector<std::vector<std::size_t>>> ResolveNeeds(const std::vector<Release>& releases) {
  const ReleaseIndex index(releases);
  std::vector<std::vector<std::size_t>> edges(releases.size());
  // The release whose edges last included each one: a need named twice
  // counts once, without searching the list.
  std::vector<std::size_t> addedFor(releases.size(), releases.size());
  for (std::size_t i = 0; i < releases.size(); ++i) {
    for (const std::string& need : releases[i].needs) {
      auto found = findNeed(releases, index, i, need);
      if (!found) return errors::Unexpected(found.error());
      if (addedFor[*found] == i) continue;
      addedFor[*found] = i;
      edges[i].push_back(*found);
    }
  }
  if (std::vector<std::size_t> cycle = findCycle(edges); !cycle.empty()) {
    std::string path;
    for (std::size_t n : cycle) {
      if (!path.empty()) path += " -> ";
      path += text::Quote(releases[n].name);
    }
    return errors::Unexpected(fmt::format("the needs of the releases form a cycle: {}", path));
  }
  return edges;
}

std::vector<std::vector<std::size_t>> Reverse(const std::vector<std::vector<std::size_t>>& prerequisites) {
  std::vector<std::vector<std::size_t>> reversed(prerequisites.size());
  for (std::size_t i = 0; i < prerequisites.size(); ++i) {
    for (std::size_t p : prerequisites[i]) reversed[p].push_back(i);
  }
  return reversed;
}

int UsableProcessors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int WorkerCount(int requested) {
  int workers = requested > 0 ? requested : UsableProcessors();
  return std::clamp(workers, 1, kMaxConcurrency);
}

errors::Result<std::vector<TaskOutcome>> RunOrdered(const std::vector<std::vector<std::size_t>>& prerequisites,
                                                    int concurrency,
                                                    const std::function<errors::Result<void>(std::size_t)>& task,
                                                    std::stop_token stop) {
  const std::size_t n = prerequisites.size();
  std::vector<TaskOutcome> outcomes(n);
  if (n == 0) return outcomes;
  std::vector<std::size_t> pending(n);
  std::vector<std::vector<std::size_t>> dependents = Reverse(prerequisites);
  std::set<std::size_t> ready;
  for (std::size_t i = 0; i < n; ++i) {
    pending[i] = prerequisites[i].size();
    if (pending[i] == 0) ready.insert(i);
  }
  std::mutex lock;
  std::condition_variable changed;
  std::size_t running = 0;
  bool failed = false;

  // A stop needs no wake-up of its own: a worker waits only while a task
  // runs, and looks again when that one ends.
  auto halted = [&] { return failed || stop.stop_requested(); };
  auto worker = [&] {
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
      changed.wait(guard, [&] { return (!halted() && !ready.empty()) || running == 0; });
      if (halted() || ready.empty()) {
        changed.notify_all();
        return;
      }
      std::size_t i = *ready.begin();
      ready.erase(ready.begin());
      ++running;
      guard.unlock();
      errors::Result<void> result = task(i);
      guard.lock();
      --running;
      if (result) {
        outcomes[i].state = TaskState::Succeeded;
        for (std::size_t d : dependents[i]) {
          if (--pending[d] == 0) ready.insert(d);
        }
      } else if (!result.error().Is(ErrNotStarted)) {
        outcomes[i] = TaskOutcome{TaskState::Failed, result.error()};
        failed = true;
      }
      changed.notify_all();
    }
  };

  // The pool is started under the lock, so that no task begins before every
  // worker is there; one that cannot be started stops the others unused.
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(WorkerCount(concurrency)), n);
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  {
    std::lock_guard<std::mutex> guard(lock);
    try {
      for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(worker);
    } catch (const std::system_error& e) {
      failed = true;
      return errors::Unexpected(fmt::format("failed to start a worker thread: {}", text::ErrnoText(e.code().value())));
    }
  }
  worker();
  threads.clear();
  return outcomes;
}

}  // namespace zelctl::platform::helmfile
