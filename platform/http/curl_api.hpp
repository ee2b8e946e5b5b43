#pragma once

// The libcurl functions this module calls, bound from libcurl.so.4 on the
// first request. The type-checking macros of curl.h would rewrite the calls
// through the table, so they are off here.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include "platform/dl/dl.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::platform::http {

#define ZEL_CURL_FUNCTIONS(X) \
  X(curl_global_init)         \
  X(curl_easy_init)           \
  X(curl_easy_cleanup)        \
  X(curl_easy_setopt)         \
  X(curl_easy_getinfo)        \
  X(curl_easy_strerror)       \
  X(curl_slist_append)        \
  X(curl_slist_free_all)      \
  X(curl_multi_init)          \
  X(curl_multi_cleanup)       \
  X(curl_multi_add_handle)    \
  X(curl_multi_remove_handle) \
  X(curl_multi_perform)       \
  X(curl_multi_poll)          \
  X(curl_multi_wakeup)        \
  X(curl_multi_info_read)     \
  X(curl_multi_strerror)

struct CurlApi {
  ZEL_CURL_FUNCTIONS(ZEL_DL_MEMBER)
};

// The table, with libcurl initialised once for the process.
errors::Result<const CurlApi*> Curl();

}  // namespace zelctl::platform::http
