#pragma once

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/context/done_fd.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::platform::fs {

// An output stream buffer over a descriptor it does not own (standard
// output). Unlike the standard library's, it keeps the cause of a failed
// write, so that the failure can be told in the operating system's words.
// After a failure everything more is dropped. On a terminal every write goes
// out at once, so that results and log lines keep their order there.
//
// A write never waits past ctx's cancellation: to a pipe, FIFO, terminal or
// socket it waits with poll until the descriptor takes more, or ctx is
// cancelled, and then writes no more than PIPE_BUF bytes, which such a
// descriptor then takes without blocking. A reader that stopped reading thus
// holds the program only until it is asked to end; what was not written is
// given up ("write NAME: context canceled", Is context::Canceled()). Once
// ctx is cancelled, what the descriptor takes at once still goes out. The
// descriptor is left blocking: it is shared with whoever started us.
class OutputStreamBuf : public std::streambuf {
 public:
  // name stands for the descriptor in failures: "write NAME: broken pipe".
  // With a ctx that can never be cancelled, writes simply block.
  OutputStreamBuf(int fd, std::string name, context::Context ctx = context::Background());
  OutputStreamBuf(const OutputStreamBuf&) = delete;
  OutputStreamBuf& operator=(const OutputStreamBuf&) = delete;

  // The first failed write, if any.
  const std::optional<errors::Error>& Failure() const { return failure_; }

  // Whether the first failed write found the reader gone (EPIPE), as when
  // a pipe's reader such as `head` ended.
  bool ReaderGone() const { return readerGone_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool flushBuffer();
  bool writeOut(std::string_view data);

  int fd_;
  std::string name_;
  bool terminal_;
  // A regular file or block device takes every write without waiting for
  // anybody; anything else may wait for a reader.
  bool mayWait_;
  context::Context ctx_;
  std::optional<context::DoneFd> done_;  // made at the first wait
  std::vector<char> buffer_;
  std::optional<errors::Error> failure_;
  bool readerGone_ = false;
};

// Whether a write to fd may wait for a reader: anything but a regular file
// or a block device (a pipe, a FIFO, a terminal, a socket).
bool MayWaitForReader(int fd);

// Waits until fd takes a write (or will fail one): true; false when ctx is
// cancelled while it takes none. What fd takes at once counts even after
// the cancellation. done, the descriptor that wakes the wait, is made at
// the first wait that needs it. Once it says true, a write of at most
// PIPE_BUF bytes does not block.
bool WaitWritable(int fd, const context::Context& ctx, std::optional<context::DoneFd>& done);

// Writes all of data to fd, retrying after interruptions and short writes.
// Where a write may wait for a reader (mayWait, as MayWaitForReader says),
// it waits with WaitWritable and writes at most PIPE_BUF bytes at a time, so
// that it never blocks past ctx's cancellation. Returns 0, the errno of the
// failed write, or ECANCELED when ctx was cancelled while fd took nothing.
[[nodiscard]] int WriteUnlessCancelled(int fd, std::string_view data, bool mayWait, const context::Context& ctx,
                                       std::optional<context::DoneFd>& done);

// Flushes out and tells whether everything written to it so far went out. A
// failure reads "write NAME: <cause>" when out writes through an
// OutputStreamBuf, else "write NAME: the stream failed".
errors::Result<void> FlushStream(std::ostream& out, std::string_view name);

// Whether out writes through an OutputStreamBuf whose reader went away.
bool ReaderGone(const std::ostream& out);

}  // namespace zelctl::platform::fs
