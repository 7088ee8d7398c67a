#pragma once

#include <cstdint>

#include "color.pb.h"

// Conversions that the schema fixes for colours and for the mirroring of graphics elements.
namespace zel {

// A colour from 8-bit components (an RTF colour table entry): each becomes c / 255, alpha 1.
// Components outside 0 to 255 come from files and are clamped into that range first.
kx::data::Color ColorFromRgb8(std::int32_t red, std::int32_t green, std::int32_t blue);

struct FlipAxes {
    bool horizontal = false;
    bool vertical = false;

    bool operator==(const FlipAxes&) const = default;
};

// The two bits of Graphics.Element.FlipMode (bit 0 vertical, bit 1 horizontal). Any value other
// than 1, 2 or 3 is kept in the document but mirrors nothing.
FlipAxes FlipAxesOf(std::int32_t flip_mode) noexcept;

// An element's flip combined with the mirroring that its media fill carries itself: each
// direction is mirrored when exactly one of the two asks for it.
FlipAxes CombineFlip(std::int32_t element_flip_mode, bool media_flipped_horizontally,
                     bool media_flipped_vertically) noexcept;

}  // namespace zel
