#include "platform/crypto/pem.hpp"

#include "platform/crypto/base64.hpp"

namespace zelctl::platform::crypto {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return trimRight(s);
}

// Splits off the first line (without its line ending).
std::string_view nextLine(std::string_view& s) {
  size_t nl = s.find('\n');
  std::string_view line = s.substr(0, nl);
  s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
  return trimRight(line);
}

// The block that starts at data (which begins with kBegin), if well-formed.
std::optional<PEMBlock> decodeAt(std::string_view data) {
  std::string_view rest = data;
  std::string_view typeLine = nextLine(rest);
  if (!typeLine.ends_with(kDashes) || typeLine.size() < kBegin.size() + kDashes.size()) return std::nullopt;
  PEMBlock block;
  block.Type = std::string(typeLine.substr(kBegin.size(), typeLine.size() - kBegin.size() - kDashes.size()));

  // Header lines come first, up to the first line without a colon; a blank
  // line after them is optional.
  for (;;) {
    std::string_view probe = rest;
    std::string_view line = nextLine(probe);
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos || line.starts_with(kEnd)) break;
    block.Headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    rest = probe;
  }
  if (!block.Headers.empty()) {
    std::string_view probe = rest;
    if (nextLine(probe).empty()) rest = probe;
  }

  std::string endLine = std::string(kEnd) + block.Type + std::string(kDashes);
  std::string contents;
  for (;;) {
    if (rest.empty()) return std::nullopt;  // no END line: truncated
    std::string_view line = nextLine(rest);
    if (trim(line) == endLine) break;
    if (line.starts_with(kEnd)) return std::nullopt;  // another label's END
    for (char c : line) {
      if (c != ' ' && c != '\t') contents += c;
    }
  }
  auto bytes = Base64Decode(contents);
  if (!bytes) return std::nullopt;
  block.Bytes = std::move(*bytes);
  return block;
}

}  // namespace

std::optional<PEMBlock> DecodePEM(std::string_view data) {
  size_t at = 0;
  for (;;) {
    at = data.find(kBegin, at);
    if (at == std::string_view::npos) return std::nullopt;
    if (at == 0 || data[at - 1] == '\n') {
      if (auto block = decodeAt(data.substr(at))) return block;
    }
    at += kBegin.size();
  }
}

std::string EncodePEM(std::string_view type, std::string_view bytes) {
  std::string b64 = Base64Encode(bytes);
  std::string out = std::string(kBegin) + std::string(type) + std::string(kDashes) + "\n";
  for (size_t i = 0; i < b64.size(); i += 64) {
    out += b64.substr(i, 64);
    out += '\n';
  }
  out += std::string(kEnd) + std::string(type) + std::string(kDashes) + "\n";
  return out;
}

}  // namespace zelctl::platform::crypto
