#include "platform/crypto/uuid.hpp"

#include <fmt/format.h>

#include "platform/crypto/random.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::crypto {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  size_t at = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    int hi = hexValue(text[at]);
    int lo = hexValue(text[at + 1]);
    if (hi < 0 || lo < 0) return errors::Unexpected("invalid UUID format");
    b[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    at += 2;
  }
  return UUID(b);
}

std::string UUID::String() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0xf];
  }
  return out;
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
