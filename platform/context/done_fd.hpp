#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include "platform/context/context.hpp"

namespace zelctl::platform::context {

// A descriptor that turns readable once a context is cancelled, so that a
// poll waiting on other descriptors ends on cancellation too: put Get() in
// the poll set with POLLIN. It is never read, so it stays readable.
class DoneFd {
 public:
  // Get() is -1 when ctx can never be cancelled (nothing to wait for) or no
  // descriptor could be made (too many open files); a caller then polls
  // with a time-out and looks at ctx.Cancelled().
  explicit DoneFd(const Context& ctx);
  ~DoneFd();
  DoneFd(const DoneFd&) = delete;
  DoneFd& operator=(const DoneFd&) = delete;

  int Get() const { return fd_; }

 private:
  int fd_ = -1;
  // Declared after fd_ and reset first: once gone, no late cancellation
  // writes to the closed descriptor.
  std::optional<std::stop_callback<std::function<void()>>> onCancel_;
};

}  // namespace zelctl::platform::context
