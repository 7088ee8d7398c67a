#pragma once

// Pixel loops of the layer: coverage masks, sources and compositing over premultiplied BGRA.
// Files of this folder only.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "kxgfx/BlendMode.h"
#include "kxgfx/Effects.h"
#include "kxgfx/Matrix.h"
#include "kxgfx/Paint.h"
#include "kxgfx/Path.h"

namespace kxgfx {

// Large scratch memory from a per-thread pool: the layer makes several frame-sized planes per
// filtered draw, and fresh multi-megabyte blocks cost more in page faults than the work done
// in them. Blocks return to the pool of the thread that frees them.
// A pooled block may be larger than asked: `*granted` is its real size, the one to
// release it with. Moving shapes ask for a slightly different size every frame.
// `room` (bytes, 0 when unknown) bounds what the same caller may ask for later: a new block for
// an ask of at least a quarter of it is made that large at once, so a shape that grows frame by
// frame up to its canvas (a sweep's box in a band) reaches a block that holds every later ask
// on its first frame instead of one fresh block per step of growth.
void* AcquireScratch(size_t bytes, size_t* granted, size_t room = 0);
void ReleaseScratch(void* p, size_t bytes);

// A growable array over pooled memory; resize() leaves new elements uninitialised.
template <typename T>
class ScratchArray {
public:
    ScratchArray() = default;
    ScratchArray(const ScratchArray& o) { *this = o; }
    ScratchArray(ScratchArray&& o) noexcept { swap(o); }
    ScratchArray& operator=(const ScratchArray& o) {
        if (this != &o) {
            resize(o.size_);  // throws std::bad_alloc on failure, as vector would
            if (size_)
                std::memcpy(data_, o.data_, size_ * sizeof(T));
        }
        return *this;
    }
    ScratchArray& operator=(ScratchArray&& o) noexcept {
        clear();
        swap(o);
        return *this;
    }
    ~ScratchArray() { clear(); }

    void swap(ScratchArray& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(granted_, o.granted_);
    }
    void clear() {
        if (data_)
            ReleaseScratch(data_, granted_);
        data_ = nullptr;
        size_ = 0;
        granted_ = 0;
    }
    // Contents are not kept. `room`: the most elements this array's owner may ask for later
    // (see AcquireScratch).
    void resize(size_t n, size_t room = 0) {
        if (n == size_)
            return;
        clear();
        if (n == 0)
            return;
        data_ = static_cast<T*>(AcquireScratch(n * sizeof(T), &granted_, room * sizeof(T)));
        if (!data_)
            throw std::bad_alloc();
        size_ = n;
    }
    void assign(size_t n, T v, size_t room = 0) {
        resize(n, room);
        std::fill(data_, data_ + size_, v);
    }
    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t granted_ = 0;  // bytes of the block, at least size_ elements
};

// An A8 plane over a device rectangle, rows tightly packed... rounded up to 4 bytes (cairo's
// stride rule for A8).
struct Mask {
    IRect bounds;
    size_t rowBytes = 0;
    ScratchArray<uint8_t> pixels;

    // Cleared to 0 unless `zero` is false (the caller then writes every byte). `room`, when
    // given, holds every rectangle the caller may ask for later (its canvas's clip, say).
    bool allocate(const IRect& r, bool zero = true, const IRect* room = nullptr);
    uint8_t* row(int y) { return pixels.data() + size_t(y) * rowBytes; }
    const uint8_t* row(int y) const { return pixels.data() + size_t(y) * rowBytes; }
};

// Premultiplied BGRA plane over a device rectangle.
struct Plane {
    IRect bounds;
    ScratchArray<uint32_t> pixels;  // rows tightly packed

    // Cleared to transparent unless `zero` is false (the caller then writes every pixel).
    // `room` as for Mask::allocate.
    bool allocate(const IRect& r, bool zero = true, const IRect* room = nullptr);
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
