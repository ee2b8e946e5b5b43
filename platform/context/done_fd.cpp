#include "platform/context/done_fd.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zelctl::platform::context {

DoneFd::DoneFd(const Context& ctx) {
  const std::stop_token done = ctx.Done();
  if (!done.stop_possible()) return;
  // Close on exec: a child must not keep it; non-blocking: the callback runs
  // on whichever thread cancels and must never wait.
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0) return;
  // Runs at once when ctx is already cancelled.
  onCancel_.emplace(done, [fd = fd_] {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  });
}

DoneFd::~DoneFd() {
  onCancel_.reset();  // waits for a callback running on another thread
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zelctl::platform::context
