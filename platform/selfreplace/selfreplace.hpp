#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/fs/critical_section.hpp"
#include "platform/fs/fd.hpp"

// Replacing a program's executable file with new bytes, so that a directory
// never lacks a complete file of that name, whenever the process is
// stopped.
namespace zelctl::platform::selfreplace {

// The running executable's path as the system reports it, symbolic links
// resolved.
errors::Result<std::string> Executable();

// The permission and special bits (07777) of the file at path; a failure
// reads "stat PATH: <cause>".
errors::Result<mode_t> FileMode(const std::string& path);

// Creates path exclusively (never over an existing file or link) with mode,
// closes it and removes it again (a failed removal is ignored): whether the
// directory takes new files. Failures read
// "open PATH: <cause>" or "close PATH: <cause>" and carry the errno.
errors::Result<void> Probe(const std::string& path, mode_t mode);

// The points of a replacement, in order, at which Hooks::At is called.
enum class Step {
  NewWritten,       // .F.new complete, synced, with its mode
  OldKept,          // the old file also named .F.old (linked, or renamed on the fallback)
  Switched,         // F is the new file
  DirectorySynced,  // the renames are on disk
  Done,             // .F.old removed
};

// Test seams: At runs after each step (a test stops the process there);
// Refuse, when set, is asked before the call of that name ("link",
// "rename-old", "rename-new", "rename-back") and returns an errno to make it
// fail as if the system had, or 0.
struct Hooks {
  std::function<void(Step)> At;
  std::function<int(std::string_view call)> Refuse;
};

// Replaces the file at path (directory D, name F) with bytes, in one
// critical section (platform/fs): a process that ends by an interrupt
// while another thread replaces waits until D holds F alone again.
//  1. D/.F.new, a stale one removed first, is created exclusively without
//     following a link, written, given mode (exactly, whatever the umask)
//     and synced; any D/.F.old is removed.
//  2. The old file gets the second name D/.F.old by a hard link, and one
//     rename of D/.F.new over D/F switches to the new file: D/F always
//     names a complete file.
//  3. The directory is synced and D/.F.old removed.
// Where the hard link fails (a file system without them, or no file at
// path), the old file is renamed to D/.F.old and D/.F.new to D/F instead,
// with every signal that would end the process held between the two (it
// takes effect once the new file is in place), and the old file renamed
// back when the second rename fails.
// Failures read like the system calls', "open PATH: <cause>",
// "rename OLD NEW: <cause>"; a failed switch leaves the old file at D/F and
// the new bytes in D/.F.new.
errors::Result<void> Apply(std::string_view bytes, const std::string& path, mode_t mode, const Hooks& hooks = {});

// What LockBeside returns when another process held the lock all along.
extern const errors::Error ErrLocked;

// Terminating signals held back while files of ours are in a state no one
// should find (see selfreplace.cpp).
class HeldSignals;

// An exclusive lock on replacing one file, between processes: flock on
// D/.F.lock beside it. The lock file exists only while someone holds it; a
// holder killed outright (SIGKILL) leaves it behind, unlocked, for the next
// one to take. Holding it is a critical section (platform/fs), so that a
// process that ends by an interrupt while another thread holds it removes
// the file first; and a catchable signal that would kill the process
// outright (SIGUSR1, SIGALRM, ...) takes effect once the lock is let go, so
// that whatever a replacement under it left is gone by then.
class Lock {
 public:
  Lock(std::unique_ptr<HeldSignals> held, std::unique_ptr<fs::CriticalSection> section, fs::Fd fd,
       std::string path);
  Lock(Lock&&) noexcept;
  Lock& operator=(Lock&&) = delete;
  // Removes the lock file, then lets go of the lock.
  ~Lock();

 private:
  std::unique_ptr<HeldSignals> held_;             // ends last
  std::unique_ptr<fs::CriticalSection> section_;  // ends before held_
  fs::Fd fd_;
  std::string path_;
};

// Takes the lock on replacing path, trying for up to wait while another
// process holds it; then fails with ErrLocked. Other failures read
// "open PATH: <cause>" or "lock PATH: <cause>".
errors::Result<Lock> LockBeside(const std::string& path, std::chrono::milliseconds wait);

}  // namespace zelctl::platform::selfreplace
