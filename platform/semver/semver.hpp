#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

// Semantic versions (semver.org 2.0.0) in two flavours:
//  - strict texts: a required lower-case "v", short forms "v1" and "v1.2",
//    a canonical form and an order in which invalid texts sort lowest;
//  - Version: a lenient parse (optional "v", short forms) for versions
//    read from release indexes and the program's own version.
namespace zelctl::platform::semver {

// ---- strict texts ----

// True for "v" followed by MAJOR[.MINOR[.PATCH[-PRE][+BUILD]]], where the
// short forms carry no pre-release or build and no number has leading zeros.
bool IsValid(std::string_view v);

// "v1.2.0" for "v1.2", "v1.0.0" for "v1", "v1.2.3-rc.1" for
// "v1.2.3-rc.1+build.7" (build dropped); "" when v is not valid.
std::string Canonical(std::string_view v);

// -1, 0 or +1 by precedence. An invalid version is below every valid one
// and equal to every other invalid one.
int Compare(std::string_view v, std::string_view w);

// ---- lenient versions ----

// The parse error of an empty or malformed version: "Invalid Semantic Version".
const errors::Error& ErrInvalidSemVer();

// A numeric pre-release identifier with a leading zero:
// "Version segment starts with 0".
const errors::Error& ErrSegmentStartsZero();

class Version {
 public:
  // 0.0.0
  Version() = default;
  Version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
          std::string prerelease = {}, std::string metadata = {});

  // Accepts an optional leading "v" and missing minor or patch numbers
  // ("1", "v1.2", "1.2.3-rc.1+build.5").
  static errors::Result<Version> Parse(std::string_view text);

  std::uint64_t Major() const { return major_; }
  std::uint64_t Minor() const { return minor_; }
  std::uint64_t Patch() const { return patch_; }
  const std::string& Prerelease() const { return prerelease_; }
  const std::string& Metadata() const { return metadata_; }

  // "1.2.3", then "-" and the pre-release and "+" and the metadata when
  // present; never a leading "v".
  std::string String() const;

  // -1, 0 or +1 by precedence; metadata does not count.
  int Compare(const Version& other) const;
  bool LessThan(const Version& other) const { return Compare(other) < 0; }
  bool GreaterThan(const Version& other) const { return Compare(other) > 0; }
  bool Equal(const Version& other) const { return Compare(other) == 0; }

  friend bool operator==(const Version& a, const Version& b) { return a.Compare(b) == 0; }
  friend std::strong_ordering operator<=>(const Version& a, const Version& b) {
    return a.Compare(b) <=> 0;
  }

 private:
  std::uint64_t major_ = 0;
  std::uint64_t minor_ = 0;
  std::uint64_t patch_ = 0;
  std::string prerelease_;
  std::string metadata_;
};

}  // namespace zelctl::platform::semver
