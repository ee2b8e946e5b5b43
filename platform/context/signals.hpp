#pragma once

#include <signal.h>
#include <spawn.h>

#include <functional>

#include "platform/context/context.hpp"

namespace zelctl::platform::context {

struct SignalContext {
  // Cancelled by the first SIGINT or SIGTERM the process receives.
  Context ctx;
  // Releases the registration: later signals get their usual effect again
  // (unless another SignalContext is still registered).
  std::function<void()> stop;
};

// A child of parent cancelled on SIGINT or SIGTERM. The first call blocks
// both signals in the calling thread and starts one thread that waits for
// them with sigwait, so call it first thing in main, before any other thread
// exists (threads inherit the mask). After the first signal, further ones are
// absorbed until stop is called.
SignalContext NotifyContext(const Context& parent);

// The process context: the context of the process's first NotifyContext
// until its stop is called (cancelled by SIGINT or SIGTERM and by nothing
// else the program does), else Background. For work that serves
// the whole process rather than one caller, such as obtaining a credential
// that later requests share: an interrupt still stops it.
Context ProcessContext();

// Whether SIGINT or SIGTERM has reached the process but the signal thread
// has not taken it yet. A signal sent to a process group reaches every
// member at once, so a child may already have died of it (and the work
// that ran it ended with that failure) while the copy for this process is
// still pending.
bool SignalPending();

// The signal mask a child process should start with: the mask in effect
// before NotifyContext blocked SIGINT and SIGTERM, or the calling thread's
// mask when NotifyContext was never called.
sigset_t SpawnSignalMask();

// Makes a posix_spawn use SpawnSignalMask() for the child (sets
// POSIX_SPAWN_SETSIGMASK, keeping the other flags). Returns 0 or an errno.
int SetSpawnSignalMask(posix_spawnattr_t* attr);

}  // namespace zelctl::platform::context
