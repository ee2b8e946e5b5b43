#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/fs/fd.hpp"

namespace zelctl::platform::fs {

// A new file of our own under a random name, open for reading and writing.
// Nothing removes the file when the object goes (only the descriptor is
// closed): removing it is the owner's job, on every path, with Remove.
struct TemporaryFile {
  Fd fd;
  std::string path;

  // How many names Create tries before it gives up.
  static constexpr int kAttempts = 100;

  // Creates dir/<prefix><random><suffix>, the path cleaned lexically, with
  // CreateExclusive and mode; random is drawn from randomPart. The one
  // collision rule: a name already taken (by anything, a symbolic link
  // included) is never opened; a fresh random part is drawn instead, up to
  // kAttempts names, after which the last failure ("open PATH: file exists")
  // is returned. Any other failure is returned at once.
  static errors::Result<TemporaryFile> Create(std::string_view dir, std::string_view prefix, std::string_view suffix,
                                              mode_t mode, const std::function<std::string()>& randomPart);

  // Removes a file that Create made, as fs::Remove does, and forgets it.
  static errors::Result<void> Remove(const std::string& path);
};

// Removes every file Create made that its owner has not removed yet, and
// makes Create fail from then on. For a process that ends while another
// thread still works with such files (the action of a step that an
// interrupt ended): they hold values and repository credentials and must
// not outlive it.
void RemoveLeftTemporaryFiles();

}  // namespace zelctl::platform::fs
