#include "platform/process/running_child.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/shutdown/waits.hpp"

namespace zelctl::platform::process {

namespace {

struct Child {
  std::string program;
  pid_t pid = 0;  // 0 until it is known
  bool told = false;
};

// Never destroyed: the signal thread may tell while static objects go.
struct Children {
  std::mutex mu;
  std::map<std::uint64_t, Child> running;  // those no stop can kill
  std::uint64_t next = 1;
};

// Says, once for each, which children the end waits for. The lines go
// through the program's logger, above a spinner that is drawing, after the
// lock is let go: a standard error that blocks must not hold up the children.
void tell(Children& c) {
  std::vector<Child> untold;
  {
    std::lock_guard lock(c.mu);
    for (auto& [id, child] : c.running) {
      if (child.told) continue;
      child.told = true;
      untold.push_back(child);
    }
  }
  for (const Child& child : untold) {
    const std::string message = fmt::format("Waiting for {} to finish", child.program);
    if (child.pid == 0) {
      log::Default()->Info(message);
    } else {
      log::Default()->Info(message, log::Int("pid", static_cast<std::int64_t>(child.pid)));
    }
  }
}

Children& children() {
  static auto* c = [] {
    auto* made = new Children;
    shutdown::AddWaitTeller([made] { tell(*made); });
    return made;
  }();
  return *c;
}

}  // namespace

errors::Result<RunningChild> RunningChild::Begin(std::string program, bool killable) {
  auto section = shutdown::Section::Open();
  if (!section) return errors::Unexpected(section.error());
  RunningChild running(std::move(*section));
  if (!killable) {
    Children& c = children();
    std::lock_guard lock(c.mu);
    running.id_ = c.next++;
    c.running.emplace(running.id_, Child{std::move(program), 0, false});
  }
  return running;
}

void RunningChild::Started(pid_t pid) {
  if (id_ == 0) return;
  Children& c = children();
  std::lock_guard lock(c.mu);
  if (auto it = c.running.find(id_); it != c.running.end()) it->second.pid = pid;
}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : section_(std::move(other.section_)), id_(std::exchange(other.id_, 0)) {}

RunningChild::~RunningChild() {
  if (id_ == 0) return;
  Children& c = children();
  std::lock_guard lock(c.mu);
  c.running.erase(id_);
}

}  // namespace zelctl::platform::process
