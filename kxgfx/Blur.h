#pragma once

// Gaussian blur of premultiplied planes, transparent outside the input (decal). Files of this
// folder only (and the tests, through the blur entry points below).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxgfx {

// Reach of a blur of `sigma` in pixels: ceil(3σ), or 0 when 3σ < 0.5 (no visible blur).
int BlurReach(float sigma);

// Blurs `channels` (1 or 4) interleaved 8-bit channels of a w × h image (rows `srcStride` bytes
// apart) with a Gaussian of `sigma`. The result is (w + 2R) × (h + 2R) with R = BlurReach(sigma),
// rows packed at `dstStride` bytes (at least (w + 2R) × channels), its origin R pixels up and
// left of the input's. Three box passes approximate the Gaussian for sigma ≥ 3 (within 3 levels of
// a true Gaussian on an edge) and a sampled kernel is used below. False when memory runs out.
bool GaussianBlur(const uint8_t* src, size_t srcStride, int w, int h, int channels, float sigma,
                  uint8_t* dst, size_t dstStride);

}  // namespace kxgfx
