#include "platform/fs/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::fs {
namespace {

// The files Open created that Replace has not filled. Replace holds the
// lock while it writes, so that a file is either removed while empty or
// kept whole.
struct CreatedFiles {
  std::mutex mu;
  std::set<std::string> paths;
  bool closed = false;
};

CreatedFiles& createdFiles() {
  static auto* c = new CreatedFiles();  // never destroyed: the signal thread may outlive exit's clean-ups
  return *c;
}

void forget(const std::string& path) {
  CreatedFiles& c = createdFiles();
  std::lock_guard lock(c.mu);
  c.paths.erase(path);
}

// Never waits: a FIFO without a reader fails at once (ENXIO) instead of
// holding the run before its first request.
int openRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

errors::Error openError(const std::string& path, int err) {
  return err == ENXIO ? NotRegular(path) : text::PathError("open", path, err);
}

// A regular file, or a device such as /dev/null, which takes what it is
// given at once. A FIFO or a socket could hold the credentials back or wait
// for a reader for ever. Writes then wait as usual.
errors::Result<Fd> writable(Fd fd, const std::string& path) {
  if (auto checked = CheckRegular(fd.Get(), path, "open", Devices::Any); !checked) {
    return errors::Unexpected(checked.error());
  }
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return errors::Unexpected(text::PathError("open", path, errno));
  }
  return fd;
}

bool isSymlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

}  // namespace

OutputFile::OutputFile(std::string path, Fd fd, bool created, std::string createdPath)
    : path_(std::move(path)), fd_(std::move(fd)), created_(created), createdPath_(std::move(createdPath)) {
  if (created_) {
    CreatedFiles& c = createdFiles();
    std::lock_guard lock(c.mu);
    c.paths.insert(createdPath_);
  }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      created_(std::exchange(other.created_, false)),
      createdPath_(std::move(other.createdPath_)),
      kept_(other.kept_) {}

OutputFile::~OutputFile() {
  fd_.Reset();
  if (created_ && !kept_) {
    forget(createdPath_);
    ::unlink(createdPath_.c_str());
  }
}

errors::Result<OutputFile> OutputFile::Open(const std::string& path, mode_t mode) {
  // O_EXCL tells whether this run creates the file, and so whether a failed
  // run must remove it again.
  int fd = openRetrying(path, O_CREAT | O_EXCL, mode);
  // A new file is a regular one; O_NONBLOCK means nothing to it.
  if (fd >= 0) return OutputFile(path, Fd(fd), true, path);
  if (errno != EEXIST) return errors::Unexpected(openError(path, errno));

  fd = openRetrying(path, 0, 0);
  if (fd >= 0) {
    auto checked = writable(Fd(fd), path);
    if (!checked) return errors::Unexpected(checked.error());
    return OutputFile(path, std::move(*checked), false, "");
  }
  // EEXIST, then ENOENT: a symbolic link to a file that does not exist yet
  // (O_EXCL never follows one). The file is made where the link points.
  if (errno != ENOENT || !isSymlink(path)) return errors::Unexpected(openError(path, errno));
  fd = openRetrying(path, O_CREAT, mode);
  if (fd < 0) return errors::Unexpected(openError(path, errno));
  auto checked = writable(Fd(fd), path);
  if (!checked) return errors::Unexpected(checked.error());
  return OutputFile(path, std::move(*checked), true, resolved(path));
}

errors::Result<void> OutputFile::Replace(std::string_view data) {
  if (!fd_.Valid()) return errors::Unexpected(text::PathError("write", path_, EBADF));
  CreatedFiles& c = createdFiles();
  // A file we made is held against the end's removal while it is written.
  // Only such a file, always a regular one: a FIFO or a terminal that waits
  // for its reader must not hold a deadly signal's end with it.
  std::unique_lock lock(c.mu, std::defer_lock);
  if (created_) lock.lock();
  // Removed at the end of the process: what is written now would be lost.
  if (created_ && c.closed) return errors::Unexpected(text::PathError("write", path_, ENOENT));
  struct stat st {};
  if (::fstat(fd_.Get(), &st) != 0) return errors::Unexpected(text::PathError("write", path_, errno));
  // Terminals, pipes and devices can be neither truncated nor synced.
  const bool regular = S_ISREG(st.st_mode);
  if (regular && ::ftruncate(fd_.Get(), 0) != 0) {
    return errors::Unexpected(text::PathError("truncate", path_, errno));
  }
  if (auto written = WriteAll(fd_.Get(), data, path_); !written) return written;
  if (regular && ::fsync(fd_.Get()) != 0) return errors::Unexpected(text::PathError("sync", path_, errno));
  if (auto closed = fd_.Close(path_); !closed) return closed;
  kept_ = true;
  if (created_) c.paths.erase(createdPath_);
  return {};
}

bool OutputFile::IsTerminal() const { return fd_.Valid() && ::isatty(fd_.Get()) == 1; }

void RemoveEmptyOutputFiles() {
  CreatedFiles& c = createdFiles();
  std::lock_guard lock(c.mu);
  for (const std::string& path : c.paths) ::unlink(path.c_str());
  c.paths.clear();
  c.closed = true;
}

}  // namespace zelctl::platform::fs
