#include "platform/fs/temporary_file.hpp"

#include <cerrno>
#include <optional>

#include "platform/fs/fs.hpp"
#include "platform/fs/path.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::fs {

errors::Result<TemporaryFile> TemporaryFile::Create(std::string_view dir, std::string_view prefix,
                                                    std::string_view suffix, mode_t mode,
                                                    const std::function<std::string()>& randomPart) {
  std::optional<errors::Error> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path = Clean(std::string(dir) + "/" + std::string(prefix) + randomPart() + std::string(suffix));
    auto fd = CreateExclusive(path, mode);
    if (fd) return TemporaryFile{std::move(*fd), std::move(path)};
    if (text::ErrnoOf(fd.error()) != EEXIST) return errors::Unexpected(fd.error());
    last = fd.error();
  }
  return errors::Unexpected(*last);
}

}  // namespace zelctl::platform::fs
