#include "platform/helmfile/graph.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/text/text.hpp"

namespace zelctl::platform::helmfile {
namespace {

errors::Result<std::size_t> findNeed(const std::vector<Release>& releases, std::size_t from, const std::string& need) {
  const Release& self = releases[from];
  std::string ns, name = need;
  bool qualified = false;
  if (auto slash = need.rfind('/'); slash != std::string::npos) {
    ns = need.substr(0, slash);
    name = need.substr(slash + 1);
    // "context/namespace/name": the kube context is not ours to choose.
    if (auto first = ns.find('/'); first != std::string::npos) ns = ns.substr(first + 1);
    qualified = true;
  }
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    if (releases[i].name != name) continue;
    if (qualified && releases[i].namespace_ != ns) continue;
    if (!qualified && releases[i].namespace_ == self.namespace_) return i;
    candidates.push_back(i);
  }
  if (candidates.size() == 1) return candidates[0];
  if (candidates.empty()) {
    return errors::Unexpected(fmt::format("release {} needs {}, which is not a release of this document",
                                          text::Quote(self.name), text::Quote(need)));
  }
  return errors::Unexpected(fmt::format(
      "release {} needs {}, which names releases in several namespaces: write it as \"namespace/name\"",
      text::Quote(self.name), text::Quote(need)));
}

// Depth-first search for a cycle; returns it as release names.
bool findCycle(const std::vector<std::vector<std::size_t>>& edges, std::size_t node, std::vector<int>& color,
               std::vector<std::size_t>& stack, std::vector<std::size_t>& cycle) {
  color[node] = 1;
  stack.push_back(node);
  for (std::size_t next : edges[node]) {
    if (color[next] == 1) {
      auto it = std::find(stack.begin(), stack.end(), next);
      cycle.assign(it, stack.end());
      cycle.push_back(next);
      return true;
    }
    if (color[next] == 0 && findCycle(edges, next, color, stack, cycle)) return true;
  }
  stack.pop_back();
  color[node] = 2;
  return false;
}

}  // namespace

errors::Result<std::vector<std::vector<std::size_t>>> ResolveNeeds(const std::vector<Release>& releases) {
  std::vector<std::vector<std::size_t>> edges(releases.size());
  for (std::size_t i = 0; i < releases.size(); ++i) {
    for (const std::string& need : releases[i].needs) {
      auto found = findNeed(releases, i, need);
      if (!found) return errors::Unexpected(found.error());
      if (std::find(edges[i].begin(), edges[i].end(), *found) == edges[i].end()) edges[i].push_back(*found);
    }
  }
  std::vector<int> color(releases.size(), 0);
  for (std::size_t i = 0; i < releases.size(); ++i) {
    std::vector<std::size_t> stack, cycle;
    if (color[i] == 0 && findCycle(edges, i, color, stack, cycle)) {
      std::string path;
      for (std::size_t n : cycle) {
        if (!path.empty()) path += " -> ";
        path += text::Quote(releases[n].name);
      }
      return errors::Unexpected(fmt::format("the needs of the releases form a cycle: {}", path));
    }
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

std::vector<TaskOutcome> RunOrdered(const std::vector<std::vector<std::size_t>>& prerequisites, int concurrency,
                                    const std::function<errors::Result<void>(std::size_t)>& task) {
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

  auto worker = [&] {
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
      changed.wait(guard, [&] { return (!failed && !ready.empty()) || running == 0; });
      if (failed || ready.empty()) {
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
      } else {
        outcomes[i] = TaskOutcome{TaskState::Failed, result.error()};
        failed = true;
      }
      changed.notify_all();
    }
  };

  std::size_t workers = concurrency > 0 ? std::min<std::size_t>(static_cast<std::size_t>(concurrency), n) : n;
  std::vector<std::jthread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(worker);
  worker();
  threads.clear();
  return outcomes;
}

}  // namespace zelctl::platform::helmfile
