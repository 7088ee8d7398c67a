#pragma once

#include <string>

namespace zel {

// An incoming timecode as hours, minutes and seconds, a semicolon and at least two frame digits.
// Seconds and frames both come from the whole seconds taken down, so a time a hair below the next
// second shows that second's last frame, never the next second with a late frame. A rate that is
// not a positive finite number gives frame 0; a negative time is written with a leading "-".
std::string FormatTimecodeText(float seconds, float fps);

}  // namespace zel
