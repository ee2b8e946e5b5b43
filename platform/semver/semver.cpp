/*
 * Checks, normalises and orders version texts along two paths. The strict one cuts a text into
 * views with parseStrict and keeps its numbers as digits, so they may be of any length; IsValid,
 * Canonical and the free Compare each parse their arguments anew. The lenient one, Version::Parse,
 * converts the numbers to 64 bits and copies the rest into a Version. Both check identifiers with
 * validIdents and end their ordering in comparePrerelease, which counts on that check having been
 * made.
 */
#include "platform/semver/semver.hpp"

#include <fmt/format.h>

#include <charconv>

namespace zelctl::platform::semver {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isIdentChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool isNum(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// A numeric identifier with a leading zero ("01") is not allowed.
bool isBadNum(std::string_view v) { return isNum(v) && v.size() > 1 && v[0] == '0'; }

// A dot-separated list of non-empty identifiers of [0-9A-Za-z-].
bool validIdents(std::string_view v, bool rejectLeadingZeros) {
  std::size_t start = 0;
  // Runs one step past the end, so that the last identifier is checked like those before a dot; ""
  // and "a." both end in an empty one and fail.
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '.') {
      std::string_view ident = v.substr(start, i - start);
      if (ident.empty() || (rejectLeadingZeros && isBadNum(ident))) return false;
      start = i + 1;
    } else if (!isIdentChar(v[i])) {
      return false;
    }
  }
  return true;
}

// Numbers of any length, compared without converting them.
int compareNum(std::string_view x, std::string_view y) {
  // Holds only without leading zeros: then more digits means a larger number ("9" is below "10"),
  // and equal lengths order as text does.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Pre-releases without their leading "-"; an empty one is the release.
int comparePrerelease(std::string_view x, std::string_view y) {
  if (x == y) return 0;
  if (x.empty()) return 1;
  if (y.empty()) return -1;
  while (!x.empty() && !y.empty()) {
    std::size_t ex = x.find('.'), ey = y.find('.');
    std::string_view dx = x.substr(0, ex), dy = y.substr(0, ey);
    x = ex == std::string_view::npos ? std::string_view{} : x.substr(ex + 1);
    y = ey == std::string_view::npos ? std::string_view{} : y.substr(ey + 1);
    if (dx == dy) continue;
    bool nx = isNum(dx), ny = isNum(dy);
    if (nx != ny) return nx ? -1 : 1;  // numeric identifiers sort first
    if (nx) return compareNum(dx, dy);
    // Byte order: "-" comes before digits, digits before upper case, upper case before lower.
    return dx < dy ? -1 : 1;
  }
  // Equal so far: the one with more identifiers is higher.
  if (x.empty() && y.empty()) return 0;
  // "alpha" against "alpha.1": the first round drops "alpha" from both, leaving x empty and y "1",
  // so the result is -1.
  return x.empty() ? -1 : 1;
}

// The views point into the text given to parseStrict and are good only as long as it lives.
struct Strict {
  std::string_view major, minor, patch;
  std::string_view prerelease;  // without "-"
  std::string_view build;       // without "+"
  bool shortForm = false;
};

// A number without leading zeros at the front of v.
bool takeNum(std::string_view& v, std::string_view& num) {
  std::size_t i = 0;
  while (i < v.size() && isDigit(v[i])) ++i;
  // "0" passes, "01" does not; on failure v and num are left as they were.
  if (i == 0 || (v[0] == '0' && i > 1)) return false;
  num = v.substr(0, i);
  v.remove_prefix(i);
  return true;
}

// Eats v from the front. A false return may leave p partly filled.
bool parseStrict(std::string_view v, Strict& p) {
  if (v.empty() || v[0] != 'v') return false;
  v.remove_prefix(1);
  if (!takeNum(v, p.major)) return false;
  // A short form must end right after its number: "v1-pre" goes on to the test for "." and fails
  // there.
  if (v.empty()) {
    p.minor = p.patch = "0";
    p.shortForm = true;
    return true;
  }
  if (v[0] != '.') return false;
  v.remove_prefix(1);
  if (!takeNum(v, p.minor)) return false;
  if (v.empty()) {
    p.patch = "0";
    p.shortForm = true;
    return true;
  }
  if (v[0] != '.') return false;
  v.remove_prefix(1);
  if (!takeNum(v, p.patch)) return false;
  // The build is split off first, since it may hold "-" itself: "+meta-pre" has no pre-release.
  // Without "+", substr takes all that is left, and a fourth number such as ".4" fails for not
  // starting with "-".
  std::size_t plus = v.find('+');
  std::string_view pre = v.substr(0, plus);
  if (!pre.empty()) {
    if (pre[0] != '-' || !validIdents(pre.substr(1), true)) return false;
    p.prerelease = pre.substr(1);
  }
  if (plus != std::string_view::npos) {
    p.build = v.substr(plus + 1);
    if (!validIdents(p.build, false)) return false;
  }
  return true;
}

}  // namespace

bool IsValid(std::string_view v) {
  Strict p;
  return parseStrict(v, p);
}

std::string Canonical(std::string_view v) {
  Strict p;
  if (!parseStrict(v, p)) return "";
  std::string out = fmt::format("v{}.{}.{}", p.major, p.minor, p.patch);
  if (!p.prerelease.empty()) {
    out += '-';
    out += p.prerelease;
  }
  return out;
}

int Compare(std::string_view v, std::string_view w) {
  Strict pv, pw;
  bool okv = parseStrict(v, pv), okw = parseStrict(w, pw);
  if (!okv && !okw) return 0;
  if (!okv) return -1;
  if (!okw) return 1;
  if (int c = compareNum(pv.major, pw.major); c != 0) return c;
  if (int c = compareNum(pv.minor, pw.minor); c != 0) return c;
  if (int c = compareNum(pv.patch, pw.patch); c != 0) return c;
  return comparePrerelease(pv.prerelease, pw.prerelease);
}

// ---- lenient versions ----

const errors::Error& ErrInvalidSemVer() {
  static const errors::Error err = errors::New("Invalid Semantic Version");
  return err;
}

const errors::Error& ErrSegmentStartsZero() {
  static const errors::Error err = errors::New("Version segment starts with 0");
  return err;
}

Version::Version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                 std::string prerelease, std::string metadata)
    : major_(major),
      minor_(minor),
      patch_(patch),
      prerelease_(std::move(prerelease)),
      metadata_(std::move(metadata)) {}

namespace {

// Digits (leading zeros allowed) that fit 64 bits, at the front of v.
bool takeUint(std::string_view& v, std::uint64_t& out) {
  std::size_t i = 0;
  while (i < v.size() && isDigit(v[i])) ++i;
  if (i == 0) return false;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + i, out);
  // Only digits were passed, so the failure is a number too large for 64 bits; v is not moved on.
  if (ec != std::errc()) return false;
  v.remove_prefix(i);
  return true;
}

}  // namespace

errors::Result<Version> Version::Parse(std::string_view text) {
  std::string_view v = text;
  if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
  Version out;
  if (!takeUint(v, out.major_)) return errors::Unexpected(ErrInvalidSemVer());
  // Minor and patch are optional, each introduced by ".".
  for (std::uint64_t* part : {&out.minor_, &out.patch_}) {
    // Without a dot the numbers end and the missing ones stay 0: "1.2-beta" gives 1.2.0 and leaves
    // "-beta". After a dot digits must follow, so "1.2." fails.
    if (v.empty() || v[0] != '.') break;
    v.remove_prefix(1);
    if (!takeUint(v, *part)) return errors::Unexpected(ErrInvalidSemVer());
  }
  std::size_t plus = v.find('+');
  std::string_view pre = v.substr(0, plus);
  if (!pre.empty()) {
    if (pre[0] != '-' || !validIdents(pre.substr(1), false)) {
      return errors::Unexpected(ErrInvalidSemVer());
    }
    out.prerelease_ = std::string(pre.substr(1));
  }
  if (plus != std::string_view::npos) {
    std::string_view meta = v.substr(plus + 1);
    if (!validIdents(meta, false)) return errors::Unexpected(ErrInvalidSemVer());
    out.metadata_ = std::string(meta);
  }
  // Comes last, so that a text malformed elsewhere gives the other error: "1.2.3-01+a..b" fails on
  // its metadata above.
  if (!out.prerelease_.empty() && !validIdents(out.prerelease_, true)) {
    return errors::Unexpected(ErrSegmentStartsZero());
  }
  return out;
}

std::string Version::String() const {
  std::string out = fmt::format("{}.{}.{}", major_, minor_, patch_);
  if (!prerelease_.empty()) out += "-" + prerelease_;
  if (!metadata_.empty()) out += "+" + metadata_;
  return out;
}

int Version::Compare(const Version& other) const {
  // Compares instead of subtracting, as an unsigned difference would wrap.
  auto cmp = [](std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); };
  if (int c = cmp(major_, other.major_); c != 0) return c;
  if (int c = cmp(minor_, other.minor_); c != 0) return c;
  if (int c = cmp(patch_, other.patch_); c != 0) return c;
  return comparePrerelease(prerelease_, other.prerelease_);
}

}  // namespace zelctl::platform::semver
