#include "platform/shutdown/cleanup.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace zelctl::platform::shutdown {

namespace {

// Never destroyed: the signal thread may run while static objects go.
struct Registry {
  std::mutex mu;  // held while the clean-ups run, so that no owner goes meanwhile
  std::map<std::uint64_t, std::function<void()>> live;
  std::uint64_t next = 0;
  bool ran = false;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

Cleanup::Cleanup(std::function<void()> fn) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  id_ = r.next++;
  if (!r.ran) r.live.emplace(id_, std::move(fn));
}

Cleanup::~Cleanup() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.live.erase(id_);
}

void RunCleanups() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.ran = true;
  auto live = std::exchange(r.live, {});
  for (auto it = live.rbegin(); it != live.rend(); ++it) it->second();
}

}  // namespace zelctl::platform::shutdown
