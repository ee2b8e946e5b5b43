#pragma once

#include <cstddef>

namespace zelctl::platform::term::widthtables {

struct RuneRange {
  char32_t lo;
  char32_t hi;  // inclusive
};

// Sorted, disjoint ranges: runes drawn two columns wide, and runes drawn
// with no width of their own (combining marks, format characters).
extern const RuneRange kWide[];
extern const std::size_t kWideCount;
extern const RuneRange kZeroWidth[];
extern const std::size_t kZeroWidthCount;

}  // namespace zelctl::platform::term::widthtables
