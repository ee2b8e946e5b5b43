/*
 * Turns bytes into Base64 text and back. One encoder and one decoder serve both variants: the
 * public functions at the end only choose the alphabet and whether "=" padding is written and
 * required. The decoder builds its reverse table from that same alphabet, so the two directions
 * agree. It returns no partial output: the first failed check ends it with an error that gives a
 * byte position.
 */
#include "platform/crypto/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace zelctl::platform::crypto {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over its
    // neighbours. "foo" gives 0x666f6f, whose 6-bit parts 25, 38, 61 and 47 are "Zm9v".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  size_t left = bytes.size() - i;
  if (left == 0) return out;
  // One or two bytes are left, with zero bits after them: "f" gives 0x660000, so 25 and 32, "Zg",
  // and 3 - 1 = 2 padding characters.
  unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
  if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
  out += alphabet[(v >> 18) & 63];
  out += alphabet[(v >> 12) & 63];
  if (left == 2) out += alphabet[(v >> 6) & 63];
  if (pad) out.append(3 - left, '=');
  return out;
}

errors::Error illegal(size_t at) { return errors::New(fmt::format("illegal base64 data at input byte {}", at)); }

errors::Result<std::string> decode(std::string_view text, std::string_view alphabet, bool pad) {
  std::array<int, 256> value;
  value.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);

  size_t dataLen = text.size();
  if (pad) {
    if (text.size() % 4 != 0) {
      // Report the first byte that cannot belong: a bad character before
      // the end, or the end itself.
      for (size_t i = 0; i < text.size(); ++i) {
        if (value[static_cast<unsigned char>(text[i])] < 0 && text[i] != '=') return errors::Unexpected(illegal(i));
      }
      // Start of the unfinished group: "Zg=" has 3 characters, so 3 / 4 * 4 = 0.
      return errors::Unexpected(illegal(text.size() / 4 * 4));
    }
    while (dataLen > 0 && text.size() - dataLen < 2 && text[dataLen - 1] == '=') --dataLen;
  } else if (text.size() % 4 == 1) {
    return errors::Unexpected(illegal(text.size() - 1));
  }

  std::string out;
  out.reserve(dataLen * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (size_t i = 0; i < dataLen; ++i) {
    int v = value[static_cast<unsigned char>(text[i])];
    if (v < 0) return errors::Unexpected(illegal(i));
    // Bits already written out are shifted off the top of acc; only the low ones still count, so
    // text of any length fits.
    acc = acc << 6 | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // A lone character in the last group carries too few bits for a byte;
  // left-over bits must be zero so that each text has one decoding.
  if (dataLen % 4 == 1) return errors::Unexpected(illegal(dataLen - 1));
  // "Zh==" leaves bits = 4, and the low four bits of h (33) are 0001, so it is refused; g (32)
  // leaves 0000.
  if ((acc & ((1u << bits) - 1)) != 0) return errors::Unexpected(illegal(dataLen - 1));
  if (pad && dataLen % 4 != 0 && (text.size() - dataLen) != 4 - dataLen % 4) {
    return errors::Unexpected(illegal(dataLen));
  }
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) { return encode(bytes, kStandard, true); }
std::string Base64URLEncode(std::string_view bytes) { return encode(bytes, kURL, false); }
errors::Result<std::string> Base64Decode(std::string_view text) { return decode(text, kStandard, true); }
errors::Result<std::string> Base64URLDecode(std::string_view text) { return decode(text, kURL, false); }

}  // namespace zelctl::platform::crypto
