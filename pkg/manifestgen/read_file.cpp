/*
 * Reads a file to its end with POSIX calls, retrying those interrupted by a signal and returning
 * other failures as errors that name the path.
 */
#include "pkg/manifestgen/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text/text.hpp"

namespace zelctl::manifestgen {

platform::errors::Result<std::string> readFile(std::string_view path) {
  const std::string p(path);
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return platform::errors::Unexpected(platform::text::PathError("open", p, errno));

  std::string content;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the cause is saved first.
      int err = errno;
      ::close(fd);
      return platform::errors::Unexpected(platform::text::PathError("read", p, err));
    }
    // Zero bytes mean end of file; an empty file gives an empty string.
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace zelctl::manifestgen
