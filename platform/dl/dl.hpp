#pragma once

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/errors/errors.hpp"

// Shared libraries opened on first use instead of linked into the program.
// Linking libcurl or OpenSSL costs every start of the program several
// milliseconds of loading and relocation, also for the commands that never
// make a request; opening them at the first call puts the cost where it is
// needed.
//
// A module lists the functions it calls once, and keeps one table:
//
//   #define CURL_FUNCTIONS(X) X(curl_easy_init) X(curl_easy_cleanup)
//   struct CurlApi { CURL_FUNCTIONS(ZEL_DL_MEMBER) };
//   constinit dl::Lazy<CurlApi> curl("libcurl.so.4",
//       [](const dl::Library& lib, CurlApi& t) -> errors::Result<> {
//         CURL_FUNCTIONS(ZEL_DL_BIND)
//         return {};
//       });
//   ...
//   auto api = curl.Get();  // errors::Result<const CurlApi*>
//
// The members are typed from the library's own header (decltype of the
// function), so a call through the table is checked as a direct call is.
namespace zelctl::platform::dl {

// An opened shared library. It stays loaded until the process ends: nothing
// unloads it, so the addresses taken from it never dangle.
class Library {
 public:
  // dlopen of a versioned soname ("libcurl.so.4"), resolving every symbol
  // now. Fails with
  //   cannot load <soname>: <reason given by the dynamic loader>
  static errors::Result<Library> Open(const std::string& soname);

  const std::string& Soname() const { return soname_; }

  // The address of a symbol, or the error
  //   <soname> has no symbol <name>
  errors::Result<void*> Symbol(const char* name) const;

  // Sets slot to the function of that name, typed as slot is.
  template <typename F>
  errors::Result<> Bind(const char* name, F& slot) const {
    static_assert(std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>,
                  "slots are function pointers");
    static_assert(sizeof(F) == sizeof(void*));
    auto address = Symbol(name);
    if (!address) return errors::Unexpected(address.error());
    void* raw = *address;
    std::memcpy(&slot, &raw, sizeof slot);
    return {};
  }

 private:
  Library(std::string soname, void* handle) : soname_(std::move(soname)), handle_(handle) {}
  std::string soname_;
  void* handle_ = nullptr;
};

// A function table filled from a library on the first Get. Meant for
// objects of static storage duration: the constructor is constexpr, so the
// table costs nothing before it is used.
template <typename Table>
class Lazy {
 public:
  using Binder = errors::Result<> (*)(const Library& lib, Table& table);

  constexpr Lazy(const char* soname, Binder bind) : soname_(soname), bind_(bind) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  // Opens the library and binds the table once, whichever thread comes
  // first (the others wait for it); every call returns that one outcome, so
  // a missing library or symbol fails each use with the same error.
  [[nodiscard]] const errors::Result<const Table*>& Get() const {
    std::call_once(once_, [this] { result_.emplace(load()); });
    return *result_;
  }

 private:
  errors::Result<const Table*> load() const {
    auto lib = Library::Open(soname_);
    if (!lib) return errors::Unexpected(lib.error());
    if (auto bound = bind_(*lib, table_); !bound) return errors::Unexpected(bound.error());
    return &table_;
  }

  const char* soname_;
  Binder bind_;
  mutable std::once_flag once_;
  mutable Table table_{};
  mutable std::optional<errors::Result<const Table*>> result_;
};

}  // namespace zelctl::platform::dl

// One member of a function table, typed as the function in the header the
// module is compiled against.
#define ZEL_DL_MEMBER(name) decltype(&::name) name = nullptr;

// Inside a binder (const dl::Library& lib, Table& t): binds one member, and
// returns the error when the library lacks it.
#define ZEL_DL_BIND(name)                                                  \
  if (auto zel_dl_bound = lib.Bind(#name, t.name); !zel_dl_bound) {        \
    return ::zelctl::platform::errors::Unexpected(zel_dl_bound.error());   \
  }
