#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/fs/fd.hpp"
#include "platform/shutdown/section.hpp"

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

// Replaces the file at path (directory D, name F) with bytes, under the
// lock on replacing it, which the caller holds (lock; see Lock):
//  1. D/.F.new, a stale one removed first, is created exclusively without
//     following a link, written, given mode (exactly, whatever the umask)
//     and synced; any D/.F.old is removed.
//  2. The old file gets the second name D/.F.old by a hard link, and one
//     rename of D/.F.new over D/F switches to the new file: D/F always
//     names a complete file.
//  3. The directory is synced and D/.F.old removed.
// Where the hard link fails (a file system without them, or no file at
// path), the old file is renamed to D/.F.old and D/.F.new to D/F instead,
// and the old file renamed back when the second rename fails; the lock's
// section keeps the process from ending in between.
// Failures read like the system calls', "open PATH: <cause>",
// "rename OLD NEW: <cause>"; a failed switch leaves the old file at D/F and
// the new bytes in D/.F.new. A lock on another file is refused.
class Lock;
errors::Result<void> Apply(const Lock& lock, std::string_view bytes, const std::string& path, mode_t mode,
                           const Hooks& hooks = {});

// What LockBeside returns when another process held the lock all along.
extern const errors::Error ErrLocked;

// An exclusive lock on replacing one file, between processes: flock on
// D/.F.lock beside it. The lock file exists only while someone holds it; a
// holder killed outright (SIGKILL) leaves it behind, unlocked, for the next
// one to take. Holding it is a section (platform/shutdown), from before the
// lock file may be made until it is gone again: the process does not end
// meanwhile, whichever thread holds it, and a signal that would kill the
// process outright (SIGUSR1, SIGALRM, ...) takes effect only once it is let
// go, so that whatever a replacement under it left is gone by then.
class Lock {
 public:
  Lock(Lock&&) noexcept;
  Lock& operator=(Lock&&) = delete;
  // Removes the lock file, then lets go of the lock.
  ~Lock();

 private:
  friend errors::Result<Lock> LockBeside(const std::string& path, std::chrono::milliseconds wait,
                                         const context::Context& ctx);
  friend errors::Result<void> Apply(const Lock& lock, std::string_view bytes, const std::string& path, mode_t mode,
                                    const Hooks& hooks);
  Lock(shutdown::Section section, fs::Fd fd, std::string path);

  shutdown::Section section_;  // ends last
  fs::Fd fd_;
  std::string path_;
};

// Takes the lock on replacing path, trying for up to wait while another
// process holds it; then fails with ErrLocked. Once ctx is cancelled it
// tries no more and fails with the context's error, and once the process
// has begun to end with shutdown::ErrEnding. Other failures read
// "open PATH: <cause>" or "lock PATH: <cause>".
errors::Result<Lock> LockBeside(const std::string& path, std::chrono::milliseconds wait, const context::Context& ctx);

}  // namespace zelctl::platform::selfreplace
