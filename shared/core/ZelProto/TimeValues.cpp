#include "TimeValues.h"

#include <cmath>
#include <limits>

namespace zel {

namespace {
// One nanosecond: far below anything shown, far above the noise of double arithmetic.
constexpr double kSnapMilliseconds = 1e-6;
}  // namespace

std::int64_t DisplayMilliseconds(double seconds) noexcept {
    if (std::isnan(seconds)) {
        return 0;
    }
    const double ms = seconds * 1000.0;
    // Sums of seconds carry binary noise (0.1 + 0.2 s is 300.00000000000006 ms); a value that
    // close to a whole millisecond is that millisecond, not the next one away from zero.
    const double nearest = std::round(ms);
    const double rounded = std::fabs(ms - nearest) <= kSnapMilliseconds ? nearest
                           : ms < 0                                     ? std::floor(ms)
                                                                        : std::ceil(ms);
    // 2^63 is exactly representable; anything at or beyond it would overflow the cast.
    constexpr double kLimit = 9223372036854775808.0;
    if (rounded >= kLimit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (rounded < -kLimit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(rounded);
}

std::int32_t TimecodeFrameNumber(double seconds, double fps) noexcept {
    if (!std::isfinite(seconds) || !std::isfinite(fps) || seconds < 0 || fps <= 0) {
        return 0;
    }
    const double fraction = seconds - std::floor(seconds);
    const double frame = std::floor(fraction * fps);
    // A fraction just below 1 at a fractional rate can land on the rate itself; the frame must
    // stay inside its second.
    const double last = std::ceil(fps) - 1;
    if (frame > last) {
        return static_cast<std::int32_t>(last > std::numeric_limits<std::int32_t>::max()
                                             ? std::numeric_limits<std::int32_t>::max()
                                             : last);
    }
    return static_cast<std::int32_t>(frame);
}

}  // namespace zel
