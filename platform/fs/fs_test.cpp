/*
 * Exercises the file operations and Fd against real files, links, FIFOs, devices and pipes,
 * comparing results, modes and the full failure texts. Tests that touch files work in a temporary
 * directory, and table-driven ones use an empty expected text for success. Several change state of
 * the whole process (the umask, a signal handler, TMPDIR) and put it back, while closing the
 * standard descriptors is left to a forked child that reports through its exit code.
 */
#include "platform/fs/fs.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "testing/fifo/fifo.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::fs {
namespace {

namespace stdfs = std::filesystem;

// A failure comes back as its text in angle brackets, so a comparison with the expected content
// fails and shows the cause.
std::string slurp(const stdfs::path& p) {
  auto content = ReadFile(p.string());
  return content ? *content : "<" + content.error().Text() + ">";
}

// lstat reports on a link itself, not its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits.
mode_t modeOf(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets the process umask for one test, so that modes can be compared exactly.
struct UmaskScope {
  // umask can only be read by setting it: the call returns the mask it replaced. The destructor
  // restores that one even when a failed ASSERT leaves the test early.
  mode_t saved;
  explicit UmaskScope(mode_t mask) : saved(::umask(mask)) {}
  ~UmaskScope() { ::umask(saved); }
};

TEST(ReadFileTest, ContentAndGoStyleFailures) {
  testutil::TempDir tmp;
  const stdfs::path& dir = tmp.path();
  // More than ReadAll's buffer of 65536 bytes, so the content has to be put together from several
  // reads.
  std::string big(200000, 'x');
  big[123456] = '\0';  // binary content comes back whole
  tmp.Write("f", big);

  auto got = ReadFile((dir / "f").string());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, big);
  EXPECT_EQ(ReadFile((dir / "missing").string()).error().Text(),
            "open " + (dir / "missing").string() + ": no such file or directory");
  // Opening a directory for reading succeeds; it is CheckRegular that turns it down, hence "read"
  // and not "open" in the text.
  EXPECT_EQ(ReadFile(dir.string()).error().Text(), "read " + dir.string() + ": is a directory");
}

// Only regular files of bounded size are read, and nothing ever waits:
// a FIFO without a writer, a device that never ends, a sparse file of a
// gigabyte.
TEST(ReadFileTest, OnlyRegularFilesOfBoundedSize) {
  testutil::TempDir tmp;
  const std::string dir = tmp.path().string();
  testutil::Fifo watchdog(tmp.path() / "fifo", testutil::Fifo::Blocks::Reader);
  const std::string& fifo = watchdog.path();
  const std::string sparse = dir + "/sparse";
  const std::string limit = dir + "/limit";
  const std::string over = dir + "/over";
  // resize_file extends each file without writing data. The sizes lie on both sides of the check:
  // 1048576 bytes pass, because only a size above the limit fails, and 1048577 do not.
  for (auto [path, size] : {std::pair{sparse, std::uintmax_t{1} << 30}, {limit, kMaxReadSize}, {over, kMaxReadSize + 1}}) {
    tmp.Write(stdfs::path(path).filename(), "a: 1\n");
    stdfs::resize_file(path, size);
  }
  struct Case {
    std::string path;
    std::string want;  // the failure; empty for success
  };
  const Case cases[] = {
      {fifo, "open " + fifo + ": not a regular file"},
      {"/dev/zero", "open /dev/zero: not a regular file"},
      {"/dev/tty", ""},  // checked below: fails whether or not there is a terminal
      {sparse, "read " + sparse + ": file is too large (1073741824 bytes; the limit is 1048576)"},
      {over, "read " + over + ": file is too large (1048577 bytes; the limit is 1048576)"},
      {limit, ""},
      {"/dev/null", ""},
      {dir, "read " + dir + ": is a directory"},
  };
  for (const Case& c : cases) {
    auto got = ReadFile(c.path);
    // The text is not compared because it depends on the surroundings: without a controlling
    // terminal the open fails, with one CheckRegular rejects the device.
    if (c.path == "/dev/tty") {
      EXPECT_FALSE(got.has_value());
    } else if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().Text();
      // Of the successful cases only the file at the limit has content; /dev/null reads as empty.
      EXPECT_EQ(got->size(), c.path == limit ? kMaxReadSize : 0u);
    } else {
      ASSERT_FALSE(got.has_value()) << c.path;
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
  EXPECT_EQ(OpenRegular(fifo).error().Text(), "open " + fifo + ": not a regular file");
  EXPECT_EQ(OpenRegular(dir).error().Text(), "read " + dir + ": is a directory");
  EXPECT_FALSE(watchdog.Fired()) << "a read waited for the FIFO's writer";
}

TEST(FdTest, ClosesOnceAndReportsAFailedClose) {
  int raw[2];
  ASSERT_EQ(::pipe(raw), 0);
  {
    Fd reader(raw[0]);
    Fd moved = std::move(reader);
    // Reading the moved-from object is intended: the move leaves -1 in it, so its destructor
    // closes nothing and the number is closed once.
    EXPECT_FALSE(reader.Valid());
    EXPECT_EQ(moved.Get(), raw[0]);
  }
  EXPECT_EQ(::fcntl(raw[0], F_GETFD), -1);  // closed by the moved-to owner

  Fd writer(raw[1]);
  ASSERT_TRUE(writer.Close("pipe").has_value());
  EXPECT_FALSE(writer.Valid());
  // The first Close left -1 behind, so this one fails with EBADF and cannot hit a descriptor that
  // has since reused the number.
  EXPECT_EQ(writer.Close("pipe").error().Text(), "close pipe: bad file descriptor");

  // A duplicate, so that closing it below leaves the real standard error open.
  Fd kept(::dup(2));
  int released = kept.Release();
  EXPECT_FALSE(kept.Valid());
  EXPECT_EQ(::close(released), 0);  // still open: Release did not close it
}

// The handler has to exist although it does nothing: a signal set to SIG_IGN interrupts no system
// call, and the default action of SIGUSR1 ends the process.
void ignoreSignal(int) {}

// A reader that drains slowly and a stream of signals (without SA_RESTART)
// make the writes come back short or interrupted; every byte must still
// arrive, once and in order.
TEST(WriteAllTest, SurvivesInterruptedAndShortWrites) {
  // Zeroed, so sa_flags lacks SA_RESTART and an interrupted write can return EINTR to WriteAll.
  struct sigaction action {};
  struct sigaction saved {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);

  int raw[2];
  ASSERT_EQ(::pipe(raw), 0);
  Fd readEnd(raw[0]), writeEnd(raw[1]);
  // 4 MiB, far more than a pipe holds by default, so the writer has to block and wait for the
  // reader again and again.
  std::string data(4 << 20, '\0');
  // i * 7 alone repeats every 256 bytes, which would hide a lost or doubled block. i / 4096 shifts
  // each block: byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 modulo 256.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);

  // Only the reader thread touches this until it is joined, so it needs no lock.
  std::string received;
  std::thread reader([&] {
    char buf[8192];
    for (int chunk = 0;; ++chunk) {
      ssize_t n = ::read(readEnd.Get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      received.append(buf, static_cast<std::size_t>(n));
      if (chunk % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::atomic<bool> done{false};
  // Taken here, on the thread that calls WriteAll, because the signal must interrupt that thread
  // and not the reader.
  const pthread_t writerThread = ::pthread_self();
  std::thread signaller([&] {
    while (!done) {
      ::pthread_kill(writerThread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });

  auto written = WriteAll(writeEnd.Get(), data, "pipe");
  // The order matters. The signaller is joined before the old handler returns, or a late SIGUSR1
  // could end the process. The write end is closed before the reader is joined, since the reader
  // stops only at end of file.
  done = true;
  signaller.join();
  writeEnd.Reset();
  reader.join();
  ::sigaction(SIGUSR1, &saved, nullptr);

  ASSERT_TRUE(written.has_value()) << written.error().Text();
  EXPECT_TRUE(received == data) << "received " << received.size() << " of " << data.size() << " bytes";
  EXPECT_EQ(WriteAll(-1, "x", "nowhere").error().Text(), "write nowhere: bad file descriptor");
}

TEST(CreateExclusiveTest, NeverOpensWhatIsAlreadyThere) {
  // 0640 has no bit in common with 022, so the file below must have exactly the mode asked for.
  UmaskScope umask(022);
  testutil::TempDir tmp;
  const stdfs::path target = tmp.Write("target", "original");
  stdfs::create_symlink(target, tmp.path() / "link");
  stdfs::create_symlink(tmp.path() / "absent", tmp.path() / "dangling");

  struct Case {
    std::string name;
    std::string want;  // the failure; empty for success
  };
  const std::string dir = tmp.path().string();
  const Case cases[] = {
      {"fresh", ""},
      {"target", "open " + dir + "/target: file exists"},
      {"link", "open " + dir + "/link: file exists"},
      {"dangling", "open " + dir + "/dangling: file exists"},
      {"missing/file", "open " + dir + "/missing/file: no such file or directory"},
  };
  for (const Case& c : cases) {
    auto fd = CreateExclusive(dir + "/" + c.name, 0640);
    if (c.want.empty()) {
      ASSERT_TRUE(fd.has_value()) << fd.error().Text();
      ASSERT_TRUE(WriteAll(fd->Get(), "new", c.name).has_value());
      EXPECT_EQ(modeOf(tmp.path() / c.name), 0640u);
      // Close on exec is added by openFile, not asked for by the caller.
      EXPECT_NE(::fcntl(fd->Get(), F_GETFD) & FD_CLOEXEC, 0);
    } else {
      ASSERT_FALSE(fd.has_value()) << c.name;
      EXPECT_EQ(fd.error().Text(), c.want);
    }
  }
  // Neither link was followed: the target kept its content, and nothing was
  // created where the dangling link points.
  EXPECT_EQ(slurp(target), "original");
  EXPECT_FALSE(stdfs::exists(tmp.path() / "absent"));
}

TEST(WriteFileTest, CreatesOrReplacesKeepingAnExistingMode) {
  UmaskScope umask(022);
  testutil::TempDir tmp;
  const std::string fresh = (tmp.path() / "fresh").string();
  ASSERT_TRUE(WriteFile(fresh, "one", 0666).has_value());
  EXPECT_EQ(slurp(fresh), "one");
  // 0666 less the umask 022 gives 0644.
  EXPECT_EQ(modeOf(fresh), 0644u);

  // Longer than its replacement, to show the truncation: without it the file would read "twouch
  // longer old content".
  const stdfs::path old = tmp.Write("old", "a much longer old content");
  stdfs::permissions(old, stdfs::perms(0640));
  ASSERT_TRUE(WriteFile(old.string(), "two", 0600).has_value());
  EXPECT_EQ(slurp(old), "two");
  // The mode argument counts only when the file is created, so 0600 changes nothing here.
  EXPECT_EQ(modeOf(old), 0640u);

  EXPECT_EQ(WriteFile(tmp.path().string(), "x", 0600).error().Text(), "open " + tmp.path().string() + ": is a directory");
}

// A FIFO, with or without a reader, or a device is never written to.
TEST(WriteFileTest, OnlyRegularFilesAndNeverWaits) {
  testutil::TempDir tmp;
  const std::string fifo = (tmp.path() / "fifo").string();
  const std::string device = (tmp.path() / "device").string();
  // WriteFile follows the link and reaches a character device. Reading accepts /dev/null, but
  // writing passes Devices::None and refuses it.
  stdfs::create_symlink("/dev/null", device);
  {
    // With no reader the non-blocking open fails with ENXIO, which WriteFile turns into the "not a
    // regular file" text.
    testutil::Fifo watchdog(fifo, testutil::Fifo::Blocks::Writer);
    EXPECT_EQ(WriteFile(fifo, "x", 0600).error().Text(), "open " + fifo + ": not a regular file");
    EXPECT_FALSE(watchdog.Fired()) << "the write waited for the FIFO's reader";
  }
  // With a reader present the open for writing succeeds, so now CheckRegular has to refuse the
  // FIFO.
  Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.Valid());
  EXPECT_EQ(WriteFile(fifo, "x", 0600).error().Text(), "open " + fifo + ": not a regular file");
  char byte;
  // 0 means an empty FIFO with no writer left; a byte written earlier would make this 1.
  EXPECT_EQ(::read(reader.Get(), &byte, 1), 0);  // nothing was written into it
  EXPECT_EQ(WriteFile(device, "x", 0600).error().Text(), "open " + device + ": not a regular file");
}

// In a child whose standard descriptors are closed: afterwards 0, 1 and 2
// are /dev/null, writes there still fail, and the next file opened gets a
// descriptor above them.
TEST(StandardDescriptorsTest, ClosedOnesBecomeNullAndAreNotReused) {
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  testutil::TempDir tmp;
  const std::string file = (tmp.path() / "creds.json").string();
  for (int closed : {0, 1, 2, -1}) {  // -1: all three
    SCOPED_TRACE(closed);
    // The child leaves through _exit, so it neither runs the destructor of tmp nor carries on with
    // the remaining tests.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int fd = 0; fd <= 2; ++fd) {
        if (closed == -1 || fd == closed) ::close(fd);
      }
      OpenNullOnClosedStandardDescriptors();
      // Each kind of failure sets its own bit. Had descriptor 1 stayed closed, fstat would fail
      // (1), the zeroed st would not match /dev/null (2) and the new file would take its place
      // (4), giving 7.
      int code = 0;
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) code |= 1;
        if ((closed == -1 || fd == closed) && (st.st_rdev != null.st_rdev || !S_ISCHR(st.st_mode))) code |= 2;
        if ((closed == -1 || fd == closed) && ::write(fd, "x", 1) != -1) code |= 8;
      }
      // No O_EXCL, since the rounds after the first find the file already there. A failed open
      // returns -1 and also counts as 4.
      const int opened = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (opened <= 2) code |= 4;
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a descriptor is closed, 2: not /dev/null, 4: a file took it, 8: a write succeeded";
  }
}

TEST(MkdirAllTest, MakesMissingParentsAndNamesWhatBlocksIt) {
  UmaskScope umask(022);
  testutil::TempDir tmp;
  const std::string dir = tmp.path().string();
  const std::string file = tmp.Write("file", "").string();
  struct Case {
    std::string path;
    std::string want;  // the failure; empty for success
  };
  // For "a//d/./" the parent "a//d" is made first; mkdir on the full path then fails, and is taken
  // as success because the directory exists. For "file/sub/deeper" the recursion climbs to file
  // itself, which is why the failure names that path.
  const Case cases[] = {
      {dir + "/a/b/c", ""},
      {dir + "/a/b/c", ""},  // existing
      {dir + "/a//d/./", ""},
      {dir + "/a/e/.", ""},
      {file, "mkdir " + file + ": not a directory"},
      {file + "/sub/deeper", "mkdir " + file + ": not a directory"},
  };
  for (const Case& c : cases) {
    auto made = MkdirAll(c.path, 0775);
    if (c.want.empty()) {
      ASSERT_TRUE(made.has_value()) << c.path << ": " << made.error().Text();
      EXPECT_TRUE(stdfs::is_directory(c.path)) << c.path;
    } else {
      ASSERT_FALSE(made.has_value()) << c.path;
      EXPECT_EQ(made.error().Text(), c.want);
    }
  }
  // A parent made on the way gets the same mode as the last directory: 0775 less 022 is 0755.
  EXPECT_EQ(modeOf(tmp.path() / "a" / "b"), 0755u);
}

TEST(RemoveTest, RemovesAndReportsAMissingFile) {
  testutil::TempDir tmp;
  const std::string file = tmp.Write("file", "x").string();
  ASSERT_TRUE(Remove(file).has_value());
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_EQ(Remove(file).error().Text(), "remove " + file + ": no such file or directory");
}

TEST(TempDirTest, TmpdirOrSlashTmp) {
  const char* saved = std::getenv("TMPDIR");
  // Copied at once, because setenv may invalidate the string that getenv returned; saved itself is
  // afterwards only tested for null.
  std::string keep = saved ? saved : "";
  ::setenv("TMPDIR", "/var/x", 1);
  // The value is returned as it stands, without a check that the directory exists.
  EXPECT_EQ(TempDir(), "/var/x");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempDir(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(TempDir(), "/tmp");
  // If TMPDIR was unset at the start, the unsetenv above has already restored that.
  if (saved) ::setenv("TMPDIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace zelctl::platform::fs
