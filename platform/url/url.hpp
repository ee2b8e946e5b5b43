#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::url {

struct Userinfo {
  std::string Username;
  std::optional<std::string> Password;
};

// A parsed URL, split as RFC 3986 does:
//   scheme:opaque?query#fragment
//   scheme://userinfo@host/path?query#fragment
// Path and Fragment are unescaped; RawQuery is kept as written.
struct URL {
  std::string Scheme;  // lower case
  std::string Opaque;  // the rest after "scheme:" when it does not start with "/"
  std::optional<Userinfo> User;
  std::string Host;    // host or host:port, as written (not lower-cased)
  std::string Path;
  std::string RawQuery;
  std::string Fragment;
  bool ForceQuery = false;  // a "?" with nothing after it
  bool OmitHost = false;    // "scheme:/path", no authority
};

// Parses raw as an absolute or relative URL. A text without "scheme:" is a
// relative reference, so "localhost:5000/x" reads as the scheme "localhost"
// with the opaque part "5000/x". Failures read
//   parse "RAW": <reason>
// where a password in RAW is written "xxxxx".
errors::Result<URL> Parse(std::string_view raw);

}  // namespace zelctl::platform::url
