#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelctl::testutil {

// A zip archive of stored (uncompressed) entries, in order, built in memory
// for tests that need archives of a precise shape.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);

// The CRC-32 (IEEE) of data, as zip records it.
std::uint32_t Crc32(std::string_view data);

}  // namespace zelctl::testutil
