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
  // Lines are cut to the window's width, and only its last rows are kept.
  EXPECT_EQ(r.Frame("0123456789abc\n"), "\x1b[1A\r\x1b[2K0123456789\r\n\x1b[2K");
  EXPECT_EQ(r.Frame("1\n2\n3\n4\n5\n6\n"), "\x1b[1A\r\x1b[2K3\r\n\x1b[2K4\r\n\x1b[2K5\r\n\x1b[2K6\r\n\x1b[2K");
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
