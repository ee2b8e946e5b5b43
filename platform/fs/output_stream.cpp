#include "platform/fs/output_stream.hpp"

#include <unistd.h>

#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"

namespace zelctl::platform::fs {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

OutputStreamBuf::OutputStreamBuf(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), terminal_(::isatty(fd) == 1), buffer_(kBufferSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool OutputStreamBuf::writeOut(std::string_view data) {
  if (failure_) return false;
  if (auto written = WriteAll(fd_, data, name_); !written) {
    failure_ = written.error();
    return false;
  }
  return true;
}

bool OutputStreamBuf::flushBuffer() {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return pending.empty() ? !failure_ : writeOut(pending);
}

OutputStreamBuf::int_type OutputStreamBuf::overflow(int_type ch) {
  if (!flushBuffer()) return traits_type::eof();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  if (terminal_ && !flushBuffer()) return traits_type::eof();
  return ch;
}

std::streamsize OutputStreamBuf::xsputn(const char* s, std::streamsize n) {
  if (failure_) return 0;
  const auto size = static_cast<std::size_t>(n);
  if (!terminal_ && size <= static_cast<std::size_t>(epptr() - pptr())) {
    traits_type::copy(pptr(), s, size);
    pbump(static_cast<int>(n));
    return n;
  }
  // Large pieces, and everything on a terminal, go out directly.
  if (!flushBuffer() || !writeOut(std::string_view(s, size))) return 0;
  return n;
}

int OutputStreamBuf::sync() { return flushBuffer() ? 0 : -1; }

errors::Result<void> FlushStream(std::ostream& out, std::string_view name) {
  out.flush();
  const bool good = static_cast<bool>(out);
  out.clear();
  // The buffer remembers a failure even after its stream was cleared.
  if (const auto* buf = dynamic_cast<const OutputStreamBuf*>(out.rdbuf()); buf != nullptr && buf->Failure()) {
    return errors::Unexpected(*buf->Failure());
  }
  if (good) return {};
  return errors::Unexpected(fmt::format("write {}: the stream failed", name));
}

}  // namespace zelctl::platform::fs
