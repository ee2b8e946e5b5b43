#include "platform/shutdown/waits.hpp"

#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/shutdown/shutdown.hpp"

namespace zelctl::platform::shutdown {

namespace {

// Never destroyed: the signal thread may tell while static objects go.
struct Tellers {
  std::mutex mu;
  std::vector<std::function<void()>> list;
  bool onCancel = false;  // TellWaits runs when the process context is cancelled
};

Tellers& tellers() {
  static auto* t = new Tellers;
  return *t;
}

// Has the cancellation of the process context tell, once Start made it.
// Never destroyed, so that it stays registered while the process lives.
void tellOnCancel() {
  Tellers& t = tellers();
  {
    std::lock_guard lock(t.mu);
    if (t.onCancel) return;
    const std::stop_token done = ProcessContext().Done();
    if (!done.stop_possible()) return;  // before Start: nothing cancels yet
    t.onCancel = true;
  }
  // Outside the lock: a context already cancelled tells at once, here. The
  // telling writes to standard error, which may block: never on the signal
  // thread, which cancels everything else.
  new std::stop_callback(ProcessContext().Done(), [] { TellWaitsAside(); });
}

}  // namespace

void AddWaitTeller(std::function<void()> tell) {
  {
    Tellers& t = tellers();
    std::lock_guard lock(t.mu);
    t.list.push_back(std::move(tell));
  }
  tellOnCancel();
}

void TellWaits() {
  std::vector<std::function<void()>> list;
  {
    Tellers& t = tellers();
    std::lock_guard lock(t.mu);
    list = t.list;
  }
  for (const auto& tell : list) tell();
}

void TellWaitsAside() {
  // Without a thread to tell on, the wait goes on untold rather than risk
  // blocking the caller.
  static_cast<void>(RunDetached(TellWaits));
}

}  // namespace zelctl::platform::shutdown
