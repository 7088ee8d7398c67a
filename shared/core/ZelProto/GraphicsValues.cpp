/*
 * Converts 8-bit colour components and flip numbers into the schema's colour message and a pair of
 * mirror flags.
 */
#include "GraphicsValues.h"

#include <algorithm>

#include "common/FlipModes.h"

namespace zel {

namespace {

float ComponentFromByte(std::int32_t value) {
    // The clamp comes before the division, so 300 gives 1.0 and -5 gives 0.0.
    return static_cast<float>(std::clamp<std::int32_t>(value, 0, 255)) / 255.0f;
}

}  // namespace

kx::data::Color ColorFromRgb8(std::int32_t red, std::int32_t green, std::int32_t blue) {
    kx::data::Color color;
    color.set_red(ComponentFromByte(red));
    color.set_green(ComponentFromByte(green));
    color.set_blue(ComponentFromByte(blue));
    color.set_alpha(1.0f);
    return color;
}

FlipAxes FlipAxesOf(std::int32_t flip_mode) noexcept {
    if (flip_mode < 1 || flip_mode > 3) {
        return {};
    }
    return FlipAxes{(flip_mode & 2) != 0, (flip_mode & 1) != 0};
}

FlipAxes CombineFlip(std::int32_t element_flip_mode, bool media_flipped_horizontally,
                     bool media_flipped_vertically) noexcept {
    // The media flags are packed into the same two bits as a flip mode, so one reader serves both.
    return FlipAxesOf(common::CombinedFlipMode(
        element_flip_mode,
        (media_flipped_horizontally ? 2 : 0) | (media_flipped_vertically ? 1 : 0)));
}

}  // namespace zel
