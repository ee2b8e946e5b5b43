/*
 * Hands out one table of libcurl functions, loaded on demand and globally initialised before a
 * caller gets it.
 */
#include "platform/http/curl_api.hpp"

#include <fmt/format.h>

namespace zelctl::platform::http {

namespace {

constinit dl::Lazy<CurlApi> gCurl("libcurl.so.4", [](const dl::Library& lib, CurlApi& t) -> errors::Result<> {
  ZEL_CURL_FUNCTIONS(ZEL_DL_BIND)
  return {};
});

}  // namespace

errors::Result<const CurlApi*> Curl() {
  const auto& api = gCurl.Get();
  if (!api) return errors::Unexpected(api.error());
  // Once for the process, before any handle exists.
  static const CURLcode init = (*api)->curl_global_init(CURL_GLOBAL_DEFAULT);
  // The static keeps the first result, so a failed initialisation is reported again on each later
  // call, not retried.
  if (init != CURLE_OK) {
    return errors::Unexpected(fmt::format("cannot initialise libcurl: {}", (*api)->curl_easy_strerror(init)));
  }
  return *api;
}

}  // namespace zelctl::platform::http
