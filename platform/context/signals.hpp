#pragma once

#include <signal.h>
#include <spawn.h>

#include <functional>

#include "platform/context/context.hpp"

namespace zelctl::platform::context {

struct SignalContext {
  // Cancelled by the first SIGINT, SIGTERM, SIGHUP or SIGQUIT the process
  // receives (the last two unless they were ignored when it started).
  Context ctx;
  // Releases the registration: later signals get their usual effect again
  // (unless another SignalContext is still registered).
  std::function<void()> stop;
};

// A child of parent cancelled on SIGINT, SIGTERM, SIGHUP or SIGQUIT: any way
// a person or the system asks the process to end, so that it ends by
// cancellation and cleans up after itself. SIGHUP and SIGQUIT are not
// watched when the process started with them ignored (nohup). The first
// call blocks the watched signals in the calling thread and starts one
// thread that waits for them with sigwait, so call it first thing in main, before any other thread
// exists (threads inherit the mask). After the first signal, further ones are
// absorbed until stop is called.
SignalContext NotifyContext(const Context& parent);

// The process context: the context of the process's first NotifyContext
// until its stop is called (cancelled by those signals and by nothing
// else the program does), else Background. For work that serves
// the whole process rather than one caller, such as obtaining a credential
// that later requests share: an interrupt still stops it.
Context ProcessContext();

// Whether a watched signal has reached the process but the signal thread
// has not taken it yet. A signal sent to a process group reaches every
// member at once, so a child may already have died of it (and the work
// that ran it ended with that failure) while the copy for this process is
// still pending.
bool SignalPending();

// The signal mask a child process should start with: the mask in effect
// before NotifyContext blocked the watched signals, or the calling thread's
// mask when NotifyContext was never called.
sigset_t SpawnSignalMask();

// Makes a posix_spawn use SpawnSignalMask() for the child (sets
// POSIX_SPAWN_SETSIGMASK, keeping the other flags). Returns 0 or an errno.
int SetSpawnSignalMask(posix_spawnattr_t* attr);

}  // namespace zelctl::platform::context
