#include "platform/crypto/uuid.hpp"

#include <array>

#include <fmt/format.h>

#include "platform/crypto/random.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::crypto {

namespace {

// The value of each hexadecimal digit, -1 for any other byte.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> value{};
  value.fill(-1);
  for (int c = 0; c < 10; ++c) value['0' + c] = static_cast<std::int8_t>(c);
  for (int c = 0; c < 6; ++c) value['a' + c] = value['A' + c] = static_cast<std::int8_t>(10 + c);
  return value;
}();

int hexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// Where each byte's two digits start in the canonical form.
constexpr std::array<std::uint8_t, 16> kCanonicalAt = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

}  // namespace

errors::Result<UUID> UUID::Parse(std::string_view text) {
  switch (text.size()) {
    case 36:
      break;
    case 36 + 9:
      if (text::ToLower(text.substr(0, 9)) != "urn:uuid:") {
        return errors::Unexpected(fmt::format("invalid urn prefix: {}", text::Quote(text.substr(0, 9))));
      }
      text.remove_prefix(9);
      break;
    case 36 + 2:
      if (text.front() != '{' || text.back() != '}') return errors::Unexpected("invalid UUID format");
      text = text.substr(1, 36);
      break;
    case 32: {
      Bytes b{};
      for (size_t i = 0; i < 16; ++i) {
        int hi = hexValue(text[2 * i]);
        int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return errors::Unexpected("invalid UUID format");
        b[i] = static_cast<std::uint8_t>(hi << 4 | lo);
      }
      return UUID(b);
    }
    default:
      return errors::Unexpected(fmt::format("invalid UUID length: {}", text.size()));
  }
  // text is now the canonical form of 36 characters.
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return errors::Unexpected("invalid UUID format");
  }
  Bytes b{};
  int bad = 0;  // any digit that is not one turns this negative
  for (size_t i = 0; i < 16; ++i) {
    const int hi = hexValue(text[kCanonicalAt[i]]);
    const int lo = hexValue(text[kCanonicalAt[i] + 1]);
    bad |= hi | lo;
    b[i] = static_cast<std::uint8_t>((hi & 0xf) << 4 | (lo & 0xf));
  }
  if (bad < 0) return errors::Unexpected("invalid UUID format");
  return UUID(b);
}

std::string UUID::String() const {
  std::string out;
  AppendTo(out);
  return out;
}

void UUID::AppendTo(std::string& out) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[36];
  for (size_t i = 0; i < 16; ++i) {
    text[kCanonicalAt[i]] = kDigits[bytes_[i] >> 4];
    text[kCanonicalAt[i] + 1] = kDigits[bytes_[i] & 0xf];
  }
  text[8] = text[13] = text[18] = text[23] = '-';
  out.append(text, sizeof text);
}

errors::Result<UUID> NewRandomUUID() { return NewRandomUUID(RandomBytes); }

errors::Result<UUID> NewRandomUUID(const RandomSource& source) {
  auto random = source(16);
  if (!random) return errors::Unexpected(random.error());
  if (random->size() != 16) return errors::Unexpected("random source gave too few bytes");
  UUID::Bytes b{};
  for (size_t i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>((*random)[i]);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return UUID(b);
}

}  // namespace zelctl::platform::crypto
