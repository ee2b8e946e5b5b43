#pragma once

#include <functional>

// Saying what the end of the process waits for. Work that cancellation does
// not stop, such as a child let finish, holds a Section while it runs, so
// that every way out waits for it; a person who asked the program to end
// must learn why it has not yet. The module that runs such work adds a
// teller, which says on standard error what is still running. The tellers
// run when an ending signal cancels the process context, and on every way
// out before the open sections are waited for (Finish, a deadly signal).
namespace zelctl::platform::shutdown {

// Adds tell for the rest of the process. It runs on the thread that cancels
// or ends the process, maybe more than once, so it says each thing once; it
// must not wait.
void AddWaitTeller(std::function<void()> tell);

// Runs every teller. For the ways out, before they wait for the sections.
void TellWaits();

// TellWaits on a thread of its own, for a caller that must never block on
// a full standard error: the signal thread.
void TellWaitsAside();

}  // namespace zelctl::platform::shutdown
