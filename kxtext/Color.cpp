/*
 * Compares colours component by component within a tolerance, also when either may be absent.
 */
#include "kxtext/Color.h"

namespace kxtext {
namespace {

bool Near(float a, float b) {
    const float difference = a > b ? a - b : b - a;
    // Strictly less: a difference equal to kTolerance fails, and so does NaN.
    return difference < Color::kTolerance;
}

}  // namespace

bool Color::NearlyEquals(const Color& other) const {
    return Near(red, other.red) && Near(green, other.green) && Near(blue, other.blue) &&
           Near(alpha, other.alpha);
}

bool NearlyEquals(const std::optional<Color>& a, const std::optional<Color>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || a->NearlyEquals(*b);
}

}  // namespace kxtext
