#pragma once

#include <spawn.h>

#include <functional>

#include <string>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/shutdown/section.hpp"

// How the process ends, in one place: the one owner of its signals, the
// sections its end waits for (section.hpp), the threads nobody waits for
// and its last step.
//
// Start blocks, once and before any other thread exists, every catchable
// signal whose default action ends the process, so that every thread
// inherits the mask, and starts one thread that takes them all:
//  - SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl+C, kill, the terminal
//    closing, Ctrl+\) cancel the process context, so that the command ends
//    as on Ctrl+C, its children killed and its files cleaned up; later ones
//    are absorbed;
//  - any other (SIGUSR1, SIGALRM, SIGXCPU, a real-time signal, ...) ends
//    the process as it would have, once no Section is open, the Cleanups
//    have run and the temporary files and the empty output files are
//    removed; where the kernel drops the signal (the first process of a PID
//    namespace, a container's entrypoint), the process ends with status 128
//    + the signal. The signal thread never waits for the sections itself:
//    an ending signal is still taken meanwhile.
// A signal that was ignored when the process started (nohup's SIGHUP, the
// SIGINT and SIGQUIT of a script's background job) is left ignored, here
// and in every child; SIGCHLD is the exception, set back to its default
// (ignored, it would leave no child to wait for). SIGPIPE is ignored, so
// that a write to a reader that went away fails and is told. No module
// installs a handler for any of these signals. A signal aimed at one
// thread of ours (SIGXFSZ from a write past the file-size limit,
// pthread_kill) stays pending on that thread and never takes effect: the
// write fails with EFBIG and the process goes on to its own end.
namespace zelctl::platform::shutdown {

// Takes the process's signals (first thing in main) and returns the process
// context. Later calls return the same context. Fails when the signal
// thread cannot be created (the limit of threads or processes reached),
// the signals left as they were.
errors::Result<context::Context> Start();

// The context Start made: cancelled by the four ending signals and by
// nothing else the program does; Background before Start. For work that
// serves the whole process rather than one caller, such as obtaining a
// credential that later requests share: an interrupt still stops it.
context::Context ProcessContext();

// Whether one of the four ending signals has reached the process but the
// signal thread has not taken it yet. A signal sent to a process group
// reaches every member at once, so a child may already have died of it
// (and the work that ran it ended with that failure) while the copy for
// this process is still pending.
bool InterruptPending();

// Makes a posix_spawn start the child as the process itself started: no
// signal blocked, every signal at its default but those ignored at start,
// which stay ignored. Keeps attr's other flags; returns 0 or an errno.
[[nodiscard]] int SetChildSignals(posix_spawnattr_t* attr);

// Runs fn on a thread of its own that no caller waits for: work that its
// caller may leave behind, such as a widget's action, which runs on when
// the widget returns early. The end of the process accounts for every such
// thread (Finish); no other module detaches a thread. Fails when the thread
// cannot be created; fn then never runs.
errors::Result<void> RunDetached(std::function<void()> fn);

// The last step of main, on every way out: no section opens any more, the
// open ones are waited for, and the temporary files still left are removed.
// A thread of RunDetached whose work is done is waited for until it has
// wholly ended (its own clean-ups, the libraries' state for that thread
// among them), so that none is still ending while exit() runs the
// libraries' clean-ups. After an interrupt, or while such work still runs
// (a widget that returned at once leaves its action running), the process
// ends here, its output flushed, without the clean-ups that exit() would
// run under that thread. Otherwise it returns status, for main to return.
int Finish(int status);

// Runs command, then Finish with its status, whichever way it leaves: an
// exception that escapes it is told to escaped (its text) and counts as
// status 1, so that it too goes through the last step.
int FinishAfter(const std::function<int()>& command, const std::function<void(const std::string&)>& escaped);

// Whether a write to standard output whose reader went away (`| head`) ends
// the process quietly through FinishByBrokenPipe: unless SIGPIPE was
// ignored when the process started, where the failed write stays an error.
bool QuietOnBrokenPipe();

// Finish for a process whose standard output lost its reader: once the open
// sections are done and the temporary files removed, it dies of SIGPIPE, as
// other programs at the head of a pipe do (status 141 to a shell). As
// process 1, where such a signal has no effect, it exits with 128 + SIGPIPE.
[[noreturn]] void FinishByBrokenPipe();

}  // namespace zelctl::platform::shutdown
