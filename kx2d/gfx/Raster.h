#pragma once

// Pixel loops of the layer: coverage masks, sources and compositing over premultiplied BGRA.
// Files of this folder only.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kx2d/gfx/BlendMode.h"
#include "kx2d/gfx/Effects.h"
#include "kx2d/gfx/Matrix.h"
#include "kx2d/gfx/Paint.h"
#include "kx2d/gfx/Path.h"

namespace kxgfx {

// Leaves new elements uninitialised when resized: planes that are about to be overwritten in
// full need not be cleared first.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// An A8 plane over a device rectangle, rows tightly packed... rounded up to 4 bytes (cairo's
// stride rule for A8).
struct Mask {
    IRect bounds;
    size_t rowBytes = 0;
    std::vector<uint8_t, DefaultInitAllocator<uint8_t>> pixels;

    // Cleared to 0 unless `zero` is false (the caller then writes every byte).
    bool allocate(const IRect& r, bool zero = true);
    uint8_t* row(int y) { return pixels.data() + size_t(y) * rowBytes; }
    const uint8_t* row(int y) const { return pixels.data() + size_t(y) * rowBytes; }
};

// Premultiplied BGRA plane over a device rectangle.
struct Plane {
    IRect bounds;
    std::vector<uint32_t, DefaultInitAllocator<uint32_t>> pixels;  // rows tightly packed

    // Cleared to transparent unless `zero` is false (the caller then writes every pixel).
    bool allocate(const IRect& r, bool zero = true);
    int width() const { return bounds.width(); }
    int height() const { return bounds.height(); }
    uint32_t* row(int y) { return pixels.data() + size_t(y) * size_t(width()); }
    const uint32_t* row(int y) const { return pixels.data() + size_t(y) * size_t(width()); }
};

// Device bounds of a path drawn with `paint` under `m` (stroke width, miter and hairline
// included), unclipped; empty when nothing would be drawn.
Rect DeviceBounds(const Path& path, const Paint& paint, const Matrix& m, bool forceFill);

// Coverage of the geometry into `mask` (already allocated), without any clip.
bool RenderCoverage(const Path& path, const Paint& paint, const Matrix& m, bool forceFill,
                    Mask* mask);

// The paint's source (colour or shader, times the paint's alpha, then its colour filter) over
// plane->bounds (already allocated) for a draw under `m`.
bool RenderSource(const Paint& paint, const Matrix& m, Plane* plane);

// dst = c·blend(src, dst) + (1 − c)·dst with c = the mask's value / 255 per pixel, over the
// intersection of `limit`, the plane, the mask and the destination. `dst` points at the pixel
// (dstBounds.left, dstBounds.top). `mask` may be null (full coverage).
void Composite(uint8_t* dst, size_t dstRowBytes, const IRect& dstBounds, const IRect& limit,
               const Plane& src, const Mask* mask, BlendMode mode);

// Colour filter Blend(C, SrcIn) over a plane: premul(C) × alpha.
void ApplyColorFilter(const ColorFilter& filter, Plane* plane);

// Multiplies two premultiplied values in 0..255 with rounding.
inline uint32_t Mul255(uint32_t a, uint32_t b) {
    uint32_t p = a * b + 128;
    return (p + (p >> 8)) >> 8;
}

}  // namespace kxgfx
