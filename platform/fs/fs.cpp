#include "platform/fs/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/text/text.hpp"

namespace zelctl::platform::fs {
namespace {

errors::Result<Fd> openFile(const std::string& path, int flags, mode_t mode, std::string_view op = "open") {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errors::Unexpected(text::PathError(op, path, errno));
  return Fd(fd);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

errors::Result<Fd> Open(const std::string& path) { return openFile(path, O_RDONLY, 0); }

errors::Result<std::string> ReadFile(std::string_view path) {
  const std::string name(path);
  auto fd = Open(name);
  if (!fd) return errors::Unexpected(fd.error());

  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Unexpected(text::PathError("read", name, errno));
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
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
  auto fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd) return errors::Unexpected(fd.error());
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

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace zelctl::platform::fs
