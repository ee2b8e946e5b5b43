#include "platform/fs/temporary_file.hpp"

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>

#include "platform/fs/fs.hpp"
#include "platform/fs/path.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::fs {

namespace {

// The files Create made and nobody removed yet. One lock covers creating
// and recording, so that RemoveLeftTemporaryFiles misses none.
struct Register {
  std::mutex mu;
  std::set<std::string> paths;
  bool closed = false;
};

Register& live() {
  static Register* r = new Register();  // never destroyed: threads may outlive exit's clean-ups
  return *r;
}

}  // namespace

errors::Result<TemporaryFile> TemporaryFile::Create(std::string_view dir, std::string_view prefix,
                                                    std::string_view suffix, mode_t mode,
                                                    const std::function<std::string()>& randomPart) {
  Register& r = live();
  std::lock_guard lock(r.mu);
  if (r.closed) return errors::Unexpected("no temporary file is created while the program ends");
  std::optional<errors::Error> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path = Clean(std::string(dir) + "/" + std::string(prefix) + randomPart() + std::string(suffix));
    auto fd = CreateExclusive(path, mode);
    if (fd) {
      r.paths.insert(path);
      return TemporaryFile{std::move(*fd), std::move(path)};
    }
    if (text::ErrnoOf(fd.error()) != EEXIST) return errors::Unexpected(fd.error());
    last = fd.error();
  }
  return errors::Unexpected(*last);
}

errors::Result<void> TemporaryFile::Remove(const std::string& path) {
  Register& r = live();
  std::lock_guard lock(r.mu);
  r.paths.erase(path);
  return fs::Remove(path);
}

void RemoveLeftTemporaryFiles() {
  Register& r = live();
  std::lock_guard lock(r.mu);
  // The last chance to remove them: one that cannot be removed stays.
  for (const std::string& path : r.paths) (void)fs::Remove(path);
  r.paths.clear();
  r.closed = true;
}

}  // namespace zelctl::platform::fs
