#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::term {

// Where a program reads its keys: a file descriptor (standard input, a
// terminal, a pipe), an in-memory stream, or nothing at all. std::cin stands
// for file descriptor 0, so a command passes its input stream as it is.
// A stream that is not backed by a descriptor is read a byte at a time as
// the program needs it and must not block (a string stream, a file).
class Input {
 public:
  Input() = default;  // no input: the program reads no keys
  Input(std::istream& in);
  static Input Fd(int fd);

  bool None() const { return fd_ < 0 && stream_ == nullptr; }
  int fd() const { return fd_; }
  std::istream* stream() const { return stream_; }
  bool IsTerminal() const;

 private:
  int fd_ = -1;
  std::istream* stream_ = nullptr;
};

// Where a program draws: a file descriptor or a stream. std::cerr, std::clog
// and std::cout stand for descriptors 2 and 1 (after flushing the stream),
// so the terminal behind them is recognised.
class Output {
 public:
  Output(std::ostream& out);
  static Output Fd(int fd);

  int fd() const { return fd_; }
  bool IsTerminal() const;
  // Writes all of data, retrying after interruptions and short writes.
  errors::Result<void> Write(std::string_view data) const;

 private:
  Output() = default;
  int fd_ = -1;
  std::ostream* stream_ = nullptr;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

// The size of the terminal behind fd, if it is one.
std::optional<WindowSize> GetWindowSize(int fd);

}  // namespace zelctl::platform::term
