#include "platform/fs/critical_section.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

namespace zelctl::platform::fs {
namespace {

// Never destroyed, so that it outlives every thread.
struct Sections {
  std::mutex mu;
  std::condition_variable changed;
  int open = 0;
  // Sections each thread has open: one opened inside another (a replacement
  // inside the lock that guards it) never waits for the end, which waits
  // for the outer one.
  std::map<std::thread::id, int> openBy;
  bool ending = false;
};

Sections& sections() {
  static auto* s = new Sections;
  return *s;
}

}  // namespace

CriticalSection::CriticalSection() : owner_(std::this_thread::get_id()) {
  Sections& s = sections();
  std::unique_lock lock(s.mu);
  int& mine = s.openBy[owner_];
  if (mine == 0) s.changed.wait(lock, [&s] { return !s.ending; });
  ++mine;
  ++s.open;
}

CriticalSection::~CriticalSection() {
  Sections& s = sections();
  std::lock_guard lock(s.mu);
  if (--s.openBy[owner_] == 0) s.openBy.erase(owner_);
  --s.open;
  s.changed.notify_all();
}

void WaitForCriticalSections() {
  Sections& s = sections();
  std::unique_lock lock(s.mu);
  s.ending = true;
  s.changed.wait(lock, [&s] { return s.open == 0; });
}

}  // namespace zelctl::platform::fs
