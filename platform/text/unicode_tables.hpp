#pragma once

#include <cstddef>

namespace zelctl::platform::text::unicode {

struct RuneRange {
  char32_t lo;
  char32_t hi;  // inclusive
};

// Sorted, disjoint ranges of the printable runes.
extern const RuneRange kPrintRanges[];
extern const std::size_t kPrintRangeCount;

}  // namespace zelctl::platform::text::unicode
