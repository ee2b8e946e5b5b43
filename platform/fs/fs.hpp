#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::fs {

// The whole content of a file. Failures read as the operating system's cause
// in the usual words: "open PATH: no such file or directory",
// "read PATH: is a directory".
errors::Result<std::string> ReadFile(std::string_view path);

// The directory for temporary files: TMPDIR, or "/tmp" when it is unset or empty.
std::string TempDir();

}  // namespace zelctl::platform::fs
