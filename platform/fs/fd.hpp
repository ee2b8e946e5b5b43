#pragma once

#include <string_view>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::fs {

// A file descriptor that closes itself. Closing in the destructor ignores a
// failure; a writer that must know whether its data reached the file calls
// Close and looks at the result.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

  // Gives up ownership: the descriptor is the caller's to close.
  int Release();
  // Closes the descriptor (if any), ignoring a failure.
  void Reset();
  // Closes the descriptor; a failure reads "close PATH: <cause>". The
  // descriptor is gone either way.
  errors::Result<void> Close(std::string_view path);

 private:
  int fd_ = -1;
};

}  // namespace zelctl::platform::fs
