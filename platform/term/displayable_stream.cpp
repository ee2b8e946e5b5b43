#include "platform/term/displayable_stream.hpp"

#include "platform/text/text.hpp"

namespace zelctl::platform::term {

namespace {

// A child that never flushes still reaches the terminal in pieces of this size.
constexpr std::size_t kLongestPending = 64 * 1024;

// The length of s without a character cut short at its end.
std::size_t whole(const std::string& s) { return text::RuneBoundary(s, s.size()); }

}  // namespace

DisplayableStream::DisplayableStream(std::ostream& target) : std::ostream(nullptr), buf_(target) { rdbuf(&buf_); }

DisplayableStream::~DisplayableStream() { buf_.Finish(); }

void DisplayableStream::Buf::pass(std::size_t n) {
  if (n == 0) return;
  out_ << text::Displayable(std::string_view(pending_).substr(0, n), "\t\n");
  out_.flush();
  pending_.erase(0, n);
}

void DisplayableStream::Buf::Finish() { pass(pending_.size()); }

DisplayableStream::Buf::int_type DisplayableStream::Buf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  if (pending_.size() >= kLongestPending) pass(whole(pending_));
  return c;
}

std::streamsize DisplayableStream::Buf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  if (pending_.size() >= kLongestPending) pass(whole(pending_));
  return n;
}

int DisplayableStream::Buf::sync() {
  pass(whole(pending_));
  return out_ ? 0 : -1;
}

}  // namespace zelctl::platform::term
