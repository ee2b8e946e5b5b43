#include "platform/fs/fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/text/text.hpp"

namespace zelctl::platform::fs {

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int Fd::Release() { return std::exchange(fd_, -1); }

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

errors::Result<void> Fd::Close(std::string_view path) {
  // Linux releases the descriptor even when close fails (EINTR included),
  // so it is never retried.
  if (::close(std::exchange(fd_, -1)) != 0) return errors::Unexpected(text::PathError("close", path, errno));
  return {};
}

}  // namespace zelctl::platform::fs
