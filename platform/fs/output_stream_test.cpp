#include "platform/fs/output_stream.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/context/context.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/fs.hpp"
#include "testing/sigpipe/sigpipe.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::fs {
namespace {

using testutil::IgnoreSigpipe;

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
    bool readerGone;
  };
  const Case cases[] = {
      {"full device", full.Get(), "write standard output: no space left on device", false},
      {"reader gone", writeEnd.Get(), "write standard output: broken pipe", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputStreamBuf buf(c.fd, "standard output");
    std::ostream out(&buf);
    out << "result\n";
    auto flushed = FlushStream(out, "standard output");
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().Text(), c.want);
    EXPECT_EQ(buf.ReaderGone(), c.readerGone);
    EXPECT_EQ(ReaderGone(out), c.readerGone);
    EXPECT_TRUE(static_cast<bool>(out));  // cleared for the next writer
    out << std::string(100000, 'x');
    auto again = FlushStream(out, "standard output");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().Text(), c.want);
  }
}

// The two ends of something a reader reads from: a pipe, a FIFO or a
// socket, as standard output may be.
struct Channel {
  Fd read, write;
};

enum class Kind { Pipe, Fifo, Socket };

Channel openChannel(Kind kind, const testutil::TempDir& dir) {
  int fds[2] = {-1, -1};
  switch (kind) {
    case Kind::Pipe:
      if (::pipe2(fds, O_CLOEXEC) != 0) return {};
      return {Fd(fds[0]), Fd(fds[1])};
    case Kind::Fifo: {
      const std::string path = (dir.path() / "out.fifo").string();
      if (::mkfifo(path.c_str(), 0600) != 0) return {};
      Fd read(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      Fd write(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
      return {std::move(read), std::move(write)};
    }
    case Kind::Socket:
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
      return {Fd(fds[0]), Fd(fds[1])};
  }
  return {};
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Pipe:
      return "pipe";
    case Kind::Fifo:
      return "FIFO";
    case Kind::Socket:
      return "socket";
  }
  return "?";
}

// Everything readable now from fd, without waiting.
std::string drain(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string got;
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
  return got;
}

// Bytes that tell where they were in the data: a cut or a reordering shows.
std::string numbered(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; data.size() < size; ++i) data += std::to_string(i) + '\n';
  data.resize(size);
  return data;
}

// A reader that never reads holds a write only until the context is
// cancelled; what went out is the data's beginning, the rest is given up.
TEST(OutputStreamTest, StuckReaderHoldsTheWriteOnlyUntilCancelled) {
  IgnoreSigpipe ignore;
  // Far more than any of the three holds unread.
  const std::string data = numbered(8 << 20);
  for (Kind kind : {Kind::Pipe, Kind::Fifo, Kind::Socket}) {
    SCOPED_TRACE(kindName(kind));
    testutil::TempDir dir;
    Channel ch = openChannel(kind, dir);
    ASSERT_TRUE(ch.read.Valid() && ch.write.Valid());
    auto [ctx, cancel] = context::WithCancel(context::Background());
    OutputStreamBuf buf(ch.write.Get(), "standard output", ctx);
    std::ostream out(&buf);
    auto writer = std::async(std::launch::async, [&] {
      out << "head\n" << data;
      return FlushStream(out, "standard output");
    });
    // Blocked: what waits unread no longer grows.
    int queued = -1, before = -2;
    while (queued != before || queued <= 0) {
      before = queued;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(::ioctl(ch.read.Get(), FIONREAD, &queued), 0);
    }
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "never blocked";
    cancel();
    // Generous: guards against a write that cancellation does not end.
    if (writer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ch.read.Reset();  // ends the write (broken pipe), so that the test can fail
      FAIL() << "the write went on after cancellation";
    }
    auto flushed = writer.get();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().Text(), "write standard output: context canceled");
    EXPECT_TRUE(flushed.error().Is(context::Canceled()));
    EXPECT_FALSE(buf.ReaderGone());
    const std::string got = drain(ch.read.Get());
    EXPECT_GE(got.size(), static_cast<std::size_t>(queued));
    EXPECT_LT(got.size(), data.size());
    EXPECT_EQ(got, ("head\n" + data).substr(0, got.size()));
  }
}

// A reader that reads, however slowly and in whatever pieces, gets every
// byte in order.
TEST(OutputStreamTest, SlowReaderGetsEveryByte) {
  const std::string data = numbered(3 << 20);
  for (Kind kind : {Kind::Pipe, Kind::Fifo, Kind::Socket}) {
    SCOPED_TRACE(kindName(kind));
    testutil::TempDir dir;
    Channel ch = openChannel(kind, dir);
    ASSERT_TRUE(ch.read.Valid() && ch.write.Valid());
    ::fcntl(ch.read.Get(), F_SETFL, ::fcntl(ch.read.Get(), F_GETFL) & ~O_NONBLOCK);
    auto reader = std::async(std::launch::async, [fd = ch.read.Get()] {
      std::string got;
      char chunk[1000];
      for (int i = 0;; ++i) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
        if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return got;
    });
    auto [ctx, cancel] = context::WithCancel(context::Background());
    {
      OutputStreamBuf buf(ch.write.Get(), "standard output", ctx);
      std::ostream out(&buf);
      // Pieces below and above the buffer's size.
      out << data.substr(0, 10) << data.substr(10, 100000) << data.substr(100010);
      ASSERT_TRUE(FlushStream(out, "standard output").has_value());
    }
    ch.write.Reset();
    EXPECT_EQ(reader.get(), data);
  }
}

// Once cancelled, a write still puts out what the descriptor takes at once:
// all of it to a regular file, the beginning to a pipe nobody reads.
TEST(OutputStreamTest, AfterCancellationWhatGoesAtOnceStillGoesOut) {
  IgnoreSigpipe ignore;
  const std::string data = numbered(1 << 20);
  testutil::TempDir dir;
  auto [ctx, cancel] = context::WithCancel(context::Background());
  cancel();
  {
    Fd file(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.Valid());
    OutputStreamBuf buf(file.Get(), "standard output", ctx);
    std::ostream out(&buf);
    out << data;
    EXPECT_TRUE(FlushStream(out, "standard output").has_value());
    EXPECT_EQ(testutil::ReadAll(dir.path() / "out"), data);
  }
  Channel ch = openChannel(Kind::Pipe, dir);
  ASSERT_TRUE(ch.read.Valid());
  OutputStreamBuf buf(ch.write.Get(), "standard output", ctx);
  std::ostream out(&buf);
  out << data;
  auto flushed = FlushStream(out, "standard output");
  ASSERT_FALSE(flushed.has_value());
  EXPECT_TRUE(flushed.error().Is(context::Canceled()));
  const std::string got = drain(ch.read.Get());
  EXPECT_EQ(got.size(), static_cast<std::size_t>(::fcntl(ch.write.Get(), F_GETPIPE_SZ)));
  EXPECT_EQ(got, data.substr(0, got.size()));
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
