#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace zelctl::manifestgen {

// The whole content of a file, failing with the operating system's cause in
// the usual form: "open PATH: no such file or directory",
// "read PATH: is a directory".
platform::errors::Result<std::string> readFile(std::string_view path);

}  // namespace zelctl::manifestgen
