/*
 * Counts the open sections under one mutex and lets the process begin to end: from then on Open
 * fails, and the destructor that brings the count to zero wakes WaitForSections and runs what
 * BeginEnd left.
 */
#include "platform/shutdown/section.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace zelctl::platform::shutdown {

namespace {

// Never destroyed, so that it outlives every thread.
struct Sections {
  std::mutex mu;
  std::condition_variable closed;
  int open = 0;
  bool ending = false;
  std::function<void()> closedNow;  // BeginEnd's, run once the last one closes
};

Sections& sections() {
  static auto* s = new Sections;
  return *s;
}

}  // namespace

const errors::Error ErrEnding = errors::New("the program is ending");

errors::Result<Section> Section::Open() {
  Sections& s = sections();
  std::lock_guard lock(s.mu);
  // Tested under the lock that guards the setting of ending, so no section opens after a waiter
  // has seen none open.
  if (s.ending) return errors::Unexpected(ErrEnding);
  ++s.open;
  Section section;
  section.open_ = true;
  return section;
}

// Hands over the duty to count down, so that one open is matched by one close.
Section::Section(Section&& other) noexcept : open_(other.open_) { other.open_ = false; }

Section::~Section() {
  if (!open_) return;
  Sections& s = sections();
  std::function<void()> closedNow;
  {
    std::lock_guard lock(s.mu);
    if (--s.open == 0) {
      s.closed.notify_all();
      closedNow = std::exchange(s.closedNow, nullptr);
    }
  }
  // Called with the lock released, so that it may call back in here.
  if (closedNow) closedNow();
}

void WaitForSections() {
  Sections& s = sections();
  std::unique_lock lock(s.mu);
  s.ending = true;
  s.closed.wait(lock, [&s] { return s.open == 0; });
}

bool BeginEnd(std::function<void()> closed) {
  Sections& s = sections();
  std::lock_guard lock(s.mu);
  s.ending = true;
  if (s.open == 0) return true;
  s.closedNow = std::move(closed);
  return false;
}

}  // namespace zelctl::platform::shutdown
