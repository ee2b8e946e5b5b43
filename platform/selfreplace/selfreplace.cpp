#include "platform/selfreplace/selfreplace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/critical_section.hpp"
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

// SIGINT and SIGTERM held in this thread while it lives.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t saved_;
};

// The two renames, for file systems without hard links. Between them there
// is no program at `path`, so neither a signal nor the process's end may
// come in between.
errors::Result<void> switchByRenames(const std::string& path, const std::string& newPath,
                                     const std::string& oldPath, const Hooks& hooks) {
  HeldSignals held;
  fs::CriticalSection section;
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

}  // namespace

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

errors::Result<void> Apply(std::string_view bytes, const std::string& path, mode_t mode, const Hooks& hooks) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string newPath = dir + "/." + name + ".new";
  const std::string oldPath = dir + "/." + name + ".old";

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
  syncDirectory(dir);
  at(hooks, Step::DirectorySynced);
  (void)::unlink(oldPath.c_str());
  at(hooks, Step::Done);
  return {};
}

}  // namespace zelctl::platform::selfreplace
