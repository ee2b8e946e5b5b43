#include "platform/fs/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/fs/fs.hpp"
#include "testing/fifo/fifo.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::fs {
namespace {

namespace stdfs = std::filesystem;

std::optional<std::string> contentOf(const stdfs::path& p) {
  auto content = ReadFile(p.string());
  if (!content) return std::nullopt;
  return *content;
}

mode_t modeOf(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

struct UmaskScope {
  mode_t saved;
  explicit UmaskScope(mode_t mask) : saved(::umask(mask)) {}
  ~UmaskScope() { ::umask(saved); }
};

// Writes beyond one kilobyte fail with EFBIG, as on a full disk, for the
// life of the object (SIGXFSZ ignored so that the write reports it).
struct FileSizeLimit {
  rlimit saved{};
  struct sigaction savedAction {};
  FileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &savedAction);
    rlimit small{1024, saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &savedAction, nullptr);
  }
};

// What the file holds after Open and, when given, Replace with data (the
// object is gone by then), for a missing file and for an existing longer one.
TEST(OutputFileTest, ContentAndModeAfterARun) {
  UmaskScope umask(022);
  const std::string old = "{\n\t\"client_id\": \"old\",\n\t\"private_key\": \"a much longer earlier key\"\n}\n";
  struct Case {
    const char* name;
    bool exists;
    std::optional<std::string> replaceWith;  // nullopt: the run failed before writing
    std::optional<std::string> want;         // nullopt: no file afterwards
    mode_t wantMode;
  };
  const Case cases[] = {
      {"new file, written", false, "new\n", "new\n", 0600},
      {"new file, run failed", false, std::nullopt, std::nullopt, 0},
      {"existing file, written", true, "new\n", "new\n", 0640},
      {"existing file, run failed", true, std::nullopt, old, 0640},
      {"existing file, empty result", true, "", "", 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    const stdfs::path path = tmp.path() / "creds.json";
    if (c.exists) {
      tmp.Write("creds.json", old);
      stdfs::permissions(path, static_cast<stdfs::perms>(0640));
    }
    {
      auto file = OutputFile::Open(path.string(), 0600);
      ASSERT_TRUE(file.has_value()) << file.error().Text();
      EXPECT_EQ(file->Created(), !c.exists);
      // Opening alone never discards what is there.
      EXPECT_EQ(contentOf(path), c.exists ? std::optional(old) : std::optional<std::string>(""));
      if (c.replaceWith) {
        auto replaced = file->Replace(*c.replaceWith);
        ASSERT_TRUE(replaced.has_value()) << replaced.error().Text();
      }
    }
    EXPECT_EQ(contentOf(path), c.want);
    if (c.want) {
      EXPECT_EQ(modeOf(path), c.wantMode);
    }
  }
}

TEST(OutputFileTest, FailedWriteRemovesOnlyAFileItCreated) {
  testutil::TempDir tmp;
  const stdfs::path created = tmp.path() / "new.json";
  const stdfs::path existing = tmp.Write("old.json", "old\n");
  const std::string tooBig(4096, 'k');
  {
    FileSizeLimit limit;
    for (const stdfs::path& p : {created, existing}) {
      auto file = OutputFile::Open(p.string(), 0600);
      ASSERT_TRUE(file.has_value()) << file.error().Text();
      auto replaced = file->Replace(tooBig);
      ASSERT_FALSE(replaced.has_value());
      EXPECT_EQ(replaced.error().Text(), "write " + p.string() + ": file too large");
    }
  }
  EXPECT_FALSE(stdfs::exists(created));
  EXPECT_TRUE(stdfs::exists(existing));
}

TEST(OutputFileTest, DevicesAreWrittenNotTruncated) {
  auto full = OutputFile::Open("/dev/full", 0600);
  ASSERT_TRUE(full.has_value()) << full.error().Text();
  EXPECT_FALSE(full->Created());
  auto replaced = full->Replace("secret\n");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().Text(), "write /dev/full: no space left on device");

  auto null = OutputFile::Open("/dev/null", 0600);
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(null->Replace("anything").has_value());
}

TEST(OutputFileTest, PathsThatCannotBeOpened) {
  testutil::TempDir tmp;
  const std::string dir = tmp.path().string();
  const std::string file = tmp.Write("plain", "x").string();
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {dir, "open " + dir + ": is a directory"},
      {dir + "/missing/creds.json", "open " + dir + "/missing/creds.json: no such file or directory"},
      {file + "/creds.json", "open " + file + "/creds.json: not a directory"},
  };
  for (const Case& c : cases) {
    auto got = OutputFile::Open(c.path, 0600);
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  EXPECT_EQ(contentOf(file), "x");
}

// A FIFO, with or without a reader, and a socket are refused at once: the
// credentials would wait for a reader, or go to one the user never meant.
// What is there stays, and nothing is written into it.
TEST(OutputFileTest, NeverWaitsAndTakesOnlyFilesAndDevices) {
  testutil::TempDir tmp;
  const std::string fifo = (tmp.path() / "fifo").string();
  {
    testutil::Fifo watchdog(fifo, testutil::Fifo::Blocks::Writer);
    auto got = OutputFile::Open(fifo, 0600);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "open " + fifo + ": not a regular file");
    EXPECT_FALSE(watchdog.Fired()) << "the open waited for the FIFO's reader";
  }
  Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.Valid());
  auto withReader = OutputFile::Open(fifo, 0600);
  ASSERT_FALSE(withReader.has_value());
  EXPECT_EQ(withReader.error().Text(), "open " + fifo + ": not a regular file");
  char byte;
  EXPECT_EQ(::read(reader.Get(), &byte, 1), 0);
  EXPECT_TRUE(stdfs::is_fifo(fifo));

  const std::string socketPath = (tmp.path() / "socket").string();
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  auto socketFile = OutputFile::Open(socketPath, 0600);
  ASSERT_FALSE(socketFile.has_value());
  EXPECT_EQ(socketFile.error().Text(), "open " + socketPath + ": not a regular file");
  EXPECT_TRUE(stdfs::is_socket(socketPath));
}

// A link to a file that does not exist yet: the file is made where the link
// points, and removed there again when the run fails; the link stays.
TEST(OutputFileTest, DanglingLinkCreatesItsTarget) {
  testutil::TempDir tmp;
  const stdfs::path target = tmp.path() / "target.json";
  const stdfs::path link = tmp.path() / "link.json";
  stdfs::create_symlink(target, link);
  {
    auto file = OutputFile::Open(link.string(), 0600);
    ASSERT_TRUE(file.has_value()) << file.error().Text();
    EXPECT_TRUE(file->Created());
    EXPECT_TRUE(stdfs::exists(target));
  }
  EXPECT_FALSE(stdfs::exists(target));
  EXPECT_TRUE(stdfs::is_symlink(link));

  {
    auto file = OutputFile::Open(link.string(), 0600);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->Replace("kept\n").has_value());
  }
  EXPECT_EQ(contentOf(target), "kept\n");
}

// At a deadly end the files Open made and Replace has not filled go, and
// none is written afterwards (its content would be lost with it); a file
// that was there before keeps what it holds and can still be replaced.
// Once per process: it runs in a child of its own.
TEST(OutputFileTest, AtTheEndTheEmptyFilesItMadeGo) {
  testutil::TempDir dir;
  const stdfs::path made = dir.path() / "made.json";
  const stdfs::path before = dir.Write("before.json", "mine\n");
  EXPECT_EXIT(
      {
        auto madeFile = OutputFile::Open(made.string(), 0600);
        auto beforeFile = OutputFile::Open(before.string(), 0600);
        if (!madeFile || !beforeFile) std::_Exit(10);
        RemoveEmptyOutputFiles();
        if (stdfs::exists(made)) std::_Exit(11);
        auto late = madeFile->Replace("credentials\n");
        if (late || late.error().Text() != "write " + made.string() + ": no such file or directory") std::_Exit(12);
        if (stdfs::exists(made)) std::_Exit(13);
        std::_Exit(beforeFile->Replace("theirs\n") ? 0 : 14);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(contentOf(before), "theirs\n");
}

}  // namespace
}  // namespace zelctl::platform::fs
