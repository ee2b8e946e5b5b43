#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelctl::testutil {

// A zip archive of stored (uncompressed) entries, in order, built in memory
// for tests that need archives of a precise shape.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);

// An entry of count copies of one byte, deflated at about 160 to 1: the
// shape of a decompression bomb. Its headers declare declared_size bytes
// when given (a lie an archive can tell), else the true count.
struct RunEntry {
  std::string name;
  std::uint32_t count = 0;
  char byte = '\0';
  std::optional<std::uint32_t> declared_size;
};

// A zip archive of such deflated entries, in order.
std::string MakeRunZip(const std::vector<RunEntry>& entries);

// The CRC-32 (IEEE) of data, as zip records it.
std::uint32_t Crc32(std::string_view data);

}  // namespace zelctl::testutil
