#include "platform/fs/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/text/text.hpp"

namespace zelctl::platform::fs {
namespace {

errors::Error tooLarge(const std::string& path, off_t size) {
  return errors::New(fmt::format("read {}: file is too large ({} bytes; the limit is {})", path, size, kMaxReadSize));
}

errors::Result<Fd> openFile(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errors::Unexpected(text::PathError("open", path, errno));
  return Fd(fd);
}

bool isNullDevice(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3); }

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

errors::Error NotRegular(const std::string& path) { return errors::New(fmt::format("open {}: not a regular file", path)); }

errors::Result<void> CheckRegular(int fd, const std::string& path, std::string_view directoryOp, Devices devices) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errors::Unexpected(text::PathError("open", path, errno));
  if (S_ISREG(st.st_mode)) return {};
  if (devices == Devices::Any && S_ISCHR(st.st_mode)) return {};
  if (devices == Devices::Null && isNullDevice(st)) return {};
  if (S_ISDIR(st.st_mode)) return errors::Unexpected(text::PathError(directoryOp, path, EISDIR));
  return errors::Unexpected(NotRegular(path));
}

errors::Result<Fd> OpenRegular(const std::string& path) {
  auto fd = openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (!fd) return fd;
  // Reading /dev/null, the usual way to give an empty file, is harmless.
  if (auto regular = CheckRegular(fd->Get(), path, "read", Devices::Null); !regular) {
    return errors::Unexpected(regular.error());
  }
  return fd;
}

errors::Result<std::string> ReadFile(std::string_view path) {
  const std::string name(path);
  auto fd = OpenRegular(name);
  if (!fd) return errors::Unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->Get(), &st) != 0) return errors::Unexpected(text::PathError("read", name, errno));
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxReadSize) return errors::Unexpected(tooLarge(name, st.st_size));
  // A file may grow while it is read (or report no size at all, as those
  // under /proc do): never read past the limit either way.
  return ReadAll(fd->Get(), name);
}

errors::Result<std::string> ReadAll(int fd, std::string_view path) {
  const std::string name(path);
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Unexpected(text::PathError("read", name, errno));
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > kMaxReadSize) return errors::Unexpected(tooLarge(name, static_cast<off_t>(content.size())));
  }
  return content;
}

errors::Result<void> WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Unexpected(text::PathError("write", path, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

errors::Result<Fd> CreateExclusive(const std::string& path, mode_t mode) {
  // O_EXCL alone already refuses a symbolic link at path; O_NOFOLLOW says so
  // to the reader and keeps it that way should O_EXCL ever be dropped.
  return openFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

errors::Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  // Opened without waiting and truncated only once it is known to be a
  // regular file: a FIFO without a reader fails at once (ENXIO).
  auto fd = openFile(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, mode);
  if (!fd && text::ErrnoOf(fd.error()) == ENXIO) return errors::Unexpected(NotRegular(path));
  if (!fd) return errors::Unexpected(fd.error());
  if (auto regular = CheckRegular(fd->Get(), path, "open", Devices::None); !regular) return regular;
  if (::ftruncate(fd->Get(), 0) != 0) return errors::Unexpected(text::PathError("truncate", path, errno));
  if (auto written = WriteAll(fd->Get(), data, path); !written) return written;
  return fd->Close(path);
}

errors::Result<void> MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errors::Unexpected(text::PathError("mkdir", path, ENOTDIR));
  }
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    std::string parent = path.substr(0, j - 1);
    if (auto made = MkdirAll(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // "dir/." and the like: the directory may exist after all.
    if (isDirectory(path)) return {};
    return errors::Unexpected(text::PathError("mkdir", path, err));
  }
  return {};
}

errors::Result<void> Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errors::Unexpected(text::PathError("remove", path, errno));
  return {};
}

void OpenNullOnClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only: a write there fails as it did on the closed descriptor, so
    // that a result sent to a closed standard output is an error, not lost.
    // The lowest free descriptor is fd itself: those below it are open.
    const int opened = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace zelctl::platform::fs
