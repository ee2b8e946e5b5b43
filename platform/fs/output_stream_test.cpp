#include "platform/fs/output_stream.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/fd.hpp"
#include "platform/fs/fs.hpp"

namespace zelctl::platform::fs {
namespace {

// SIGPIPE ignored for the life of the object, as zelctl runs.
struct IgnoreSigpipe {
  struct sigaction saved {};
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &saved, nullptr); }
};

// Small and large pieces arrive whole and in order, and only once flushed.
TEST(OutputStreamTest, WritesEverythingInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd readEnd(fds[0]), writeEnd(fds[1]);
  // Larger than the pipe's buffer: read on another thread would be needed,
  // so the pieces stay below it.
  const std::string big(40000, 'b');
  std::string want;
  {
    OutputStreamBuf buf(writeEnd.Get(), "standard output");
    std::ostream out(&buf);
    out << "small " << 42 << '\n';
    out << big;
    out << "tail\n";
    want = "small 42\n" + big + "tail\n";
    ASSERT_TRUE(FlushStream(out, "standard output").has_value());
    EXPECT_FALSE(buf.Failure().has_value());
  }
  writeEnd.Reset();
  auto got = ReadAll(readEnd.Get(), "pipe");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, want);
}

// The cause of the first failure is kept, also after the stream's own state
// was cleared, and nothing more is written.
TEST(OutputStreamTest, FailureKeepsItsCause) {
  IgnoreSigpipe ignore;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd readEnd(fds[0]), writeEnd(fds[1]);
  readEnd.Reset();
  Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.Valid());
  struct Case {
    const char* name;
    int fd;
    std::string want;
  };
  const Case cases[] = {
      {"full device", full.Get(), "write standard output: no space left on device"},
      {"reader gone", writeEnd.Get(), "write standard output: broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputStreamBuf buf(c.fd, "standard output");
    std::ostream out(&buf);
    out << "result\n";
    auto flushed = FlushStream(out, "standard output");
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().Text(), c.want);
    EXPECT_TRUE(static_cast<bool>(out));  // cleared for the next writer
    out << std::string(100000, 'x');
    auto again = FlushStream(out, "standard output");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().Text(), c.want);
  }
}

TEST(OutputStreamTest, OtherStreamsFailWithoutACause) {
  std::ostringstream ok;
  ok << "fine";
  EXPECT_TRUE(FlushStream(ok, "standard output").has_value());
  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  auto flushed = FlushStream(bad, "standard output");
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().Text(), "write standard output: the stream failed");
}

}  // namespace
}  // namespace zelctl::platform::fs
