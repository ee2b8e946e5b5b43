#pragma once

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::fs {

// An output stream buffer over a descriptor it does not own (standard
// output). Unlike the standard library's, it keeps the cause of a failed
// write, so that the failure can be told in the operating system's words.
// After a failure everything more is dropped. On a terminal every write goes
// out at once, so that results and log lines keep their order there.
class OutputStreamBuf : public std::streambuf {
 public:
  // name stands for the descriptor in failures: "write NAME: broken pipe".
  OutputStreamBuf(int fd, std::string name);
  OutputStreamBuf(const OutputStreamBuf&) = delete;
  OutputStreamBuf& operator=(const OutputStreamBuf&) = delete;

  // The first failed write, if any.
  const std::optional<errors::Error>& Failure() const { return failure_; }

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
  std::vector<char> buffer_;
  std::optional<errors::Error> failure_;
};

// Flushes out and tells whether everything written to it so far went out. A
// failure reads "write NAME: <cause>" when out writes through an
// OutputStreamBuf, else "write NAME: the stream failed".
errors::Result<void> FlushStream(std::ostream& out, std::string_view name);

}  // namespace zelctl::platform::fs
