#include "platform/shutdown/shutdown.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs/output_file.hpp"
#include "platform/fs/temporary_file.hpp"
#include "platform/shutdown/cleanup.hpp"
#include "platform/shutdown/waits.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::shutdown {

namespace {

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool isEnding(int sig) {
  for (int s : kEnding) {
    if (s == sig) return true;
  }
  return false;
}

sigset_t ignoredNow() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN) {
      sigaddset(&set, sig);
    }
  }
  return set;
}

// Noted before main runs, so before anything of ours changed a disposition.
const sigset_t gIgnoredAtStart = ignoredNow();

bool ignoredAtStart(int sig) { return sigismember(&gIgnoredAtStart, sig) == 1; }

// The catchable signals whose default action ends the process, apart from
// the faults a thread raises itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS, SIGABRT), which must keep ending it at once, and
// SIGPIPE, which Start ignores. Those ignored at start stay out.
sigset_t takenSignals() {
  sigset_t set;
  sigemptyset(&set);
  auto add = [&set](int sig) {
    if (!ignoredAtStart(sig)) sigaddset(&set, sig);
  };
  for (int sig : kEnding) add(sig);
  for (int sig : {SIGALRM, SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT}) add(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) add(sig);
  return set;
}

// Lives until the process ends (never freed): the signal thread runs while
// static objects are destroyed.
struct Process {
  sigset_t taken;
  context::Context ctx;
  context::CancelFunc cancel;
};

std::atomic<Process*> gProcess{nullptr};
// The deadly signal the process is ending of, once one is taken (set by
// the signal thread alone): the way out of main leaves the end to it.
std::atomic<int> gEndingBy{0};
std::mutex gStartMu;

errors::Error threadError(int err) {
  return errors::Errorf(text::Errno(err), "cannot start a thread: {}", text::ErrnoText(err));
}

// Dies of sig, at its default action, on this thread. Where the kernel
// drops it, as it drops a signal at its default action sent from inside a
// PID namespace to its first process (a container's entrypoint), ends as a
// shell tells a death by sig.
[[noreturn]] void dieOf(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  pthread_kill(pthread_self(), sig);
  std::_Exit(128 + sig);
}

// Ends the process of sig as its default action would, once the Cleanups
// have run and no file of ours that must not outlive it is left.
[[noreturn]] void endNow(int sig) {
  RunCleanups();
  fs::RemoveLeftTemporaryFiles();
  fs::RemoveEmptyOutputFiles();
  dieOf(sig);
}

// A deadly signal ends the process once no section is open. The signal
// thread never waits for them, so that an ending signal still cancels the
// process context meanwhile: the last section to close sends the signal
// again, to this thread alone, which then ends the process.
void endBy(int sig) {
  if (gEndingBy.load() == 0) {
    gEndingBy.store(sig);
    TellWaitsAside();
  }
  const int by = gEndingBy.load();
  const pthread_t thread = pthread_self();
  if (BeginEnd([thread, by] { pthread_kill(thread, by); })) endNow(by);
}

void* takeSignals(void* arg) {
  auto* p = static_cast<Process*>(arg);
  for (;;) {
    int sig = 0;
    if (sigwait(&p->taken, &sig) != 0) continue;
    if (isEnding(sig)) {
      // Cancelling again is a no-op: later ones are absorbed.
      p->cancel();
    } else {
      endBy(sig);
    }
  }
}

// The threads of RunDetached that have not been joined yet. Never destroyed:
// destroying a thread that was not joined ends the process.
struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;  // set once fn has returned
};

struct Workers {
  std::mutex mu;
  std::vector<Worker> list;
};

Workers& workers() {
  static auto* w = new Workers;
  return *w;
}

// Joins the threads whose work is done, which are ending or have ended;
// true when no work runs any more.
bool joinFinishedWorkers() {
  Workers& w = workers();
  std::vector<Worker> finished;
  bool running = false;
  {
    std::lock_guard lock(w.mu);
    std::vector<Worker> kept;
    for (Worker& worker : w.list) {
      (worker.done->load() ? finished : kept).push_back(std::move(worker));
    }
    w.list = std::move(kept);
    running = !w.list.empty();
  }
  for (Worker& worker : finished) worker.thread.join();
  return !running;
}

}  // namespace

errors::Result<void> RunDetached(std::function<void()> fn) {
  joinFinishedWorkers();  // keeps the list as short as the work under way
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread([fn = std::move(fn), done] {
      fn();
      done->store(true);
    });
  } catch (const std::system_error& e) {
    return errors::Unexpected(threadError(e.code().value()));
  }
  Workers& w = workers();
  std::lock_guard lock(w.mu);
  w.list.push_back({std::move(thread), std::move(done)});
  return {};
}

errors::Result<context::Context> Start() {
  std::lock_guard lock(gStartMu);
  if (const Process* started = gProcess.load()) return started->ctx;
  // Ignored (a daemon's habit that survives exec), SIGCHLD makes the kernel
  // reap every child at once, so that no wait for one, ours or a child's
  // for its own, could succeed: it goes back to its default, which every
  // child then inherits.
  if (struct sigaction child {}; ::sigaction(SIGCHLD, nullptr, &child) == 0 && child.sa_handler == SIG_IGN) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &dfl, nullptr);
  }
  auto* p = new Process;
  struct sigaction ignore {}, pipeWas{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &pipeWas);
  p->taken = takenSignals();
  sigset_t maskWas;
  pthread_sigmask(SIG_BLOCK, &p->taken, &maskWas);
  auto [ctx, cancel] = context::WithCancel(context::Background());
  p->ctx = ctx;
  p->cancel = cancel;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  const int rc = pthread_create(&thread, &attr, takeSignals, p);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    pthread_sigmask(SIG_SETMASK, &maskWas, nullptr);
    ::sigaction(SIGPIPE, &pipeWas, nullptr);
    delete p;
    return errors::Unexpected(threadError(rc));
  }
  gProcess.store(p);
  return ctx;
}

context::Context ProcessContext() {
  const Process* p = gProcess.load();
  return p != nullptr ? p->ctx : context::Background();
}

bool InterruptPending() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  for (int sig : kEnding) {
    if (sigismember(&pending, sig) == 1 && !ignoredAtStart(sig)) return true;
  }
  return false;
}

int SetChildSignals(posix_spawnattr_t* attr) {
  sigset_t none;
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigmask(attr, &none); rc != 0) return rc;
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (ignoredAtStart(sig)) sigdelset(&defaults, sig);
  }
  if (int rc = posix_spawnattr_setsigdefault(attr, &defaults); rc != 0) return rc;
  short flags = 0;
  if (int rc = posix_spawnattr_getflags(attr, &flags); rc != 0) return rc;
  return posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

namespace {

// Once a deadly signal is taken, the process dies of it (or, as process 1,
// ends with its status) as soon as no section is open, whatever the command
// made of the work the end refused it meanwhile: the way out waits for that.
void leaveTheEndToTheSignal() {
  if (gEndingBy.load() == 0) return;
  for (;;) pause();
}

}  // namespace

int Finish(int status) {
  TellWaits();
  WaitForSections();
  leaveTheEndToTheSignal();
  fs::RemoveLeftTemporaryFiles();
  const bool workRuns = !joinFinishedWorkers();
  // Asked after the waits, so that an interrupt taken meanwhile counts too.
  const bool interrupted = ProcessContext().Cancelled() || InterruptPending();
  if (!interrupted && !workRuns) return status;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

int FinishAfter(const std::function<int()>& command, const std::function<void(const std::string&)>& escaped) {
  int status = 1;
  try {
    status = command();
  } catch (const std::exception& e) {
    escaped(e.what());
  } catch (...) {
    escaped("unknown exception");
  }
  return Finish(status);
}

bool QuietOnBrokenPipe() { return !ignoredAtStart(SIGPIPE); }

void FinishByBrokenPipe() {
  TellWaits();
  WaitForSections();
  leaveTheEndToTheSignal();
  fs::RemoveLeftTemporaryFiles();
  dieOf(SIGPIPE);
}

}  // namespace zelctl::platform::shutdown
