#include "platform/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/fd.hpp"
#include "platform/process/running_child.hpp"
#include "platform/shutdown/shutdown.hpp"
#include "platform/text/text.hpp"

extern char** environ;

namespace zelctl::platform::process {

namespace errors = zelctl::platform::errors;
namespace text = zelctl::platform::text;

const errors::Error ErrNotFound = errors::New("executable file not found in $PATH");

namespace {

const errors::Error ErrDot = errors::New("cannot run executable found relative to current directory");

// Whether path names an executable file; the error says why not.
std::optional<std::string> findExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fmt::format("stat {}: {}", path, text::ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return text::ErrnoText(EISDIR);
  if (::access(path.c_str(), X_OK) == 0) return std::nullopt;
  return text::ErrnoText(EACCES);
}

errors::Error execError(std::string_view program, const errors::Error& cause) {
  return errors::Errorf(cause, "exec: {}: {}", text::Quote(program), cause.Text());
}

using fs::Fd;

struct Pipe {
  Fd read;
  Fd write;
};

// A close-on-exec pipe whose ends are never 0, 1 or 2, so that the child's
// dup2 onto its standard descriptors cannot clobber another of our ends.
errors::Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errors::Unexpected(fmt::format("pipe: {}", text::ErrnoText(errno)));
  for (int& fd : fds) {
    if (fd < 3) {
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      fd = moved;
    }
  }
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    return errors::Unexpected("pipe: cannot move descriptor");
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::vector<std::string> buildEnvironment(const Command& cmd) {
  std::vector<std::string> env;
  if (cmd.inherit_env && environ != nullptr) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      std::string key(entry.substr(0, eq));
      if (!cmd.env.contains(key)) env.emplace_back(entry);
    }
  }
  for (const auto& [k, v] : cmd.env) env.push_back(k + "=" + v);
  return env;
}

errors::Error statusError(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return errors::Error::WithDetail(fmt::format("exit status {}", code), ExitStatus{code, 0, false});
  }
  int sig = WTERMSIG(status);
  bool core = WCOREDUMP(status);
  std::string message = "signal: " + SignalText(sig);
  if (core) message += " (core dumped)";
  return errors::Error::WithDetail(std::move(message), ExitStatus{-1, sig, core});
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Connects child descriptor target to the given pipe end, or to /dev/null.
void connect(SpawnSetup& setup, int target, const Fd& end, int null_flags) {
  if (end.Valid()) {
    posix_spawn_file_actions_adddup2(&setup.actions, end.Get(), target);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", null_flags, 0);
  }
}

// Moves data between the child and the writers until both output streams
// end and the child has exited; kills the child when cancel becomes readable.
class Session {
 public:
  Session(const Command& cmd, pid_t pid, Fd in, Fd out, Fd err, Fd cancel)
      : cmd_(cmd), pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)),
        cancel_(std::move(cancel)) {
    pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (in_.Valid()) {
      ::fcntl(in_.Get(), F_SETFL, ::fcntl(in_.Get(), F_GETFL) | O_NONBLOCK);
      if (!cmd_.stdin_data || cmd_.stdin_data->empty()) in_.Reset();
    }
  }

  // The wait status, or nothing when the child could not be waited for.
  std::optional<int> wait() {
    char buf[65536];
    while (out_.Valid() || err_.Valid() || !reaped_) {
      std::vector<pollfd> fds;
      auto add = [&](const Fd& fd, short events) {
        if (fd.Valid()) fds.push_back({fd.Get(), events, 0});
      };
      add(in_, POLLOUT);
      add(out_, POLLIN);
      add(err_, POLLIN);
      add(cancel_, POLLIN);
      if (!reaped_) add(pidfd_, POLLIN);
      // Without a pidfd the exit is found by looking every few milliseconds.
      int timeout = (!pidfd_.Valid() && !reaped_) ? 10 : -1;
      int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) {
        out_.Reset();
        err_.Reset();
        if (!reaped_) blockingReap();
        break;
      }
      for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == in_.Get()) feed();
        else if (p.fd == out_.Get()) drain(out_, cmd_.stdout_writer, buf, sizeof buf);
        else if (p.fd == err_.Get()) drain(err_, cmd_.stderr_writer, buf, sizeof buf);
        else if (p.fd == cancel_.Get()) kill();
      }
      if (!reaped_) tryReap();
      // Once a stopped child is gone, output still held open by its own
      // children is not waited for.
      if (stopped_ && reaped_) {
        out_.Reset();
        err_.Reset();
      }
    }
    return status_;
  }

 private:
  void feed() {
    const std::string& data = *cmd_.stdin_data;
    while (written_ < data.size()) {
      ssize_t n = ::write(in_.Get(), data.data() + written_, data.size() - written_);
      if (n > 0) {
        written_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      break;  // the child closed its end: the rest is dropped
    }
    in_.Reset();
  }

  static void drain(Fd& fd, const Writer& writer, char* buf, size_t size) {
    ssize_t n = ::read(fd.Get(), buf, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      fd.Reset();
      return;
    }
    if (writer) writer(std::string_view(buf, static_cast<size_t>(n)));
  }

  // Once stop is asked for, output is waited for only while the child
  // lives, even when it had already exited: a writer it left behind (a
  // background job) must not hold the run.
  void kill() {
    cancel_.Reset();
    if (!reaped_) ::kill(pid_, SIGKILL);
    stopped_ = true;
  }

  void tryReap() {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = status;
      in_.Reset();
    } else if (r < 0 && errno != EINTR) {
      reaped_ = true;  // reaped elsewhere (SIGCHLD ignored): no status to report
    }
  }

  void blockingReap() {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (r == pid_) status_ = status;
  }

  const Command& cmd_;
  pid_t pid_;
  Fd in_, out_, err_, cancel_, pidfd_;
  size_t written_ = 0;
  bool reaped_ = false;
  bool stopped_ = false;
  std::optional<int> status_;
};

}  // namespace

std::string SignalText(int signal) {
  static const char* const names[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (signal > 0 && signal < static_cast<int>(std::size(names))) return names[signal];
  return fmt::format("signal {}", signal);
}

errors::Result<std::string> LookPath(std::string_view program, std::optional<std::string_view> path_env) {
  if (program.empty()) return errors::Unexpected("exec: no command");
  std::string name(program);
  if (name.find('/') != std::string::npos) {
    if (auto why = findExecutable(name)) return errors::Unexpected(execError(name, errors::New(*why)));
    return name;
  }
  std::string path;
  if (path_env) {
    path = std::string(*path_env);
  } else if (const char* p = std::getenv("PATH")) {
    path = p;
  }
  // An empty PATH lists no directory at all, not the current one.
  if (path.empty()) return errors::Unexpected(execError(name, ErrNotFound));
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (!findExecutable(candidate)) {
      // A program found through a relative PATH entry would depend on
      // where we were started from; refuse it as Go does.
      if (candidate[0] != '/') return errors::Unexpected(execError(name, ErrDot));
      return candidate;
    }
    start = end + 1;
  }
  return errors::Unexpected(execError(name, ErrNotFound));
}

errors::Result<void> Run(const Command& cmd, std::stop_token stop) {
  std::optional<std::string_view> path_env;
  if (auto it = cmd.env.find("PATH"); it != cmd.env.end()) path_env = it->second;
  auto resolved = LookPath(cmd.program, path_env);
  if (!resolved) return errors::Unexpected(resolved.error());

  std::vector<std::string> env = buildEnvironment(cmd);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store;
  argv_store.push_back(cmd.program);
  argv_store.insert(argv_store.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  Pipe in, out, err;
  if (cmd.stdin_data) {
    auto p = makePipe();
    if (!p) return errors::Unexpected(p.error());
    in = std::move(*p);
  }
  if (cmd.stdout_writer) {
    auto p = makePipe();
    if (!p) return errors::Unexpected(p.error());
    out = std::move(*p);
  }
  if (cmd.stderr_writer) {
    auto p = makePipe();
    if (!p) return errors::Unexpected(p.error());
    err = std::move(*p);
  }
  auto cancel = makePipe();
  if (!cancel) return errors::Unexpected(cancel.error());
  ::fcntl(cancel->write.Get(), F_SETFL, O_NONBLOCK);

  // Held until the child is reaped: the end of the process waits for it.
  auto running = RunningChild::Begin(cmd.program, stop.stop_possible());
  if (!running) {
    return errors::Unexpected(errors::Errorf(running.error(), "fork/exec {}: {}", *resolved, running.error().Text()));
  }
  pid_t pid = 0;
  {
    SpawnSetup setup;
    connect(setup, 0, in.read, O_RDONLY);
    connect(setup, 1, out.write, O_WRONLY);
    connect(setup, 2, err.write, O_WRONLY);
    // A child must not start with our signals blocked or in another
    // directory than asked: a set-up that fails fails the start.
    int rc = shutdown::SetChildSignals(&setup.attr);
    if (rc == 0 && !cmd.dir.empty()) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, cmd.dir.c_str());
    if (rc == 0) rc = ::posix_spawn(&pid, resolved->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return errors::Unexpected(fmt::format("fork/exec {}: {}", *resolved, text::ErrnoText(rc)));
  }
  running->Started(pid);
  in.read.Reset();
  out.write.Reset();
  err.write.Reset();

  Session session(cmd, pid, std::move(in.write), std::move(out.read), std::move(err.read),
                  std::move(cancel->read));
  std::optional<int> status;
  {
    // Declared after the session so that it is gone before the session closes
    // the pipe's read end: a late stop must never write into a pipe without a
    // reader (SIGPIPE in the stopping thread).
    int wake = cancel->write.Get();
    std::stop_callback on_stop(stop, [wake] {
      char b = 1;
      [[maybe_unused]] auto n = ::write(wake, &b, 1);
    });
    status = session.wait();
  }
  if (!status) return errors::Unexpected(fmt::format("wait: {}", text::ErrnoText(ECHILD)));
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  return errors::Unexpected(statusError(*status));
}

errors::Result<std::string> Output(Command cmd, std::stop_token stop) {
  std::string collected;
  cmd.stdout_writer = [&collected](std::string_view chunk) { collected.append(chunk); };
  auto r = Run(cmd, stop);
  if (!r) return errors::Unexpected(r.error());
  return collected;
}

}  // namespace zelctl::platform::process
