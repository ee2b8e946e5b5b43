#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// PEM blocks (RFC 7468): a label, optional "Name: value" header lines (the
// legacy encrypted form carries them) and base64 contents between
// "-----BEGIN LABEL-----" and "-----END LABEL-----" lines.
namespace zelctl::platform::crypto {

struct PEMBlock {
  std::string Type;  // the label
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Bytes;  // the decoded contents
};

// The first well-formed block of data: one whose END line carries the same
// label and whose contents are valid base64. Malformed blocks before it are
// skipped. Nothing when there is none.
std::optional<PEMBlock> DecodePEM(std::string_view data);

// A block written with lines of 64 characters and a final line feed.
std::string EncodePEM(std::string_view type, std::string_view bytes);

}  // namespace zelctl::platform::crypto
