#include "platform/selfreplace/selfreplace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::selfreplace {

namespace {

namespace fs = platform::fs;

errors::Error linkError(std::string_view op, const std::string& from, const std::string& to, int errnum) {
  return errors::Error::WithCauses(fmt::format("{} {} {}: {}", op, from, to, text::ErrnoText(errnum)),
                                   {text::Errno(errnum)});
}

// The errno a hook makes a call fail with, or what the call itself gives.
int refused(const Hooks& hooks, std::string_view call) { return hooks.Refuse ? hooks.Refuse(call) : 0; }

int renameAs(const Hooks& hooks, std::string_view call, const std::string& from, const std::string& to) {
  if (int e = refused(hooks, call); e != 0) return e;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void at(const Hooks& hooks, Step step) {
  if (hooks.At) hooks.At(step);
}

// Creates path exclusively, never through a link, and writes bytes with mode.
errors::Result<void> writeNew(std::string_view bytes, const std::string& path, mode_t mode) {
  auto fd = fs::CreateExclusive(path, mode & 07777);
  if (!fd) return errors::Unexpected(fd.error());
  auto failed = [&path](errors::Error err) {
    (void)::unlink(path.c_str());
    return errors::Unexpected(std::move(err));
  };
  if (auto written = fs::WriteAll(fd->Get(), bytes, path); !written) return failed(written.error());
  // The exact mode: the umask took bits away at creation.
  if (::fchmod(fd->Get(), mode & 07777) != 0) return failed(text::PathError("chmod", path, errno));
  if (::fsync(fd->Get()) != 0) return failed(text::PathError("sync", path, errno));
  if (auto closed = fd->Close(path); !closed) return failed(closed.error());
  return {};
}

void syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Only durability is at stake: the switch itself has happened.
  (void)::fsync(fd);
  ::close(fd);
}

// The two renames, for file systems without hard links. Between them there
// is no program at `path`: the lock's section keeps the process's end (and
// any signal that would kill it outright) out.
errors::Result<void> switchByRenames(const std::string& path, const std::string& newPath, const std::string& oldPath,
                                     const Hooks& hooks) {
  if (int e = renameAs(hooks, "rename-old", path, oldPath); e != 0) {
    return errors::Unexpected(linkError("rename", path, oldPath, e));
  }
  at(hooks, Step::OldKept);
  if (int e = renameAs(hooks, "rename-new", newPath, path); e != 0) {
    errors::Error failed = linkError("rename", newPath, path, e);
    if (int back = renameAs(hooks, "rename-back", oldPath, path); back != 0) {
      return errors::Unexpected(errors::Join({failed, linkError("rename", oldPath, path, back)}));
    }
    return errors::Unexpected(failed);
  }
  at(hooks, Step::Switched);
  return {};
}

// D of path D/F ("." for a bare name).
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// D/.F.suffix beside path D/F.
std::string beside(const std::string& path, std::string_view suffix) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return fmt::format("{}/.{}{}", directoryOf(path), name, suffix);
}

}  // namespace

const errors::Error ErrLocked = errors::New("locked by another process");

Lock::Lock(shutdown::Section section, fs::Fd fd, std::string path)
    : section_(std::move(section)), fd_(std::move(fd)), path_(std::move(path)) {}

Lock::Lock(Lock&&) noexcept = default;

Lock::~Lock() {
  // Removed while still locked, so that whoever opens the name next makes a
  // new file and never locks one already gone.
  if (fd_.Valid()) (void)::unlink(path_.c_str());
}

errors::Result<Lock> LockBeside(const std::string& path, std::chrono::milliseconds wait, const context::Context& ctx) {
  const std::string lockPath = beside(path, ".lock");
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // An interrupted update replaces nothing, however long it waited.
    if (auto err = ctx.Err()) return errors::Unexpected(*err);
    {
      // From before the file may be made until it is gone again; only the
      // waiting between tries is outside.
      auto section = shutdown::Section::Open();
      if (!section) return errors::Unexpected(section.error());
      // Read-only and readable by all: whoever may replace the program may
      // take the lock, also on a file another user left. Never through a
      // link, and never waiting on something that is not a file.
      fs::Fd fd(::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
      if (!fd.Valid()) return errors::Unexpected(text::PathError("open", lockPath, errno));
      if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        // The holder before may have removed the name after we opened it:
        // the lock counts only on the file that still has it.
        struct stat held {
        }, named{};
        if (::fstat(fd.Get(), &held) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
          return Lock(std::move(*section), std::move(fd), lockPath);
        }
        continue;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return errors::Unexpected(text::PathError("lock", lockPath, errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) return errors::Unexpected(ErrLocked);
    if (auto slept = context::Sleep(ctx, std::chrono::milliseconds(20)); !slept) {
      return errors::Unexpected(slept.error());
    }
  }
}

errors::Result<std::string> Executable() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return errors::Unexpected(text::PathError("readlink", "/proc/self/exe", errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

errors::Result<mode_t> FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errors::Unexpected(text::PathError("stat", path, errno));
  return st.st_mode & 07777;
}

errors::Result<void> Probe(const std::string& path, mode_t mode) {
  auto fd = fs::CreateExclusive(path, mode & 07777);
  if (!fd) return errors::Unexpected(fd.error());
  auto closed = fd->Close(path);
  (void)::unlink(path.c_str());
  return closed;
}

errors::Result<void> Apply(const Lock& lock, std::string_view bytes, const std::string& path, mode_t mode,
                           const Hooks& hooks) {
  // .F.new and .F.old exist only under the lock on replacing F.
  if (lock.path_ != beside(path, ".lock")) {
    return errors::Unexpected(fmt::format("replace {}: the lock held is {}", path, lock.path_));
  }
  const std::string newPath = beside(path, ".new");
  const std::string oldPath = beside(path, ".old");

  // A stale file (or link) of that name is ours to replace; unlink never
  // follows a link.
  (void)::unlink(newPath.c_str());
  if (auto written = writeNew(bytes, newPath, mode); !written) return written;
  at(hooks, Step::NewWritten);
  (void)::unlink(oldPath.c_str());

  int linkErr = refused(hooks, "link");
  if (linkErr == 0 && ::link(path.c_str(), oldPath.c_str()) != 0) linkErr = errno;
  if (linkErr == 0) {
    at(hooks, Step::OldKept);
    if (int e = renameAs(hooks, "rename-new", newPath, path); e != 0) {
      // The old file never left: only its second name goes.
      (void)::unlink(oldPath.c_str());
      return errors::Unexpected(linkError("rename", newPath, path, e));
    }
    at(hooks, Step::Switched);
  } else if (auto switched = switchByRenames(path, newPath, oldPath, hooks); !switched) {
    return switched;
  }
  syncDirectory(directoryOf(path));
  at(hooks, Step::DirectorySynced);
  (void)::unlink(oldPath.c_str());
  at(hooks, Step::Done);
  return {};
}

}  // namespace zelctl::platform::selfreplace
