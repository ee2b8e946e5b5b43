#include "platform/fs/output_stream.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::fs {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// Without a descriptor to wake it, a wait looks at the context this often.
constexpr int kCancelCheckMs = 100;

}  // namespace

bool MayWaitForReader(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

bool WaitWritable(int fd, const context::Context& ctx, std::optional<context::DoneFd>& done) {
  // Most writes need no wait, nor the descriptor that ends one.
  pollfd now{fd, POLLOUT, 0};
  if (::poll(&now, 1, 0) == 1) return true;
  if (!done) done.emplace(ctx);
  pollfd fds[2] = {{fd, POLLOUT, 0}, {done->Get(), POLLIN, 0}};
  const int timeout = done->Get() >= 0 ? -1 : kCancelCheckMs;
  for (;;) {
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    // POLLERR, POLLHUP and POLLNVAL too: the write tells what went wrong.
    if (n < 0 || fds[0].revents != 0) return true;
    if (ctx.Cancelled()) return false;
  }
}

int WriteUnlessCancelled(int fd, std::string_view data, bool mayWait, const context::Context& ctx,
                         std::optional<context::DoneFd>& done) {
  while (!data.empty()) {
    if (mayWait && !WaitWritable(fd, ctx, done)) return ECANCELED;
    // A pipe with room for a write of at most PIPE_BUF bytes takes it whole
    // at once; a larger one could block again after poll said writable.
    const std::size_t piece = mayWait ? std::min<std::size_t>(data.size(), PIPE_BUF) : data.size();
    const ssize_t n = ::write(fd, data.data(), piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor made non-blocking by whoever shares it: wait for room,
      // through WaitWritable where that ends on cancellation.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!mayWait) {
          pollfd p{fd, POLLOUT, 0};
          ::poll(&p, 1, -1);
        }
        continue;
      }
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

OutputStreamBuf::OutputStreamBuf(int fd, std::string name, context::Context ctx)
    : fd_(fd),
      name_(std::move(name)),
      terminal_(::isatty(fd) == 1),
      mayWait_(ctx.Done().stop_possible() && MayWaitForReader(fd)),
      ctx_(std::move(ctx)),
      buffer_(kBufferSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool OutputStreamBuf::writeOut(std::string_view data) {
  if (failure_) return false;
  const int err = WriteUnlessCancelled(fd_, data, mayWait_, ctx_, done_);
  if (err == 0) return true;
  if (err == ECANCELED) {
    failure_ = errors::Wrap(fmt::format("write {}", name_), context::Canceled());
  } else {
    readerGone_ = err == EPIPE;
    failure_ = text::PathError("write", name_, err);
  }
  return false;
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

bool ReaderGone(const std::ostream& out) {
  const auto* buf = dynamic_cast<const OutputStreamBuf*>(out.rdbuf());
  return buf != nullptr && buf->ReaderGone();
}

}  // namespace zelctl::platform::fs
