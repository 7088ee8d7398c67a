#pragma once

// Pixel work of the software engine: premultiplied RGBA8 surfaces and the few operations the
// compositor needs, written as plain loops the compiler can vectorise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/BlockPool.h"

namespace reroz::pixels {

struct Surface {
    int32_t width = 0;
    int32_t height = 0;
    // Premultiplied RGBA, stride width × 4. Pictures come and go with every slide: their memory
    // is recycled through the shared block pool instead of faulting fresh pages in each time.
    std::vector<uint8_t, common::PoolAllocator<uint8_t>> data;

    Surface() = default;
    Surface(int32_t w, int32_t h) : width(w), height(h), data(size_t(w) * size_t(h) * 4, 0) {}
    void Resize(int32_t w, int32_t h);
    void Clear();
    void swap(Surface& other) noexcept {
        std::swap(width, other.width);
        std::swap(height, other.height);
        data.swap(other.data);
    }
    uint8_t* Row(int32_t y) { return data.data() + size_t(y) * size_t(width) * 4; }
    const uint8_t* Row(int32_t y) const { return data.data() + size_t(y) * size_t(width) * 4; }
};

struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
};

// Where a source picture lands on the destination, in destination pixels (fractions allowed).
struct Placement {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

using Premul = std::array<uint8_t, 4>;

// Straight float RGBA 0-1 to premultiplied bytes.
Premul PremultiplyColour(const std::array<float, 4>& straight);
// Premultiplied bytes back to straight bytes.
std::array<uint8_t, 4> Unpremultiply(const uint8_t* premul);
// `pixels` premultiplied RGBA pixels to straight ones (the bytes `Unpremultiply` gives), eight or
// four at a time where the processor can; opaque and empty runs cost a copy. `out` may be `in`.
void UnpremultiplyPixels(const uint8_t* in, uint8_t* out, size_t pixels);

Rect Intersect(const Rect& a, const Rect& b);
// The smallest rectangle holding both (an empty one adds nothing).
Rect Union(const Rect& a, const Rect& b);
Rect RoundOut(const Placement& placement, int32_t width, int32_t height);

// Fills `rect` with the colour (replacing).
void Fill(Surface& dst, const Rect& rect, const Premul& colour);
// Draws the colour over `rect` at `opacity` (0-255).
void FillOver(Surface& dst, const Rect& rect, const Premul& colour, uint32_t opacity);
// Draws `src` scaled into `placement` (bilinear), over the destination at `opacity`, clipped to
// `clip` and the destination.
void DrawOver(Surface& dst, const Surface& src, const Placement& placement, const Rect& clip,
              uint32_t opacity);
// An affine map of points: (a·x + b·y + c, d·x + e·y + f).
struct Affine {
    double a = 1, b = 0, c = 0;
    double d = 0, e = 1, f = 0;
    std::array<double, 2> Map(double x, double y) const {
        return {a * x + b * y + c, d * x + e * y + f};
    }
};
// Draws `src` over the destination at `opacity` wherever `toSource` maps a destination pixel
// centre into it (bilinear, transparent beyond its edges, so turned edges come out smooth),
// inside `bounds` and `clip`.
void DrawMapped(Surface& dst, const Surface& src, const Affine& toSource, const Rect& bounds,
                const Rect& clip, uint32_t opacity);
// Scales every pixel of `dst` by the alpha of `mask` stretched over it.
void MultiplyByMask(Surface& dst, const Surface& mask);
// Draws `src` over `dst` inside `rect` (same coordinates in both) at `opacity` (0-255).
void Over(Surface& dst, const Surface& src, const Rect& rect, uint32_t opacity = 255);
// out = a + (b - a) × p inside `rect`, p in 0-256.
void Mix(Surface& out, const Surface& a, const Surface& b, const Rect& rect, uint32_t p);
// Draws `picture` blurred at `placement`, clipped to `clip`, at `opacity`: the background of a
// fit over a blurred copy. It is blurred small (cut down to 48 pixels on its longer side) and
// drawn up bilinearly, which blurs it further, so rows are drawn alone (bands may split them)
// and the cost does not grow with the destination.
void DrawBlurred(Surface& dst, const Surface& picture, const Placement& placement, const Rect& clip,
                 uint32_t opacity);
// Inverts the colour of `dst` inside `rect` where `mask` (premultiplied, alpha used) covers it.
// `mask` may be `dst` itself (a picture filtered where it is drawn): alpha is kept.
void InvertMasked(Surface& dst, const Surface& mask, const Rect& rect);
// Blurs `dst` inside `rect` (three box passes of `radius` px, 16-bit sums) and keeps the blurred
// picture where `mask` covers, mixed with the sharp one by `saturation` (0 to 1: the share of
// the blurred picture; 0 changes nothing, 1 shows it alone; colours are kept at any value).
// `mask` may be `dst` itself: everything blurred is read before any pixel is written, and a
// row's cover before the row.
void BlurMasked(Surface& dst, const Surface& mask, const Rect& rect, int32_t radius,
                float saturation);

// Straight BGRA (stride width × 4) into a premultiplied surface, and back.
void FromStraightBgra(Surface& dst, const uint8_t* bgra, int32_t stride);
// Premultiplied BGRA into the surface: the same bytes FromStraightBgra makes of the rows
// unpremultiplied, without the division and multiplication per pixel.
void FromPremultipliedBgra(Surface& dst, const uint8_t* bgra, int32_t stride);
void ToStraightBgra(const Surface& src, uint8_t* bgra);

// 64-bit FNV-1a of the pixels.
uint64_t Hash(const Surface& surface);

}  // namespace reroz::pixels
