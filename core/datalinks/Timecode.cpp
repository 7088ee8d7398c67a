/*
 * Turns a time in seconds and a frame rate into clock text with a frame number. The value is split
 * once: FormatDuration gets whole seconds only and so has no fraction to round, and the fraction
 * alone gives the frame.
 */
#include "core/datalinks/Timecode.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "shared/core/ZelProto/TimerText.h"
#include "timers.pb.h"

namespace zel {

namespace {

// Built once on first use; the initialization of a function-local static is thread-safe, so
// concurrent callers share one format.
const kx::data::Timer_Format& TimecodeClockFormat() {
    static const kx::data::Timer_Format format = [] {
        kx::data::Timer_Format f;
        f.set_hour(kx::data::Timer_Format::STYLE_LONG);
        f.set_minute(kx::data::Timer_Format::STYLE_LONG);
        f.set_second(kx::data::Timer_Format::STYLE_LONG);
        return f;
    }();
    return format;
}

}  // namespace

std::string FormatTimecodeText(float seconds, float fps) {
    double value = static_cast<double>(seconds);
    if (!std::isfinite(value)) {
        value = 0;
    }
    const bool negative = value < 0;
    const double magnitude = std::fabs(value);
    // Over 290 million years of seconds would overflow the milliseconds below.
    const double whole = std::fmin(std::floor(magnitude), 9.2e15);
    const double fraction = magnitude - std::floor(magnitude);

    int frames = 0;
    const double rate = static_cast<double>(fps);
    if (std::isfinite(rate) && rate > 0) {
        // At 25 fps, 10.5 seconds leaves a fraction of 0.5, which scales to 12.5 and gives frame
        // 12.
        double f = std::floor(fraction * rate);
        // A rate beyond any real one must not overflow the int below.
        const double highest = std::fmin(std::ceil(rate) - 1, 999999.0);
        f = std::fmin(f, highest);
        frames = static_cast<int>(std::fmax(f, 0.0));
    }
    // The sign is put back only after the split: -1.25 at 24 fps gives -1000 ms and frame 6.
    const auto ms = static_cast<std::int64_t>(whole) * 1000;
    const std::string clock = FormatDuration(TimecodeClockFormat(), negative ? -ms : ms);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ";%02d", frames);
    return clock + buffer;
}

}  // namespace zel
