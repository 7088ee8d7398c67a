// Mirroring given as the two bits of a flip mode: bit 0 mirrors top to bottom, bit 1 left to
// right. Shared by the documents' element flips and the render engine's layer flips, which
// must agree on how two of them add up.
#pragma once

#include <cstdint>

namespace common {

// A flip mode as it mirrors: any value other than 1, 2 or 3 mirrors nothing.
constexpr std::int32_t MirroringOf(std::int32_t flipMode) noexcept {
    return flipMode >= 1 && flipMode <= 3 ? flipMode : 0;
}

// Two mirrorings applied one after the other (an element's and the media filling it): each
// direction is mirrored when exactly one of them asks for it.
constexpr std::int32_t CombinedFlipMode(std::int32_t first, std::int32_t second) noexcept {
    return MirroringOf(first) ^ MirroringOf(second);
}

}  // namespace common
