#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// raw with the password of a userinfo part replaced by "xxxxx", for texts
// that end up in logs and error messages.
std::string Redacted(std::string_view raw);

// Resolves ref against the absolute address base as RFC 3986 section 5.2
// does ("../x" and "./x" against "https://h/a/b/" give "https://h/a/x" and
// "https://h/a/b/x"; "//o/x" keeps only the scheme; "?q" keeps the path).
// Works on the texts as written, so percent-encodings pass unchanged; only
// the scheme is lower-cased. Fails when either text does not parse (the
// texts of Parse) or base has no scheme:
//   resolve "REF" against "BASE": base address is not absolute
errors::Result<std::string> ResolveReference(std::string_view base, std::string_view ref);

// The scheme, host and port of an absolute http or https address; the host
// lower-cased, the port the scheme's default when none is written. Two
// addresses with equal origins belong to the same peer.
struct Origin {
  std::string Scheme;
  std::string Host;
  int Port = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};
errors::Result<Origin> OriginOf(std::string_view raw);

// Escapes s for a query component or a form value: letters, digits and
// "-_.~" stay, a blank becomes "+", every other byte "%XX" in upper case.
std::string QueryEscape(std::string_view s);

// Form fields: a name with its values in the order given.
using Values = std::map<std::string, std::vector<std::string>>;

// application/x-www-form-urlencoded: "name=value" pairs joined by "&", the
// names in sorted (byte) order, each value of a name in its order, names and
// values escaped with QueryEscape.
std::string EncodeForm(const Values& values);

}  // namespace zelctl::platform::url
