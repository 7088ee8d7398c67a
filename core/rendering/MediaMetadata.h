#pragma once

// The piece of a media metadata answer that does not need the engine: how a picture is fitted
// into the box the host asks for. Which files are sound only is `IsAudioFileName`
// (MediaRecords.h).

#include <cstdint>

namespace rendering {

// Sides in 64 bits: any box of 32-bit sides fits without overflow, and the even width of the
// widest box (2^32 - 1 made even) still has a value. Whether the engine can draw that size is
// asked afterwards (`FitsEngineRequest`).
struct FittedSize {
    int64_t width = 0;
    int64_t height = 0;
};
// The source cropped by the insets (each side at least 1), fitted into the box keeping its
// aspect, rounded to nearest; an odd width is made even by adding one. A box or source without
// area gives 0 × 0.
FittedSize FitToBox(double sourceWidth, double sourceHeight, double left, double right, double top,
                    double bottom, int64_t boxWidth, int64_t boxHeight);

// Whether a picture of that size can be asked of the engine at all: both sides at least 1 and
// within its 32-bit request fields.
bool FitsEngineRequest(const FittedSize& size);

// Whether `bytes` of memory can be had at once: no more than the machine's memory and swap
// together, which is all the kernel grants one allocation when it guesses. Asked before a picture
// buffer is made, so that a picture no machine could hold is refused instead of allocated.
bool BufferCanBeHad(uint64_t bytes);

}  // namespace rendering
