#pragma once

#include <cstdint>
#include <vector>

namespace zel::chords {

// Byte offsets [start, end) into a transposed chord text marking text carried over unchanged:
// an extension such as "7" or "sus4", or a slash and a bass no notation accepts.
struct ChordRange {
    int32_t start = 0;
    int32_t end = 0;

    friend bool operator==(const ChordRange&, const ChordRange&) = default;
};

// Owned by the caller; the transposer only appends.
using ChordRangeList = std::vector<ChordRange>;

}  // namespace zel::chords
