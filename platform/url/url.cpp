/*
 * Splits address text into its parts, resolves one address against another, derives the origin to
 * connect to, and writes escaped query text. Parse cuts off the fragment and hands the rest to
 * parseWithoutFragment, which peels off scheme, query and authority in that order before decoding
 * the path. OriginOf builds on that decoded result. ResolveReference uses Parse only to validate
 * its inputs, then works on the raw text through splitReference, so escapes survive into the
 * result unchanged. Failures come back as Unexpected values, and the addresses quoted in them go
 * through Redacted first.
 */
#include "platform/url/url.hpp"

#include <fmt/format.h>

#include "platform/text/text.hpp"

namespace zelctl::platform::url {

namespace {

// Selects the rules unescape applies. Path, UserPassword and Fragment reject only malformed
// escapes; Host and Zone also restrict which characters may appear, raw or encoded.
enum class Mode { Path, Host, Zone, UserPassword, Fragment };

using errors::Result;
using errors::Unexpected;
using text::Quote;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Requires a character that isHex accepts: anything else falls through to the last line and yields
// a meaningless number.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether c must be escaped in a component of the given kind.
bool shouldEscape(char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::Fragment: return false;
        // A '/', '?' or '@' in a host or zone leaves both switches here and ends up at the final
        // return, so it counts as needing an escape.
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': return false;
      default: break;
    }
  }
  return true;
}

// Works in two passes: the first checks every escape and character, the second decodes. The second
// indexes two characters past each '%' without a bounds check, which holds only because the first
// pass has already rejected truncated escapes. A '+' is left as it is, not turned into a space.
Result<std::string> unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      // An escape needs two characters after the '%': for "%4", i + 2 equals the size and the text
      // is refused. The substr in the message clamps at the end, so a short tail can still be
      // quoted.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return Unexpected("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      // Hosts may carry percent-encoded UTF-8 but not encoded ASCII, except
      // the "%25" that introduces an IPv6 zone.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Unexpected("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      // In a zone an escape may stand for a space or for a character that is legal in a host.
      // "%20" passes, while "%2F" gives 2 * 16 + 15 = 47, a '/', and is refused.
      if (mode == Mode::Zone) {
        int v = unhex(s[i + 1]) * 16 + unhex(s[i + 2]);
        if (s.substr(i, 3) != "%25" && v != ' ' && shouldEscape(static_cast<char>(v), Mode::Host)) {
          return Unexpected("invalid URL escape " + Quote(s.substr(i, 3)));
        }
      }
      i += 3;
      continue;
    }
    // Bytes from 0x80 up skip this test, so raw UTF-8 is accepted in host names.
    if ((mode == Mode::Host || mode == Mode::Zone) && static_cast<unsigned char>(s[i]) < 0x80 &&
        shouldEscape(s[i], mode)) {
      return Unexpected("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }

  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      out += static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      i += 3;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The scheme is a copy, but rest is a view into the caller's text and lives only as long as that
// does.
struct SchemeSplit {
  std::string scheme;
  std::string_view rest;
};

// Scans up to the first ':' and takes what precedes it as the scheme, in its original case. A
// character that cannot be in a scheme, or a digit, '+', '-' or '.' in first place, means there is
// no scheme and the whole input is returned as rest. Only a leading ':' is an error.
Result<SchemeSplit> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Unexpected("missing protocol scheme");
      return SchemeSplit{std::string(raw.substr(0, i)), raw.substr(i + 1)};
    }
    return SchemeSplit{"", raw};
  }
  return SchemeSplit{"", raw};
}

// Accepts nothing, a bare ":" or ":" plus digits. The range of the number is not checked here;
// OriginOf does that.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Returns the decoded host with its port still attached. A bracketed host with a zone is decoded
// in three pieces because the zone has looser rules: "[fe80::1%25en0]:80" splits into "[fe80::1",
// "%25en0" and "]:80", and comes back as "[fe80::1%en0]:80".
Result<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Unexpected("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return Unexpected("invalid port " + Quote(colonPort) + " after host");
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Mode::Host);
      if (!h1) return Unexpected(h1.error());
      auto h2 = unescape(host.substr(zone, close - zone), Mode::Zone);
      if (!h2) return Unexpected(h2.error());
      auto h3 = unescape(host.substr(close), Mode::Host);
      if (!h3) return Unexpected(h3.error());
      return *h1 + *h2 + *h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return Unexpected("invalid port " + Quote(colonPort) + " after host");
  }
  return unescape(host, Mode::Host);
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

errors::Result<> parseAuthority(std::string_view authority, URL& u) {
  // The last '@' separates userinfo from host, so an earlier '@' stays in the userinfo, where
  // validUserinfo allows it.
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Unexpected(host.error());
  u.Host = std::move(*host);
  if (at == std::string_view::npos) return {};

  std::string_view info = authority.substr(0, at);
  if (!validUserinfo(info)) return Unexpected("net/url: invalid userinfo");
  Userinfo user;
  // The first ':' ends the user name and later ones belong to the password. Splitting comes before
  // decoding, so an encoded "%3A" in the name is not taken for the separator.
  size_t colon = info.find(':');
  auto name = unescape(info.substr(0, colon), Mode::UserPassword);
  if (!name) return Unexpected(name.error());
  user.Username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto pass = unescape(info.substr(colon + 1), Mode::UserPassword);
    if (!pass) return Unexpected(pass.error());
    user.Password = std::move(*pass);
  }
  u.User = std::move(user);
  return {};
}

Result<URL> parseWithoutFragment(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return Unexpected("net/url: invalid control character in URL");
  }
  URL u;
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  auto split = getScheme(raw);
  if (!split) return Unexpected(split.error());
  u.Scheme = text::ToLower(split->scheme);
  std::string_view rest = split->rest;

  // A single '?' at the very end sets ForceQuery, which keeps "a?" distinct from "a". With an
  // earlier '?' as in "a?b?", the other branch runs and RawQuery becomes "b?", still undecoded.
  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!u.Scheme.empty()) {
      // A rootless path after a scheme is opaque (RFC 3986 3.3).
      u.Opaque = std::string(rest);
      return u;
    }
    // "cache_object:foo/bar" is a malformed scheme, not a path.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Unexpected("first path segment in URL cannot contain colon");
    }
  }

  if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto r = parseAuthority(authority, u); !r) return Unexpected(r.error());
  } else if (!u.Scheme.empty() && rest.starts_with('/')) {
    u.OmitHost = true;
  }

  auto path = unescape(rest, Mode::Path);
  if (!path) return Unexpected(path.error());
  u.Path = std::move(*path);
  return u;
}

}  // namespace

// The fragment is cut at the first '#' before anything else is examined, so a '?' or '/' inside it
// cannot be mistaken for a delimiter.
errors::Result<URL> Parse(std::string_view raw) {
  size_t hash = raw.find('#');
  std::string_view withoutFragment = raw.substr(0, hash);
  auto u = parseWithoutFragment(withoutFragment);
  if (!u) return Unexpected(fmt::format("parse {}: {}", Quote(Redacted(withoutFragment)), u.error().Text()));
  if (hash == std::string_view::npos) return u;
  auto fragment = unescape(raw.substr(hash + 1), Mode::Fragment);
  if (!fragment) return Unexpected(fmt::format("parse {}: {}", Quote(Redacted(raw)), fragment.error().Text()));
  u->Fragment = std::move(*fragment);
  return u;
}

std::string Redacted(std::string_view raw) {
  size_t start = raw.find("//");
  if (start == std::string_view::npos) return std::string(raw);
  start += 2;
  size_t end = raw.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = raw.size();
  size_t at = raw.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(raw);
  at += start;
  size_t colon = raw.substr(start, at - start).find(':');
  if (colon == std::string_view::npos) return std::string(raw);
  colon += start;
  return std::string(raw.substr(0, colon + 1)) + "xxxxx" + std::string(raw.substr(at));
}

namespace {

// The five components of RFC 3986 appendix B, each absent or present (an
// empty query "?" differs from none).
struct Reference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Cuts without decoding or validating, and relies on ResolveReference having run Parse on the same
// text. Fragment and query go first so that a ':' or '/' within them is not read as part of the
// scheme or path.
Reference splitReference(std::string_view s) {
  Reference r;
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    r.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    r.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  if (size_t colon = s.find(':'); colon != std::string_view::npos && colon > 0 &&
                                  s.substr(0, colon).find('/') == std::string_view::npos) {
    r.scheme = text::ToLower(s.substr(0, colon));
    s = s.substr(colon + 1);
  }
  if (s.starts_with("//")) {
    size_t end = s.find('/', 2);
    r.authority = std::string(s.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  r.path = std::string(s);
  return r;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // Drops only "/." and keeps the second slash, which begins the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Going up a level removes the last segment from the output together with its slash; at the
      // root there is nothing to remove and out stays empty.
      size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Moves one segment with its leading slash, if any; the search starts at 1 to skip that
      // slash.
      size_t next = in.find('/', in.starts_with('/') ? 1 : 0);
      out.append(in.substr(0, next));
      in = next == std::string_view::npos ? std::string_view() : in.substr(next);
    }
  }
  return out;
}

// Replaces everything after the last slash of the base path: "/b/c/d" with "../g" gives
// "/b/c/../g", which removeDotSegments reduces to "/b/g".
std::string mergePaths(const Reference& base, const std::string& ref) {
  if (base.authority && base.path.empty()) return "/" + ref;
  size_t slash = base.path.rfind('/');
  return slash == std::string::npos ? ref : base.path.substr(0, slash + 1) + ref;
}

std::string recompose(const Reference& r) {
  std::string out;
  if (r.scheme) out += *r.scheme + ":";
  if (r.authority) out += "//" + *r.authority;
  out += r.path;
  if (r.query) out += "?" + *r.query;
  if (r.fragment) out += "#" + *r.fragment;
  return out;
}

}  // namespace

// The reference supplies components from its first present one onwards and the base fills in those
// before it. The fragment comes from the reference alone, so the base's is dropped.
errors::Result<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  if (auto b = Parse(base); !b) return Unexpected(b.error());
  if (auto r = Parse(ref); !r) return Unexpected(r.error());
  Reference b = splitReference(base);
  if (!b.scheme) {
    return Unexpected(fmt::format("resolve {} against {}: base address is not absolute", Quote(Redacted(ref)),
                                  Quote(Redacted(base))));
  }
  Reference r = splitReference(ref);
  Reference t;
  if (r.scheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        // An empty path keeps the base path, and the base query too unless the reference has its
        // own, even an empty one.
        t.query = r.query ? r.query : b.query;
      } else {
        t.path = removeDotSegments(r.path.starts_with('/') ? r.path : mergePaths(b, r.path));
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;
  return recompose(t);
}

errors::Result<Origin> OriginOf(std::string_view raw) {
  auto u = Parse(raw);
  if (!u) return Unexpected(u.error());
  if (u->Scheme != "http" && u->Scheme != "https") {
    return Unexpected(fmt::format("unsupported protocol scheme {}", Quote(u->Scheme)));
  }
  if (u->Host.empty()) return Unexpected(fmt::format("no host in request URL {}", Quote(Redacted(raw))));
  Origin o{u->Scheme, u->Host, u->Scheme == "https" ? 443 : 80};
  // The port follows the last ":" that is outside an IPv6 literal.
  size_t close = o.Host.rfind(']');
  size_t colon = o.Host.rfind(':');
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    std::string_view port = std::string_view(o.Host).substr(colon + 1);
    if (!port.empty()) {
      int n = 0;
      for (char c : port) {
        // Needs no digit check, since parseHost has already refused ports with other characters.
        // Testing the limit after each digit keeps n from overflowing on long input.
        n = n * 10 + (c - '0');
        if (n > 65535) return Unexpected(fmt::format("invalid port {} after host", Quote(port)));
      }
      o.Port = n;
    }
    // Runs after the loop because port is a view into o.Host. It also removes the bare ':' of
    // "h:", which keeps the default port.
    o.Host.erase(colon);
  }
  o.Host = text::ToLower(o.Host);
  return o;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // The unsigned conversion matters where char is signed: a negative value would index outside
      // kHex. Byte 0xC3 becomes "%C3".
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
  return out;
}

std::string EncodeForm(const Values& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    for (const std::string& value : list) {
      // Every pair adds at least '=', so a non-empty out means a pair has been written. A name
      // with an empty list produces nothing.
      if (!out.empty()) out += '&';
      out += QueryEscape(name);
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

}  // namespace zelctl::platform::url
