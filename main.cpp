#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/root.hpp"
#include "internal/logging/logging.hpp"
#include "pkg/manifestgen/manifest_yaml.hpp"
#include "platform/context/signals.hpp"
#include "platform/fs/critical_section.hpp"
#include "platform/fs/fs.hpp"
#include "platform/fs/output_stream.hpp"
#include "platform/fs/temporary_file.hpp"

int main(int argc, char** argv) {
  using namespace zelctl;
  // A descriptor the caller closed (2>&-) would otherwise be taken by the
  // next file opened, a credentials file say, and get log lines.
  platform::fs::OpenNullOnClosedStandardDescriptors();
  // A reader that went away is a failed write, told and answered with
  // status 1, not a silent death; child processes get SIGPIPE back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // Results go through a buffer that keeps the cause of a failed write. It
  // is never freed: the standard streams are flushed after main returns.
  std::cout.rdbuf(new platform::fs::OutputStreamBuf(STDOUT_FILENO, "standard output"));

  // Then, before any thread exists: SIGINT, SIGTERM, SIGHUP and SIGQUIT
  // cancel this context, so that every way out a person or the system asks
  // for ends the command as Ctrl+C does, its files cleaned up.
  auto signals = platform::context::NotifyContext(platform::context::Background());
  platform::context::Context ctx = logging::SetupStartupLogger(signals.ctx);

  // The manifest header echoes the command line as started.
  manifestgen::SetProgramArguments(std::vector<std::string>(argv, argv + argc));
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = cmd::Execute(ctx, args);
  // Ctrl+C reaches the whole process group at once: a child may have died
  // of it, and the command ended on that failure, before the signal thread
  // has taken this process's own copy. That is an interrupt too. The
  // signals stay caught until the process ends, so that a copy still on its
  // way is absorbed instead of ending the process after its error was told.
  const bool interrupted = signals.ctx.Cancelled() || platform::context::SignalPending();
  if (interrupted) {
    // A widget ended by the interrupt leaves its action running on another
    // thread (a request, a key generation, helm). exit() would run the
    // libraries' clean-ups (OpenSSL's among them) under it, so the process
    // ends without them once the output is out and a program swap under way
    // is complete, and without the temporary files that action may still
    // hold.
    platform::fs::WaitForCriticalSections();
    platform::fs::RemoveLeftTemporaryFiles();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
