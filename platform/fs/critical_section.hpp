#pragma once

namespace zelctl::platform::fs {

// A stretch of file changes that the end of the process must not cut in
// half, such as the two renames that swap a program for its new version:
// between them the program has no file at all. A process that ends while
// another thread still works (the action of a step that an interrupt
// ended) calls WaitForCriticalSections first.
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
};

// Waits until no CriticalSection is open, and keeps any new one from
// opening: a thread that tries waits until the process has ended.
void WaitForCriticalSections();

}  // namespace zelctl::platform::fs
