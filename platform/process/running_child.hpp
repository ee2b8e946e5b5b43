#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/errors/errors.hpp"
#include "platform/shutdown/section.hpp"

// What the end of the process knows of a child while it runs: it waits for
// every child, so that none outlives the program, and says on standard
// error that it does for a child that no stop can kill (one let finish, as
// the engine's helm runs are). Private to platform/process.
namespace zelctl::platform::process {

class RunningChild {
 public:
  // Opened before program starts, so that the end knows of it from its
  // first moment on. Unless killable (a stop may end it), the end says
  // once that it waits for it. Fails with shutdown::ErrEnding once the end
  // has begun: no child starts then.
  static errors::Result<RunningChild> Begin(std::string program, bool killable);

  // The child runs as pid, which the end names from then on.
  void Started(pid_t pid);

  RunningChild(RunningChild&& other) noexcept;
  RunningChild& operator=(RunningChild&&) = delete;
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  // The child has been reaped: the end no longer waits for it.
  ~RunningChild();

 private:
  explicit RunningChild(shutdown::Section section) : section_(std::move(section)) {}

  shutdown::Section section_;
  std::uint64_t id_ = 0;  // 0: not among those the end tells of
};

}  // namespace zelctl::platform::process
