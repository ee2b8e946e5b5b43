#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::crypto {

// A UUID (RFC 4122): 16 bytes. The all-zero value is the nil UUID.
class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr UUID() = default;
  explicit constexpr UUID(const Bytes& bytes) : bytes_(bytes) {}

  // Accepts the canonical 8-4-4-4-12 form, the same in braces, with the
  // prefix "urn:uuid:" (in any case), or 32 hexadecimal digits; digits in
  // either case. Failures:
  //   invalid UUID length: N
  //   invalid urn prefix: "PREFIX"
  //   invalid UUID format
  static errors::Result<UUID> Parse(std::string_view text);

  // The canonical form: 36 characters, lower-case digits in groups of 8,
  // 4, 4, 4 and 12 joined by "-".
  std::string String() const;
  // Appends String() to out.
  void AppendTo(std::string& out) const;

  const Bytes& bytes() const { return bytes_; }
  bool IsNil() const { return bytes_ == Bytes{}; }
  int Version() const { return bytes_[6] >> 4; }

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_{};
};

// A source of n random bytes; RandomBytes (random.hpp) in production.
using RandomSource = std::function<errors::Result<std::string>(std::size_t n)>;

// A random (version 4, RFC 4122 variant) UUID; fails with the source's
// error when the source fails.
errors::Result<UUID> NewRandomUUID();
errors::Result<UUID> NewRandomUUID(const RandomSource& source);

}  // namespace zelctl::platform::crypto
