#pragma once

// The libzip functions this module calls, bound from libzip.so.4 when the
// first archive is opened.
#include <zip.h>

#include "platform/dl/dl.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::platform::zip {

#define ZEL_LIBZIP_FUNCTIONS(X) \
  X(zip_error_init)             \
  X(zip_error_init_with_code)   \
  X(zip_error_fini)             \
  X(zip_error_code_zip)         \
  X(zip_error_strerror)         \
  X(zip_source_buffer_create)   \
  X(zip_source_free)            \
  X(zip_open_from_source)       \
  X(zip_discard)                \
  X(zip_get_error)              \
  X(zip_name_locate)            \
  X(zip_stat_index)             \
  X(zip_fopen_index)            \
  X(zip_fread)                  \
  X(zip_fclose)                 \
  X(zip_file_get_error)

struct LibzipApi {
  ZEL_LIBZIP_FUNCTIONS(ZEL_DL_MEMBER)
};

errors::Result<const LibzipApi*> Libzip();

}  // namespace zelctl::platform::zip
