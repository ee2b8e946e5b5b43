#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/fs/fd.hpp"

// The program's file operations. Failures read as Go's do, the operation,
// the path and the operating system's cause in its usual words:
// "open PATH: no such file or directory", "read PATH: is a directory".
namespace zelctl::platform::fs {

// The most ReadFile reads: every input of the program (documents, values,
// scheduling and dotenv files) is far smaller, and a parsed document costs
// many times its size in memory.
inline constexpr std::size_t kMaxReadSize = 1 << 20;

// Opens path for reading when it is a regular file (or /dev/null, an empty
// one). It never waits: a FIFO, another device or a socket fails with
// "open PATH: not a regular file", a directory with "read PATH: is a directory".
errors::Result<Fd> OpenRegular(const std::string& path);

// What an open file may be besides a regular file.
enum class Devices { None, Null, Any };
// "open PATH: not a regular file".
errors::Error NotRegular(const std::string& path);
// Fails with NotRegular unless fd is a regular file or a device that
// devices allows; a directory fails as "<directoryOp> PATH: is a directory".
// Anything else could block a reader or writer for ever (a FIFO), never end
// (a device) or not be a file at all.
errors::Result<void> CheckRegular(int fd, const std::string& path, std::string_view directoryOp, Devices devices);

// The whole content of a regular file (OpenRegular) of at most kMaxReadSize
// bytes; a larger one fails before it is read, with
// "read PATH: file is too large (N bytes; the limit is 1048576)".
errors::Result<std::string> ReadFile(std::string_view path);

// What is left to read from fd, up to its end, at most kMaxReadSize bytes
// (more fails with "read PATH: file is too large ..."); path names it in
// failures.
errors::Result<std::string> ReadAll(int fd, std::string_view path);

// Writes all of data to fd, going on after interrupted and short writes.
// A failure reads "write PATH: <cause>"; part of data may have been written.
errors::Result<void> WriteAll(int fd, std::string_view data, std::string_view path);

// Creates path for reading and writing with mode (less the umask), close on
// exec. It never opens what is already there: an existing file, and a
// symbolic link even to a place that does not exist, fail with
// "open PATH: file exists". Use it for every file whose name is ours.
errors::Result<Fd> CreateExclusive(const std::string& path, mode_t mode);

// Go's os.WriteFile: path created with mode (less the umask; an existing
// file keeps its mode), its content replaced by data. Only a regular file is
// written: anything else at path fails with "open PATH: not a regular file"
// (or "open PATH: is a directory"), without waiting for a FIFO's reader.
errors::Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Go's os.MkdirAll: the directory and its missing parents, each with mode
// (less the umask); an existing directory is success. A failure reads
// "mkdir PATH: <cause>" with PATH the part that could not be made.
errors::Result<void> MkdirAll(const std::string& path, mode_t mode);

// Removes a file; a failure reads "remove PATH: <cause>".
errors::Result<void> Remove(const std::string& path);

// Opens /dev/null, read-only, on each of descriptors 0, 1 and 2 that is
// closed, so that no file opened later becomes standard input, output or
// error and takes what is written there; writes to it still fail ("bad file
// descriptor"). Call it first thing, before any file is opened.
void OpenNullOnClosedStandardDescriptors();

// The directory for temporary files: TMPDIR, or "/tmp" when it is unset or empty.
std::string TempDir();

}  // namespace zelctl::platform::fs
