/*
 * Drives programs on pseudo-terminals: input is written to the master side, and what comes back is
 * appended to an output string that the wait predicates examine. PtyPair keeps both ends in this
 * process, while PtyProcess forks a program onto a terminal of its own; both use the same local
 * send and read helpers. Output is drained during ReadUntil and Wait, not in the background, so a
 * program that writes a lot can block until one of them runs. The ending signal is known once Wait
 * has reaped the program.
 */
#include "testing/pty/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace zelctl::testutil {

namespace {

using Clock = std::chrono::steady_clock;

// Appends what fd has to out, waiting at most timeoutMs; false at the end
// of output.
bool drain(int fd, std::string& out, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  // A timeout and an interrupted poll both count as "not ended yet"; the callers keep their own
  // deadlines.
  if (::poll(&p, 1, timeoutMs) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // On Linux a master read fails with EIO once the last slave descriptor is closed, so that error
  // means the end of output, just as a read of 0 does.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// A write may accept part of the bytes, so the loop drops what was taken and sends the rest.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::runtime_error(std::string("write to terminal: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The predicate is tried before any read, so text collected earlier can satisfy it at once. The
// output is never cleared between calls: a needle that already appeared matches again.
bool readUntil(int fd, std::string& out, const std::function<bool(const std::string&)>& pred,
               std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!pred(out)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // Waits in slices of at most 50 ms: 120 ms left polls for 50, 30 ms left for 30. At the end of
    // output nothing more can come, so it returns without using up the limit.
    if (!drain(fd, out, static_cast<int>(std::min<long long>(left, 50)))) return pred(out);
  }
  return true;
}

}  // namespace

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

bool WaitForThreadCount(int n, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (ThreadCount() != n) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Compares field by field because the struct may hold padding bytes with arbitrary content.
bool SameAttributes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

PtyPair::PtyPair(unsigned short rows, unsigned short cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
  ::close(master_);
  ::close(slave_);
}

void PtyPair::Send(std::string_view bytes) const { sendAll(master_, bytes); }

void PtyPair::RawOutput() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  // Without OPOST the terminal no longer turns "\n" into "\r\n".
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(slave_, TCSANOW, &t);
}

bool PtyPair::ReadUntil(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit) {
  return readUntil(master_, output_, pred, limit);
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       unsigned short rows, unsigned short cols) {
  // Everything the child needs is prepared before the fork: after it, the
  // child only calls exec.
  std::vector<char*> args, envp;
  // These pointers refer to the caller's strings, which stay alive through the fork; execve needs
  // each list to end with a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  // The settings a new terminal has, given explicitly so that they are
  // known before the program can change them.
  {
    PtyPair scratch(rows, cols);
    ::tcgetattr(scratch.slave(), &initial_);
  }
  pid_ = ::forkpty(&master_, nullptr, &initial_, &ws);
  if (pid_ == 0) {
    // Tests send the program signals: it starts with each at its default
    // and none blocked, whatever the test run itself was started with.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // Ignored signals and the blocked mask survive execve, so they have to be reset here. The
    // calls for SIGKILL and SIGSTOP fail without effect.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // A failed fork shows as Started() being false, not as an exception. A failed exec still counts
  // as started, and Wait then returns 127.
  if (pid_ < 0) return;
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  if (const char* name = ::ptsname(master_)) slaveName_ = name;
}

PtyProcess::~PtyProcess() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void PtyProcess::Send(std::string_view bytes) const { sendAll(master_, bytes); }

bool PtyProcess::ReadUntil(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit) {
  return readUntil(master_, output_, pred, limit);
}

termios PtyProcess::Attributes() const {
  termios t{};
  // The parent holds just the master, so the slave is opened by name; O_NOCTTY keeps it from
  // becoming the test's own controlling terminal.
  const int fd = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + slaveName_ + ": " + std::strerror(errno));
  ::tcgetattr(fd, &t);
  ::close(fd);
  return t;
}

void PtyProcess::Signal(int sig) const { ::kill(pid_, sig); }

pid_t PtyProcess::ForegroundGroup() const { return ::tcgetpgrp(master_); }

// Reads while it polls for the exit, since a program blocked on a full terminal buffer would never
// end. After the program is reaped, a further call returns the stored status.
int PtyProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!reaped_) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Exit code 3 gives status 3 and signal 0; death by SIGINT gives -1 and 2.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      break;
    }
    if (Clock::now() >= deadline) return -1;
    drain(master_, output_, 20);
  }
  // What the program wrote just before it ended.
  while (drain(master_, output_, 20)) {
    // drain also returns true on a timeout, so this check is what ends the loop when something
    // still holds the terminal open.
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
  }
  return status_;
}

}  // namespace zelctl::testutil
