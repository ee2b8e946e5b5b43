#include "platform/term/sink.hpp"

#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/term/renderer.hpp"
#include "testing/pty/pty.hpp"

namespace zelctl::platform::term {
namespace {

// What the terminal shows as lines, the cursor movements and clearing left
// out: enough to see what was written whole.
std::vector<std::string> writtenLines(const std::string& out) {
  static const std::regex kEscape("\x1b\\[[0-9;?]*[A-Za-z]");
  const std::string plain = std::regex_replace(out, kEscape, "");
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t nl; (nl = plain.find("\r\n", at)) != std::string::npos; at = nl + 2) {
    std::string line = plain.substr(at, nl - at);
    if (const std::size_t cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
    lines.push_back(line);
  }
  return lines;
}

TEST(SinkTest, WithoutAProgramBytesPassAsTheyAre) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(SinkWrite(fds[1], "one\ntw").has_value());
  ASSERT_TRUE(SinkWrite(fds[1], "o").has_value());
  ::close(fds[1]);
  std::string got(16, '\0');
  got.resize(static_cast<std::size_t>(::read(fds[0], got.data(), got.size())));
  ::close(fds[0]);
  EXPECT_EQ(got, "one\ntwo");
}

// Whole lines go above the view at once; the start of a line waits for its
// end, and what is left of it when the program ends goes above the final
// view.
TEST(SinkTest, LinesGoAboveTheViewAndPartsWaitForTheirEnd) {
  testutil::PtyPair pty(10, 40);
  pty.RawOutput();
  Renderer r(Output::Fd(pty.slave()), true);
  r.SetSize(40, 10);
  SinkScope scope(pty.slave(), r);
  ASSERT_TRUE(r.Draw(" spinning\n").has_value());
  ASSERT_TRUE(SinkWrite(pty.slave(), "WRN first\nsec").has_value());
  ASSERT_TRUE(pty.WaitFor("WRN first\r\n\x1b[2K spinning\r\n"));
  EXPECT_EQ(pty.Output().find("sec"), std::string::npos);
  ASSERT_TRUE(SinkWrite(pty.slave(), "ond\nthird").has_value());
  ASSERT_TRUE(pty.WaitFor("second\r\n\x1b[2K spinning\r\n"));
  ASSERT_TRUE(scope.End([&] { return r.Finish(" done\n"); }).has_value());
  // After the claim, writes go straight to the terminal, below the view.
  ASSERT_TRUE(SinkWrite(pty.slave(), "after\n").has_value());
  ASSERT_TRUE(pty.WaitFor("after\n"));
  // Each line as written, in order (the last " spinning" is then drawn over).
  EXPECT_EQ(writtenLines(pty.Output()), (std::vector<std::string>{" spinning", "WRN first", " spinning", "second",
                                                                   " spinning", "third", " spinning", " done"}))
      << pty.Output();
}

// Lines from several threads, each written in pieces as a child's output
// arrives, while the view is redrawn: every line shows whole, once, and
// never inside a frame.
TEST(SinkTest, LinesFromManyThreadsStayWhole) {
  testutil::PtyPair pty(24, 80);
  pty.RawOutput();
  Renderer r(Output::Fd(pty.slave()), true);
  r.SetSize(80, 24);
  std::string out;
  std::thread reader([&] { pty.WaitFor("the end"); });
  {
    SinkScope scope(pty.slave(), r);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([t, fd = pty.slave()] {
        for (int i = 0; i < 50; ++i) {
          const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
          (void)SinkWrite(fd, line.substr(0, 7));
          (void)SinkWrite(fd, line.substr(7));
        }
      });
    }
    for (int frame = 0; frame < 200; ++frame) (void)r.Draw("frame " + std::to_string(frame) + "\n");
    for (std::thread& w : writers) w.join();
    ASSERT_TRUE(scope.End([&] { return r.Finish("the end\n"); }).has_value());
  }
  reader.join();
  std::map<std::string, int> seen;
  for (const std::string& line : writtenLines(pty.Output())) {
    if (line.starts_with("frame ")) continue;
    ++seen[line];
  }
  EXPECT_EQ(seen.size(), 4u * 50u + 1u);
  for (const auto& [line, times] : seen) {
    EXPECT_EQ(times, 1) << line;
    EXPECT_TRUE(line == "the end" || std::regex_match(line, std::regex("thread \\d line \\d+"))) << line;
  }
}

}  // namespace
}  // namespace zelctl::platform::term
