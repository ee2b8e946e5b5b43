#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cmd/root.hpp"
#include "internal/logging/logging.hpp"
#include "pkg/manifestgen/manifest_yaml.hpp"
#include "platform/fs/fs.hpp"
#include "platform/fs/output_stream.hpp"
#include "platform/log/log.hpp"
#include "platform/shutdown/shutdown.hpp"

int main(int argc, char** argv) {
  using namespace zelctl;
  // A descriptor the caller closed (2>&-) would otherwise be taken by the
  // next file opened, a credentials file say, and get log lines.
  platform::fs::OpenNullOnClosedStandardDescriptors();

  // Then, before any thread exists: the process's signals go to their one
  // owner, and every way out a person or the system asks for ends the
  // command as Ctrl+C does.
  auto started = platform::shutdown::Start();
  if (!started) {
    const platform::context::Context bare = logging::SetupStartupLogger(platform::context::Background());
    logging::LoggerFromContext(bare)->Error(started.error().Text());
    return 1;
  }
  // Results go through a buffer that keeps the cause of a failed write and
  // stops waiting for a reader that stopped reading once the process is
  // asked to end. It is never freed: the standard streams are flushed after
  // main returns.
  std::cout.rdbuf(new platform::fs::OutputStreamBuf(STDOUT_FILENO, "standard output", *started));
  platform::context::Context ctx = logging::SetupStartupLogger(*started);

  // The manifest header echoes the command line as started.
  manifestgen::SetProgramArguments(std::vector<std::string>(argv, argv + argc));
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // An exception that escapes a command ends it as a failure, through the
  // same last step: no temporary file of its may stay. A reader that went
  // away (`| head`) ends the command quietly, as it ends other programs.
  return platform::shutdown::FinishAfter(
      [&] {
        const int status = cmd::Execute(ctx, args);
        if (cmd::EndsByBrokenPipe(std::cout)) platform::shutdown::FinishByBrokenPipe();
        return status;
      },
      [](const std::string& what) { platform::log::Default()->Error(what); });
}
