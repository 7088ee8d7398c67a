#pragma once

// How images are sampled and tiled.

#include <cstdint>

namespace kxgfx {

enum class FilterMode : uint8_t {
    Nearest,  // the layer's default
    Linear,   // bilinear
};

// Cubic resampling by the Mitchell–Netravali family (B, C).
struct CubicResampler {
    float B = 1.0f / 3;
    float C = 1.0f / 3;
    static constexpr CubicResampler Mitchell() { return {1.0f / 3, 1.0f / 3}; }
    friend constexpr bool operator==(const CubicResampler& a, const CubicResampler& b) = default;
};

// Nearest by default; no mipmaps. Cubic is point-sampled, with no prefilter when downscaling.
struct SamplingOptions {
    bool useCubic = false;
    CubicResampler cubic;
    FilterMode filter = FilterMode::Nearest;

    constexpr SamplingOptions() = default;
    constexpr explicit SamplingOptions(FilterMode f) : filter(f) {}
    constexpr explicit SamplingOptions(CubicResampler c) : useCubic(true), cubic(c) {}
    friend constexpr bool operator==(const SamplingOptions& a, const SamplingOptions& b) = default;
};

enum class TileMode : uint8_t {
    Clamp,   // edge colour continues
    Repeat,  // tiles
    Mirror,  // tiles, every other one flipped
    Decal,   // transparent outside
};

}  // namespace kxgfx
