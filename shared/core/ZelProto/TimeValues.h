#pragma once

#include <cstdint>

// Time values as the schema stores them (seconds, double or float) turned into what is shown.
namespace zel {

// Whole milliseconds for display: rounded away from zero, so 65.2004 s shows as 65201 ms and an
// overrun of 0.0004 s as -1 ms. A value within a nanosecond of a whole millisecond is that
// millisecond, so arithmetic noise never adds one. Values come from documents and the render
// engine, so NaN reads as 0 and anything beyond the 64-bit range saturates.
std::int64_t DisplayMilliseconds(double seconds) noexcept;

// The frame within the second of a timecode position: the fractional part of `seconds` times
// `fps`, rounded down (10.5 s at 29.97 fps is frame 14). Negative, NaN or infinite inputs give
// frame 0; the result never reaches the next whole second.
std::int32_t TimecodeFrameNumber(double seconds, double fps) noexcept;

}  // namespace zel
