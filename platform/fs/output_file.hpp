#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/fs/fd.hpp"

namespace zelctl::platform::fs {

// A file the user named to receive a result that cannot be made twice (new
// credentials, say). It is opened before the work that makes the result, so
// that a path that cannot be written fails early, but it keeps its content
// until Replace: a run that fails never destroys what an earlier run saved.
// A file that Open created is removed again unless Replace succeeded.
class OutputFile {
 public:
  // Opens path for writing, following symbolic links as any named output
  // does; a missing file is created with mode (less the umask), an existing
  // one keeps its content and its mode. It never waits: only a regular file
  // or a device is taken, a FIFO or socket fails with "open PATH: not a
  // regular file". Other failures read as the operating system's: "open
  // PATH: permission denied".
  static errors::Result<OutputFile> Open(const std::string& path, mode_t mode);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the file when Open created it and Replace has not succeeded.
  ~OutputFile();

  // Makes data the whole content: a regular file is truncated, written and
  // synced to its device before it is closed; anything else (a terminal, a
  // pipe, /dev/full) is written. Failures read "write PATH: no space left on
  // device" and the like. Called once.
  errors::Result<void> Replace(std::string_view data);

  const std::string& Path() const { return path_; }
  bool Created() const { return created_; }
  // Whether the file is a terminal (/dev/tty, say), which shows what it gets.
  bool IsTerminal() const;

 private:
  OutputFile(std::string path, Fd fd, bool created, std::string createdPath);

  std::string path_;
  Fd fd_;
  bool created_ = false;
  std::string createdPath_;  // what to remove: path_, or the target a dangling link named
  bool kept_ = false;
};

// Removes every file that OutputFile::Open created and Replace has not
// filled yet, and makes Replace fail from then on. For a process that a
// signal ends before the result was written: the file it made must not
// stay, empty, where a later run would take it for the user's own.
void RemoveEmptyOutputFiles();

}  // namespace zelctl::platform::fs
