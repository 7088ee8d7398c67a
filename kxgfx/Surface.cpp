/*
 * Ties a block of 32-bit premultiplied pixels to a cairo surface and a canvas, and moves pixels in
 * and out of it. MakeRaster fills an Impl with zeroed memory of its own and WrapPixels with the
 * caller's; both pass it to Build, where a failure drops the Impl and everything it holds.
 * Snapshots, readPixels and writePixels reach the memory through peekPixels, which flushes cairo
 * first. MakeImage hands the memory over without a copy when nothing else depends on it.
 */
#include "kxgfx/Surface.h"

#include <cstring>

#include "kxgfx/CanvasPriv.h"
#include "kxgfx/ImagePriv.h"

namespace kxgfx {

struct Surface::Impl {
    ImageInfo info;
    // Set only for memory allocated by MakeRaster; empty for wrapped pixels, which is how
    // MakeImage tells the two apart.
    DataPtr owned;
    uint8_t* pixels = nullptr;
    size_t rowBytes = 0;
    ReleaseProc release;
    cairo_surface_t* cs = nullptr;
    std::unique_ptr<Canvas> canvas;

    // The order matters: the canvas draws through cs, and cs points at the pixels, so both go
    // before `release` lets the caller free them. `owned` is a member, so it outlives this body.
    ~Impl() {
        canvas.reset();
        if (cs)
            cairo_surface_destroy(cs);
        if (release)
            release();
    }
};

Surface::Surface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Surface::~Surface() = default;

const ImageInfo& Surface::info() const {
    return impl_->info;
}

// cairo takes ARGB32 strides only in multiples of 4. A byte size of 0 counts as a refusal.
static bool SurfaceInfoOk(const ImageInfo& info, size_t rowBytes) {
    return info.colorType() == ColorType::BGRA8888 && info.alphaType() != AlphaType::Unknown &&
           info.computeByteSize(rowBytes) != 0 && rowBytes % 4 == 0;
}

static SurfacePtr Build(std::unique_ptr<Surface::Impl> impl) {
    Surface::Impl& d = *impl;
    d.cs = cairo_image_surface_create_for_data(d.pixels, CAIRO_FORMAT_ARGB32, d.info.width(),
                                               d.info.height(), int(d.rowBytes));
    // cairo reports failure through the status, not a null pointer. Returning here destroys impl,
    // which destroys cs and runs `release`.
    if (cairo_surface_status(d.cs) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // Taken before impl is moved away; the Impl itself stays at the same address inside the
    // surface, so the reference remains good.
    Surface::Impl& s = *impl;
    auto surface = std::make_shared<Surface>(std::move(impl));
    auto cimpl = std::make_unique<Canvas::Impl>(surface.get(), s.cs, s.pixels, s.rowBytes,
                                                s.info.width(), s.info.height());
    if (cairo_status(cimpl->cr) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    s.canvas = std::make_unique<Canvas>(std::move(cimpl));
    return surface;
}

SurfacePtr Surface::MakeRaster(const ImageInfo& info, size_t rowBytes) {
    if (rowBytes == 0)
        rowBytes = info.minRowBytes();
    if (!SurfaceInfoOk(info, rowBytes))
        return nullptr;
    // cairo needs its own stride rule; the minimum row of ARGB32 always meets it.
    if (int64_t(rowBytes) > INT32_MAX)
        return nullptr;
    size_t bytes = rowBytes * size_t(info.height());
    auto data = Data::MakePixelBlock(bytes);
    if (!data)
        return nullptr;
    std::memset(data->writableData(), 0, bytes);
    auto impl = std::make_unique<Impl>();
    impl->info = info;
    // The address is read before `data` is moved from on the next line.
    impl->pixels = static_cast<uint8_t*>(data->writableData());
    impl->owned = std::move(data);
    impl->rowBytes = rowBytes;
    return Build(std::move(impl));
}

SurfacePtr Surface::MakeRasterN32Premul(int32_t width, int32_t height) {
    return MakeRaster(ImageInfo::MakeN32Premul(width, height));
}

SurfacePtr Surface::WrapPixels(const ImageInfo& info, void* pixels, size_t rowBytes,
                               ReleaseProc release) {
    // Unpremul is refused here though MakeRaster takes it: the caller's memory is drawn into as it
    // is, and cairo works on premultiplied pixels.
    bool ok = pixels && SurfaceInfoOk(info, rowBytes) && int64_t(rowBytes) <= INT32_MAX &&
              (info.alphaType() == AlphaType::Premul || info.alphaType() == AlphaType::Opaque);
    if (!ok) {
        if (release)
            release();
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->info = info;
    impl->pixels = static_cast<uint8_t*>(pixels);
    impl->rowBytes = rowBytes;
    // From here the Impl runs `release`, also when Build fails, so it must not be called again
    // here.
    impl->release = std::move(release);
    return Build(std::move(impl));
}

SurfacePtr Surface::makeCompatible(int32_t width, int32_t height) const {
    // Uses the minimum row bytes, so padding in this surface's rows is not carried over.
    return MakeRaster(impl_->info.makeWH(width, height));
}

Canvas* Surface::canvas() {
    return impl_->canvas.get();
}

bool Surface::peekPixels(Pixmap* pixmap) {
    // Finishes any drawing cairo still has pending, so the memory is up to date. The pixmap says
    // Premul whatever info() reports, because that is how the pixels are stored.
    cairo_surface_flush(impl_->cs);
    *pixmap = Pixmap(ImageInfo::MakeN32Premul(width(), height()), impl_->pixels, impl_->rowBytes);
    return true;
}

ImagePtr Surface::snapshot() {
    return snapshot(info().bounds());
}

ImagePtr Surface::snapshot(const IRect& bounds) {
    IRect area = bounds;
    if (!area.intersect(info().bounds()))
        return nullptr;
    Pixmap all;
    peekPixels(&all);
    Pixmap src;
    if (!all.extractSubset(&src, area))
        return nullptr;
    ImageInfo stored = ImageInfo::MakeN32Premul(area.width(), area.height());
    size_t rb = stored.minRowBytes();
    auto data = Data::MakePixelBlock(size_t(stored.computeByteSize(rb)));
    if (!data)
        return nullptr;
    Pixmap copy(stored, data->writableData(), rb);
    // Copied row by row because the strides can differ: 10 pixels take 40 bytes in the copy, while
    // source rows may lie 64 bytes apart.
    for (int y = 0; y < area.height(); ++y) {
        std::memcpy(const_cast<uint8_t*>(copy.addr8(0, y)), src.addr8(0, y), rb);
    }
    return MakeImageFromStorage(info().makeWH(area.width(), area.height()), std::move(data), copy);
}

ImagePtr Surface::MakeImage(SurfacePtr&& surface) {
    if (!surface)
        return nullptr;
    SurfacePtr held = std::move(surface);
    // d points into `held`, so all use of it must come before held.reset().
    Impl& d = *held->impl_;
    // Someone else may still draw into it, or its memory is not ours to hand over: copy.
    if (held.use_count() != 1 || !d.owned)
        return held->snapshot();
    cairo_surface_flush(d.cs);
    const ImageInfo stored = ImageInfo::MakeN32Premul(d.info.width(), d.info.height());
    const Pixmap pixels(stored, d.pixels, d.rowBytes);
    ImagePtr image = MakeImageFromStorage(d.info, d.owned, pixels);
    held.reset();  // the canvas and cairo's surface go; the image keeps the pixels
    return image;
}

bool Surface::readPixels(const ImageInfo& dstInfo, void* dst, size_t dstRowBytes, int srcX,
                         int srcY) {
    Pixmap dstPm(dstInfo, dst, dstRowBytes);
    if (!dstPm.isValid())
        return false;
    // Summed in 64 bits because MakeXYWH adds in int32: srcX 2147483640 with width 10 would
    // overflow.
    if (int64_t(srcX) + dstInfo.width() > INT32_MAX || int64_t(srcY) + dstInfo.height() > INT32_MAX)
        return false;
    IRect area = IRect::MakeXYWH(srcX, srcY, dstInfo.width(), dstInfo.height());
    if (!area.intersect(info().bounds()))
        return false;
    Pixmap all, srcSub, dstSub;
    peekPixels(&all);
    if (!all.extractSubset(&srcSub, area))
        return false;
    // Moves the clipped area into destination coordinates. With srcX = -2 and 10 columns on a wide
    // surface, area covers 0 to 8 and lands on columns 2 to 10; columns 0 and 1 are left
    // untouched.
    if (!dstPm.extractSubset(&dstSub, area.makeOffset(-srcX, -srcY)))
        return false;
    return ConvertPixels(dstSub, srcSub);
}

bool Surface::writePixels(const Pixmap& src, int x, int y) {
    if (!src.isValid())
        return false;
    if (int64_t(x) + src.width() > INT32_MAX || int64_t(y) + src.height() > INT32_MAX)
        return false;
    IRect area = IRect::MakeXYWH(x, y, src.width(), src.height());
    if (!area.intersect(info().bounds()))
        return false;
    Pixmap all, srcSub, dstSub;
    peekPixels(&all);
    if (!all.extractSubset(&dstSub, area))
        return false;
    if (!src.extractSubset(&srcSub, area.makeOffset(-x, -y)))
        return false;
    bool ok = ConvertPixels(dstSub, srcSub);
    // Tells cairo that the memory changed behind its back; without it, cairo may go on using
    // cached content. Done whatever ConvertPixels returned.
    cairo_surface_mark_dirty(impl_->cs);
    return ok;
}

}  // namespace kxgfx
