#include "platform/selfreplace/selfreplace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <thread>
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

// The signals whose default action ends the process and that a process can
// catch, apart from the faults it raises itself (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS, SIGABRT): those must keep ending it at once.
std::vector<int> terminatingSignals() {
  std::vector<int> sigs = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,   SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE,
                           SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ,   SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
  return sigs;
}

// Signals that arrived at another thread while held; set by the handler.
volatile std::sig_atomic_t caught[_NSIG];

extern "C" void noteSignal(int sig) {
  if (sig > 0 && sig < _NSIG) caught[sig] = 1;
}

}  // namespace

// Every terminating signal held while it lives: where the process would die
// of it, caught by a handler that only notes it, and, when blockHere is set,
// blocked in this thread too. On release the dispositions come back and
// what arrived is delivered, so that the process still ends of it, once the
// files are as they should be. (The signals that cancel the process
// context, SIGINT, SIGTERM, SIGHUP and SIGQUIT, are blocked in every thread
// and taken by the signal thread, which cancels instead.) One held inside
// another leaves the handlers to the outer one, which delivers at its end.
// Without blockHere it may be let go on another thread.
class HeldSignals {
 public:
  explicit HeldSignals(bool blockHere) : signals_(terminatingSignals()), blocked_(blockHere) {
    if (blocked_) {
      sigset_t set;
      sigemptyset(&set);
      for (int sig : signals_) sigaddset(&set, sig);
      pthread_sigmask(SIG_BLOCK, &set, &savedMask_);
    }
    struct sigaction note {};
    note.sa_handler = noteSignal;
    note.sa_flags = SA_RESTART;
    sigfillset(&note.sa_mask);
    for (int sig : signals_) {
      struct sigaction old {};
      if (sigaction(sig, nullptr, &old) != 0) continue;
      // Ignored signals and the handlers of others are left as they are.
      if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
      caught[sig] = 0;
      if (sigaction(sig, &note, nullptr) == 0) replaced_.emplace_back(sig, old);
    }
  }
  ~HeldSignals() {
    for (const auto& [sig, old] : replaced_) sigaction(sig, &old, nullptr);
    for (const auto& [sig, old] : replaced_) {
      if (caught[sig] != 0) ::kill(::getpid(), sig);
    }
    if (blocked_) pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  std::vector<int> signals_;
  bool blocked_;
  sigset_t savedMask_{};
  std::vector<std::pair<int, struct sigaction>> replaced_;
};

namespace {

// The two renames, for file systems without hard links. Between them there
// is no program at `path`, so neither a signal nor the process's end may
// come in between.
errors::Result<void> switchByRenames(const std::string& path, const std::string& newPath,
                                     const std::string& oldPath, const Hooks& hooks) {
  HeldSignals held(true);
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

Lock::Lock(std::unique_ptr<HeldSignals> held, std::unique_ptr<fs::CriticalSection> section, fs::Fd fd,
           std::string path)
    : held_(std::move(held)), section_(std::move(section)), fd_(std::move(fd)), path_(std::move(path)) {}

Lock::Lock(Lock&&) noexcept = default;

Lock::~Lock() {
  // Removed while still locked, so that whoever opens the name next makes a
  // new file and never locks one already gone.
  if (fd_.Valid()) (void)::unlink(path_.c_str());
}

errors::Result<Lock> LockBeside(const std::string& path, std::chrono::milliseconds wait) {
  const std::string lockPath = beside(path, ".lock");
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // From before the file may be made: an ending process waits until it is
    // gone again, and a signal that would kill the process outright takes
    // effect only then. Only the waiting between tries is outside.
    auto holding = std::make_unique<HeldSignals>(false);
    auto section = std::make_unique<fs::CriticalSection>();
    // Read-only and readable by all: whoever may replace the program may take
    // the lock, also on a file another user left. Never through a link, and
    // never waiting on something that is not a file.
    fs::Fd fd(::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd.Valid()) return errors::Unexpected(text::PathError("open", lockPath, errno));
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
      // The holder before may have removed the name after we opened it: the
      // lock counts only on the file that still has it.
      struct stat held {}, named {};
      if (::fstat(fd.Get(), &held) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        return Lock(std::move(holding), std::move(section), std::move(fd), lockPath);
      }
      continue;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return errors::Unexpected(text::PathError("lock", lockPath, errno));
    fd.Reset();
    section.reset();
    holding.reset();
    if (std::chrono::steady_clock::now() >= deadline) return errors::Unexpected(ErrLocked);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

errors::Result<void> Apply(std::string_view bytes, const std::string& path, mode_t mode, const Hooks& hooks) {
  const std::string newPath = beside(path, ".new");
  const std::string oldPath = beside(path, ".old");
  // .F.new and .F.old exist only within it.
  fs::CriticalSection section;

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
