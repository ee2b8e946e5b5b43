#include "platform/term/io.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>

#include "platform/context/done_fd.hpp"
#include "platform/fs/output_stream.hpp"
#include "platform/shutdown/shutdown.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::term {

Input::Input(std::istream& in) {
  if (&in == &std::cin) {
    fd_ = STDIN_FILENO;
  } else {
    stream_ = &in;
  }
}

Input Input::Fd(int fd) {
  Input in;
  in.fd_ = fd;
  return in;
}

bool Input::IsTerminal() const { return fd_ >= 0 && isatty(fd_) == 1; }

Output::Output(std::ostream& out) {
  if (&out == &std::cerr || &out == &std::clog || &out == &std::cout) {
    out.flush();
    fd_ = &out == &std::cout ? STDOUT_FILENO : STDERR_FILENO;
  } else {
    stream_ = &out;
  }
}

Output Output::Fd(int fd) {
  Output out;
  out.fd_ = fd;
  return out;
}

bool Output::IsTerminal() const { return fd_ >= 0 && isatty(fd_) == 1; }

errors::Result<void> Output::Write(std::string_view data) const {
  if (stream_ != nullptr) {
    stream_->write(data.data(), static_cast<std::streamsize>(data.size()));
    stream_->flush();
    if (!*stream_) return errors::Unexpected("write to the output stream failed");
    return {};
  }
  // A reader that stopped reading (`2>&1 | stuck`) holds a log line or a
  // frame only until the process is asked to end; then what is not taken at
  // once is given up, as standard output gives it up.
  std::optional<context::DoneFd> done;
  const int err = fs::WriteUnlessCancelled(fd_, data, fs::MayWaitForReader(fd_), shutdown::ProcessContext(), done);
  if (err == ECANCELED) return errors::Unexpected(errors::Wrap("write output", context::Canceled()));
  if (err != 0) return errors::Unexpected(errors::Errorf(text::Errno(err), "write output: {}", text::ErrnoText(err)));
  return {};
}

std::optional<WindowSize> GetWindowSize(int fd) {
  if (fd < 0) return std::nullopt;
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return WindowSize{ws.ws_col, ws.ws_row};
}

}  // namespace zelctl::platform::term
