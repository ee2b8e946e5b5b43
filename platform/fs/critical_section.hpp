#pragma once

#include <thread>

namespace zelctl::platform::fs {

// A stretch of file changes that the end of the process must not cut in
// half, such as the two renames that swap a program for its new version:
// between them the program has no file at all. A process that ends while
// another thread still works (the action of a step that an interrupt
// ended) calls WaitForCriticalSections first. Sections nest: one that a
// thread opens inside another of its own opens even while the end waits
// (for the outer one). A section may end on another thread.
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  std::thread::id owner_;  // the thread that opened it
};

// Waits until no CriticalSection is open, and keeps any new one from
// opening: a thread that tries waits until the process has ended.
void WaitForCriticalSections();

}  // namespace zelctl::platform::fs
