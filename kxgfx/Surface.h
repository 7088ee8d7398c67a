#pragma once

// Raster drawing targets. A surface owns (or wraps) premultiplied BGRA pixel memory and the
// canvas that draws into it. One thread uses a surface at a time; snapshots are immutable
// images that any thread may use.

#include <cstddef>
#include <functional>
#include <memory>

#include "kxgfx/Image.h"
#include "kxgfx/ImageInfo.h"

namespace kxgfx {

class Canvas;
class Surface;
using SurfacePtr = std::shared_ptr<Surface>;

class Surface : public std::enable_shared_from_this<Surface> {
public:
    using ReleaseProc = std::function<void()>;

    // A zero-filled (transparent) surface. `info` must be BGRA8888; its alpha type (Premul,
    // Unpremul or Opaque) is what snapshots report and what readPixels converts from: the
    // pixels are stored premultiplied whatever it says. rowBytes 0 means the minimum. Null for
    // another colour type, an invalid size (sides above kMaxImageSide, memory at or above
    // kMaxImageBytes) or when memory runs out.
    static SurfacePtr MakeRaster(const ImageInfo& info, size_t rowBytes = 0);
    static SurfacePtr MakeRasterN32Premul(int32_t width, int32_t height);
    // Draws straight into caller memory, which must hold premultiplied (or opaque) BGRA8888 rows
    // of `rowBytes` (a multiple of 4). `release` runs when the surface is gone. Null (and
    // release run) when the info or row bytes do not fit.
    static SurfacePtr WrapPixels(const ImageInfo& info, void* pixels, size_t rowBytes,
                                 ReleaseProc release = nullptr);

    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    const ImageInfo& info() const;
    int32_t width() const { return info().width(); }
    int32_t height() const { return info().height(); }

    // A new transparent surface of the same format and another size; null when it cannot be
    // made.
    SurfacePtr makeCompatible(int32_t width, int32_t height) const;

    // The surface's canvas, owned by the surface; a drawn pixel is visible to the next snapshot
    // or readPixels without a flush.
    Canvas* canvas();

    // Immutable copy of the pixels, reporting the surface's info.
    ImagePtr snapshot();
    // Copy of the part inside `bounds` (clipped to the surface); null when it misses.
    ImagePtr snapshot(const IRect& bounds);
    // An image of the whole surface for a caller that draws into it no more: the image takes
    // over the pixels instead of copying them, and the surface is gone (`surface` is left null).
    // A surface someone else still holds, or one over pixels it does not own, is copied.
    static ImagePtr MakeImage(SurfacePtr&& surface);

    // Same contract as Image::readPixels.
    bool readPixels(const ImageInfo& dstInfo, void* dst, size_t dstRowBytes, int srcX, int srcY);
    bool readPixels(const Pixmap& dst, int srcX, int srcY) {
        return readPixels(dst.info(), dst.writableAddr(), dst.rowBytes(), srcX, srcY);
    }
    // Replaces the pixels of the rectangle at (x, y) with `src` (converted), ignoring the
    // canvas's matrix and clip; the part outside the surface is dropped.
    bool writePixels(const Pixmap& src, int x, int y);
    // The stored premultiplied BGRA pixels; valid until the surface is gone.
    bool peekPixels(Pixmap* pixmap);

    struct Impl;
    explicit Surface(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kxgfx
