#pragma once

// The finishing stage of an output's frame, after composition: corner pinning (the picture's
// corners move to four points), colour adjustment and edge blends, as the output record gives
// them. A plan is made once per output and frame on the composing thread; its rows are then
// finished in bands, each band touching only its own rows of the destination.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/Reroz.h"

namespace reroz::finish {

// How the rows are finished: the plain loop, or the same arithmetic several pixels at a time.
// Every kernel gives the same pixels bit for bit; the best one the processor has is chosen at run
// time.
enum class Kernel : int32_t { kScalar = 0, kSse2 = 1, kAvx2 = 2 };
bool KernelAvailable(Kernel kernel);
Kernel BestKernel();

struct Plan {
    Kernel kernel = Kernel::kScalar;
    int32_t width = 0;
    int32_t height = 0;
    // Corner pin: the inverse mapping from output pixels to the composed picture (row-major 3×3).
    bool pin = false;
    std::array<double, 9> inverse{};
    pixels::Premul outside{0, 0, 0, 255};
    // Colour adjustment of a straight 8-bit channel value, per channel.
    bool adjust = false;
    std::array<std::array<uint8_t, 256>, 3> lut{};
    // An output without alpha whose colour stage takes the picture's coverage (the key of a keyed
    // screen, black level 1, or its fill with straight colours): the picture keeps its
    // transparency through pinning and the stage, and is laid over black after it.
    bool coverage = false;
    bool straight = false;  // the covered colours go out undivided by their alpha
    std::array<std::array<uint32_t, 256>, 3> placed{};  // the same, shifted to the channel's byte
    // Edge blends: light kept per column and per row (0-65536 in pixel value after gamma), and the
    // black lift outside the ramps (0-255), which lifts the picture only: around a pinned picture
    // the output stays black.
    bool blend = false;
    bool blendAlpha = false;  // an output with alpha fades to transparent
    std::vector<uint32_t> columns;
    std::vector<uint32_t> rows;
    uint32_t blackLift = 0;
    // Columns [rampLow, rampHigh) keep all their light: a row that keeps all its light and has no
    // black lift is touched only outside them.
    int32_t rampLow = 0;
    int32_t rampHigh = 0;

    bool Any() const { return pin || adjust || blend; }
};

// The plan for an output of the record's size, made in `plan` (its lists keep their room, so a
// plan made every frame allocates nothing); nothing to do when `Any()` is false (also for a
// degenerate corner pin, which is left out).
void MakePlan(const OutputRecord& record, int32_t width, int32_t height, Plan& plan);

// Rows [y0, y1) of `dst` from `src` (the composed picture, same size): pinned when the plan pins
// (else copied), then adjusted and blended. `dst` may be `src` when the plan does not pin.
void FinishRows(const Plan& plan, const pixels::Surface& src, pixels::Surface& dst, int32_t y0,
                int32_t y1);

// The colour adjustment of one straight channel value (0-1) as the record gives it: levels
// (gain 1 + level), contrast about mid-grey (× 1 + contrast), brightness (added), gamma
// (v^(1/gamma), 0 reads as 1), black level (lifted to black + (1 - black) × v).
double AdjustChannel(const ColorAdjustmentRecord& record, int32_t channel, double value);

// Light kept at distance `t` (0 inner start, 1 at the edge) of an edge-blend ramp, before gamma.
double RampLight(int32_t mode, double t);

}  // namespace reroz::finish
