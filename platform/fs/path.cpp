/*
 * Reduces slash-separated paths to their shortest form by splitting them and keeping the surviving
 * elements on a stack; Join only glues its arguments together and leaves the rest to Clean.
 */
#include "platform/fs/path.hpp"

#include <vector>

namespace zelctl::platform::fs {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." already kept must not be popped: "../../a/.." drops only "a" and gives "../..". At
      // the root, a ".." with nothing left to pop vanishes.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string Join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return name.empty() ? std::string() : Clean(name);
  if (name.empty()) return Clean(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return Clean(joined);
}

}  // namespace zelctl::platform::fs
