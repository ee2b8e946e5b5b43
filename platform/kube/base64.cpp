/*
 * Converts between bytes and padded Base64 text, three bytes to four characters at a time.
 * Encoding indexes the alphabet directly, while decoding uses a reverse table built from it at
 * compile time and collects sextets until a quantum is full or padded. Decoding errors carry only
 * a zero-based offset into the text, line breaks counted.
 */
#include "platform/kube/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace zelctl::platform::kube {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its sextet, 'A' to 0 and '/' to 63, and everything outside the alphabet to -1.
// The casts to unsigned char here and at the lookup keep bytes above 127 from becoming negative
// indexes.
constexpr std::array<std::int8_t, 256> decodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kDecode = decodeTable();

errors::Error illegalAt(std::size_t offset) {
  return errors::New(fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

std::string EncodeBase64(std::string_view data) {
  std::string out;
  // Rounds up to whole quanta: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                      static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte fills two sextets and takes two '='; two bytes fill three and take one.
  if (std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

errors::Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t quantum = 0;
  int have = 0;     // sextets in the current quantum
  int padding = 0;  // '=' seen in the current quantum
  std::size_t quantumStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    // Set after line breaks are skipped, so for "TWFu\nTQ" the cut quantum is reported at 5.
    if (have == 0 && padding == 0) quantumStart = i;
    if (c == '=') {
      // Padding may only complete a quantum of two or three sextets.
      if (have < 2) return errors::Unexpected(illegalAt(i));
      ++padding;
      if (have + padding == 4) {
        if (have == 2) {
          // Two sextets hold 12 bits, of which the low 4 are filler: "TQ==" gives 19 * 64 + 16 =
          // 1232, and 1232 >> 4 is 77, 'M'.
          out += static_cast<char>((quantum >> 4) & 0xFF);
        } else {
          // Three sextets hold 18 bits: two bytes and 2 bits of filler.
          out += static_cast<char>((quantum >> 10) & 0xFF);
          out += static_cast<char>((quantum >> 2) & 0xFF);
        }
        // Only line breaks may follow the padding.
        for (std::size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\r' && text[j] != '\n') return errors::Unexpected(illegalAt(j));
        }
        return out;
      }
      continue;
    }
    std::int8_t v = kDecode[static_cast<unsigned char>(c)];
    // Once padding has begun only another '=' can complete the quantum, so "TQ=A" fails at byte 3.
    if (v < 0 || padding > 0) return errors::Unexpected(illegalAt(i));
    quantum = (quantum << 6) | static_cast<std::uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>((quantum >> 16) & 0xFF);
      out += static_cast<char>((quantum >> 8) & 0xFF);
      out += static_cast<char>(quantum & 0xFF);
      quantum = 0;
      have = 0;
    }
  }
  // A quantum cut short (no padding) is refused where it starts.
  if (have != 0 || padding != 0) return errors::Unexpected(illegalAt(quantumStart));
  return out;
}

}  // namespace zelctl::platform::kube
