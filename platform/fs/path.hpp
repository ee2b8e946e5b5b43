#pragma once

#include <string>
#include <string_view>

// Slash-separated paths handled purely lexically, as Go's path package does:
// nothing here looks at the file system.
namespace zelctl::platform::fs {

// The shortest path naming the same place: doubled separators and "."
// elements removed, ".." elements resolved against the element before them
// (and dropped at the root), no trailing separator; "." for an empty path.
std::string Clean(std::string_view path);

// dir and name joined by a separator and cleaned; an empty element is left
// out, and two empty ones give "".
std::string Join(std::string_view dir, std::string_view name);

}  // namespace zelctl::platform::fs
