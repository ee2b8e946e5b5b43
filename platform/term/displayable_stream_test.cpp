#include "platform/term/displayable_stream.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelctl::platform::term {
namespace {

// What reaches the terminal of pieces written and flushed one by one, as
// helm's output is passed on.
TEST(DisplayableStreamTest, ShowsOutputFromElsewhereAsTheLogDoes) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::string want;
  };
  const Case cases[] = {
      {"plain lines, tabs and UTF-8", {"NOTES:\n\tthé 日本\n"}, "NOTES:\n\tthé 日本\n"},
      {"title, clipboard, clear, other screen",
       {"\x1b]0;owned\x07\x1b]52;c;aGk=\x1b\\\x1b[2J\x1b[?1049h\n"},
       "\uFFFD]0;owned\uFFFD\uFFFD]52;c;aGk=\uFFFD\\\uFFFD[2J\uFFFD[?1049h\n"},
      {"a colour, which would stay on", {"\x1b[8mhidden\x1b[30;40m\n"}, "\uFFFD[8mhidden\uFFFD[30;40m\n"},
      {"C1 controls, carriage return, invalid bytes",
       {"\xc2\x9b"
        "2J\r\xff\n"},
       "\uFFFD2J\uFFFD\uFFFD\n"},
      {"a bidirectional override",
       {"abc\xe2\x80\xae"
        "def\n"},
       "abc\uFFFDdef\n"},
      // A character split between two flushes is whole once its end comes.
      {"a character split across writes", {"caf\xc3", "\xa9 \xe6\x97", "\xa5\n"}, "café 日\n"},
      {"a C1 control split across writes",
       {"x\xc2",
        "\x9b"
        "2J\n"},
       "x\uFFFD2J\n"},
      // What is still held when the stream ends is passed on, as what it is.
      {"a character cut short at the end", {"end\xe6\x97"}, "end\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream terminal;
    {
      DisplayableStream out(terminal);
      for (const std::string& piece : c.pieces) {
        out << piece;
        out.flush();
      }
    }
    EXPECT_EQ(terminal.str(), c.want);
  }
}

// Each flush passes on what has been written, so lines keep their order
// with whatever else writes to the same terminal.
TEST(DisplayableStreamTest, AFlushPassesOnWhatWasWritten) {
  std::ostringstream terminal;
  DisplayableStream out(terminal);
  out << "first\n";
  EXPECT_EQ(terminal.str(), "");
  out.flush();
  EXPECT_EQ(terminal.str(), "first\n");
  out << 'x';
  out.flush();
  EXPECT_EQ(terminal.str(), "first\nx");
}

}  // namespace
}  // namespace zelctl::platform::term
