#include "platform/dl/dl.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace zelctl::platform::dl {

errors::Result<Library> Library::Open(const std::string& soname) {
  // RTLD_LOCAL: the library's symbols serve only the tables bound from it.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return errors::Unexpected(fmt::format("cannot load {}: {}", soname, reason ? reason : "unknown error"));
  }
  return Library(soname, handle);
}

errors::Result<void*> Library::Symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) return errors::Unexpected(fmt::format("{} has no symbol {}", soname_, name));
  return address;
}

}  // namespace zelctl::platform::dl
