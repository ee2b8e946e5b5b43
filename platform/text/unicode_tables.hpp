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

// The runes lo, lo + stride, ... up to hi have their lower case at rune +
// delta; runes in no range are their own lower case.
struct CaseRange {
  char32_t lo;
  char32_t hi;  // inclusive
  int stride;   // 1, or 2 where upper and lower case alternate
  int delta;
};

// Sorted, disjoint ranges of the simple lower-case mapping.
extern const CaseRange kLowerRanges[];
extern const std::size_t kLowerRangeCount;

}  // namespace zelctl::platform::text::unicode
