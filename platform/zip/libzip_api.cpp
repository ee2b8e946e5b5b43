/*
 * Holds one table of libzip functions and binds it from the header's name list, so members and
 * bindings match.
 */
#include "platform/zip/libzip_api.hpp"

namespace zelctl::platform::zip {

namespace {

constinit dl::Lazy<LibzipApi> gLibzip("libzip.so.4", [](const dl::Library& lib, LibzipApi& t) -> errors::Result<> {
  ZEL_LIBZIP_FUNCTIONS(ZEL_DL_BIND)
  return {};
});

}  // namespace

errors::Result<const LibzipApi*> Libzip() { return gLibzip.Get(); }

}  // namespace zelctl::platform::zip
