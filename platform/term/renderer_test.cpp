#include "platform/term/renderer.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "testing/pty/pty.hpp"

namespace zelctl::platform::term {
namespace {

TEST(RendererTest, FramesGoBackOverThePreviousOne) {
  testutil::PtyPair pty(5, 10);
  Renderer r(Output::Fd(pty.slave()), true);
  r.SetSize(10, 5);
  EXPECT_EQ(r.Frame("a\nb\n"), "\x1b[2Ka\r\n\x1b[2Kb\r\n\x1b[2K");
  ASSERT_TRUE(r.Draw("a\nb\n").has_value());
  // Back up two lines; the frame is shorter, so what is below goes.
  EXPECT_EQ(r.Frame("c\n"), "\x1b[2A\r\x1b[2Kc\r\n\x1b[2K\x1b[J");
  ASSERT_TRUE(r.Draw("c\n").has_value());
  EXPECT_EQ(r.Frame("d"), "\x1b[1A\r\x1b[2Kd\x1b[J");
  EXPECT_EQ(r.Frame("e\n"), "\x1b[1A\r\x1b[2Ke\r\n\x1b[2K");
  // Lines wider than the window are wrapped, and only its last rows are kept.
  EXPECT_EQ(r.Frame("0123456789abc\n"), "\x1b[1A\r\x1b[2K0123456789\r\n\x1b[2Kabc\r\n\x1b[2K");
  EXPECT_EQ(r.Frame("one two three\n"), "\x1b[1A\r\x1b[2Kone two\r\n\x1b[2Kthree\r\n\x1b[2K");
  EXPECT_EQ(r.Frame("1\n2\n3\n4\n5\n6\n"), "\x1b[1A\r\x1b[2K3\r\n\x1b[2K4\r\n\x1b[2K5\r\n\x1b[2K6\r\n\x1b[2K");
}

// While the program runs only the rows that fit the window are drawn; the
// final view is drawn whole, the terminal scrolling what does not fit.
TEST(RendererTest, TheFinalViewIsWhole) {
  testutil::PtyPair pty(3, 10);
  pty.RawOutput();
  Renderer r(Output::Fd(pty.slave()), true);
  r.SetSize(10, 3);
  ASSERT_TRUE(r.Draw("1\n2\n3\n4\n").has_value());
  ASSERT_TRUE(r.Finish("1\n2\n3\n4 five sixty\n").has_value());
  ASSERT_TRUE(pty.WaitFor("sixty"));
  EXPECT_NE(pty.Output().find("\x1b[2A\r\x1b[2K1\r\n\x1b[2K2\r\n\x1b[2K3\r\n\x1b[2K4 five\r\n\x1b[2Ksixty\r\n\x1b[2K"),
            std::string::npos)
      << pty.Output();
}

// A narrower window re-wraps the rows already drawn, as terminals do: the
// next frame starts as many rows up as they now take; a wider one joins
// nothing.
TEST(RendererTest, AResizeCountsTheRowsTheLastFrameTakesNow) {
  testutil::PtyPair pty(10, 20);
  Renderer r(Output::Fd(pty.slave()), true);
  r.SetSize(20, 10);
  ASSERT_TRUE(r.Draw("0123456789abcdef\nx\n").has_value());
  r.SetSize(8, 10);
  EXPECT_EQ(r.Frame("y\n"), "\x1b[3A\r\x1b[2Ky\r\n\x1b[2K\x1b[J");
  r.SetSize(30, 10);
  EXPECT_EQ(r.Frame("y\n"), "\x1b[2A\r\x1b[2Ky\r\n\x1b[2K\x1b[J");
}

// Others' lines go where the view was, and the view is drawn again below
// them; line feeds return the carriage, as the terminal may be raw.
TEST(RendererTest, LinesPrintedAboveTheView) {
  testutil::PtyPair pty(10, 20);
  pty.RawOutput();
  Renderer r(Output::Fd(pty.slave()), true);
  r.SetSize(20, 10);
  ASSERT_TRUE(r.Draw("spin\n").has_value());
  ASSERT_TRUE(r.PrintAbove("log one\nlog two\n").has_value());
  EXPECT_EQ(r.Frame("spun\n"), "\x1b[1A\r\x1b[2Kspun\r\n\x1b[2K");
  ASSERT_TRUE(pty.WaitFor("log two"));
  ASSERT_TRUE(pty.ReadUntil([](const std::string& s) { return s.ends_with("spin\r\n\x1b[2K"); }));
  EXPECT_NE(pty.Output().find("\x1b[1A\r\x1b[Jlog one\r\nlog two\r\n\x1b[2Kspin\r\n\x1b[2K"), std::string::npos)
      << pty.Output();
}

TEST(RendererTest, AnUnchangedViewWritesNothing) {
  testutil::PtyPair pty;
  Renderer r(Output::Fd(pty.slave()), true);
  ASSERT_TRUE(r.Draw("same\n").has_value());
  ASSERT_TRUE(r.Draw("same\n").has_value());
  ASSERT_TRUE(pty.WaitFor("same"));
  EXPECT_FALSE(pty.ReadUntil([](const std::string& s) { return s.find("same", s.find("same") + 1) != std::string::npos; },
                             std::chrono::milliseconds(50)));
}

TEST(RendererTest, ElsewhereOnlyTheFinalViewIsWritten) {
  std::ostringstream out;
  Renderer r(out, false);
  ASSERT_TRUE(r.Start().has_value());
  ASSERT_TRUE(r.Draw("first\n").has_value());
  ASSERT_TRUE(r.Finish("last\n").has_value());
  ASSERT_TRUE(r.Stop().has_value());
  EXPECT_EQ(out.str(), "last\n");
}

}  // namespace
}  // namespace zelctl::platform::term
