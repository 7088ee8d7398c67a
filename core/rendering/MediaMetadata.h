#pragma once

// The piece of a media metadata answer that does not need the engine: how a picture is fitted
// into the box the host asks for. Which files are sound only is `IsAudioFileName`
// (MediaRecords.h).

#include <cstdint>

namespace rendering {

struct FittedSize {
    int32_t width = 0;
    int32_t height = 0;
};
// The source cropped by the insets (each side at least 1), fitted into the box keeping its
// aspect, rounded to nearest; an odd width is made even by adding one. A box or source without
// area gives 0 × 0.
FittedSize FitToBox(double sourceWidth, double sourceHeight, double left, double right, double top,
                    double bottom, int32_t boxWidth, int32_t boxHeight);

}  // namespace rendering
