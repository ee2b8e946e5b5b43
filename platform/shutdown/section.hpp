#pragma once

#include <functional>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::shutdown {

// What opening a section gives once the process has begun to end.
extern const errors::Error ErrEnding;

// A stretch of file changes that the end of the process must not cut in
// half, such as holding the lock on replacing the program and the renames
// under it: between two renames the program has no file at all. The
// process ends only once no section is open (Finish, and a deadly signal
// taken by the signal thread, wait for them), and once it has begun to end
// no new section opens. A section may be let go on any thread. Sections do
// not nest: work that must happen inside one takes the object that holds it
// as proof (selfreplace::Apply takes the Lock).
class Section {
 public:
  // Fails with ErrEnding once the end has begun.
  static errors::Result<Section> Open();

  Section(Section&& other) noexcept;
  Section& operator=(Section&&) = delete;
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  ~Section();

 private:
  Section() = default;
  bool open_ = false;  // false once moved from
};

// Begins the end, after which no section opens, and waits until none is
// open. Safe to call again and from several threads.
void WaitForSections();

// Begins the end as WaitForSections does, without waiting: true when no
// section is open; otherwise false, and closed runs once, on the thread
// that closes the last one (a later call replaces it). For the signal
// thread, which must go on taking signals meanwhile.
bool BeginEnd(std::function<void()> closed);

}  // namespace zelctl::platform::shutdown
