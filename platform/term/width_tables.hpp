#pragma once

#include <cstddef>

#include "platform/text/unicode_tables.hpp"

namespace zelctl::platform::term::widthtables {

using text::unicode::RuneRange;

// Sorted, disjoint ranges: runes drawn two columns wide, and runes drawn
// with no width of their own (combining marks, format characters).
extern const RuneRange kWide[];
extern const std::size_t kWideCount;
extern const RuneRange kZeroWidth[];
extern const std::size_t kZeroWidthCount;

}  // namespace zelctl::platform::term::widthtables
