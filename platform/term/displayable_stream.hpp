#pragma once

#include <ostream>
#include <streambuf>
#include <string>

// Output from elsewhere (a child's) passed on to a terminal, shown as the
// log shows such text: it cannot retitle the terminal, write its clipboard,
// clear it or leave a colour on.
namespace zelctl::platform::term {

// A stream that passes what is written to it on to target at each flush, with
// every control character but tab and line feed, every escape sequence,
// every bidirectional override and every byte that is not UTF-8 shown as
// U+FFFD (text::Displayable). A character split between two flushes is held
// until its end comes; what is still held is passed on when the stream ends.
class DisplayableStream : public std::ostream {
 public:
  explicit DisplayableStream(std::ostream& target);
  ~DisplayableStream() override;
  DisplayableStream(const DisplayableStream&) = delete;
  DisplayableStream& operator=(const DisplayableStream&) = delete;

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(std::ostream& target) : out_(target) {}
    // Passes on everything, a character cut short included.
    void Finish();

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    void pass(std::size_t n);

    std::ostream& out_;
    std::string pending_;
  };
  Buf buf_;
};

}  // namespace zelctl::platform::term
