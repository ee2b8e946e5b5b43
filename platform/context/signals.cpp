#include "platform/context/signals.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zelctl::platform::context {

namespace {

// Lives until the process ends (never freed): the signal thread may run
// while static objects are being destroyed.
struct SignalState {
  sigset_t watched;   // the signals that cancel (see watchedSignals)
  sigset_t original;  // the mask before they were blocked
  std::mutex mu;
  std::map<std::uint64_t, CancelFunc> registered;
  std::uint64_t nextId = 1;
  // The first registration, for ProcessContext until it stops.
  std::uint64_t processId = 0;
  Context process;
};

std::atomic<SignalState*> gState{nullptr};
std::once_flag gStartOnce;

// The requests to end that a person or the system sends: Ctrl+C, kill, the
// terminal closing, Ctrl+\. SIGHUP and SIGQUIT are left alone when the
// process started with them ignored (nohup, a job in the background of a
// script): whoever started it asked that they not end it.
sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  for (int sig : {SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  return set;
}

// With nobody registered a signal has its usual effect: unblock it in this
// thread and send it to ourselves (each watched signal ends the process
// unless it was ignored when we started).
void deliverAsUsual(const SignalState& s, int sig) {
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  pthread_kill(pthread_self(), sig);
  pthread_sigmask(SIG_BLOCK, &s.watched, nullptr);
}

void waitForSignals(SignalState* s) {
  for (;;) {
    int sig = 0;
    if (sigwait(&s->watched, &sig) != 0) continue;
    std::vector<CancelFunc> cancels;
    {
      std::lock_guard lock(s->mu);
      for (const auto& [id, cancel] : s->registered) cancels.push_back(cancel);
    }
    if (cancels.empty()) {
      deliverAsUsual(*s, sig);
      continue;
    }
    // Cancelling again on later signals is a no-op: they are absorbed.
    for (const auto& cancel : cancels) cancel();
  }
}

SignalState* start() {
  std::call_once(gStartOnce, [] {
    auto* s = new SignalState;
    s->watched = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &s->watched, &s->original);
    std::thread(waitForSignals, s).detach();
    gState.store(s);
  });
  return gState.load();
}

}  // namespace

SignalContext NotifyContext(const Context& parent) {
  SignalState* s = start();
  auto [ctx, cancel] = WithCancel(parent);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(s->mu);
    id = s->nextId++;
    s->registered.emplace(id, cancel);
    if (s->processId == 0) {
      s->processId = id;
      s->process = ctx;
    }
  }
  auto stop = [s, id, cancel] {
    {
      std::lock_guard lock(s->mu);
      s->registered.erase(id);
      if (s->processId == id) {
        s->processId = 0;
        s->process = Background();
      }
    }
    cancel();
  };
  return {ctx, std::move(stop)};
}

Context ProcessContext() {
  SignalState* s = gState.load();
  if (s == nullptr) return Background();
  std::lock_guard lock(s->mu);
  return s->process;
}

bool SignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  const SignalState* s = gState.load();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (sigismember(&pending, sig) == 1 && (s == nullptr || sigismember(&s->watched, sig) == 1)) return true;
  }
  return false;
}

sigset_t SpawnSignalMask() {
  if (const SignalState* s = gState.load()) return s->original;
  sigset_t current;
  sigemptyset(&current);
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return current;
}

int SetSpawnSignalMask(posix_spawnattr_t* attr) {
  sigset_t mask = SpawnSignalMask();
  if (int rc = posix_spawnattr_setsigmask(attr, &mask); rc != 0) return rc;
  short flags = 0;
  if (int rc = posix_spawnattr_getflags(attr, &flags); rc != 0) return rc;
  return posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK));
}

}  // namespace zelctl::platform::context
