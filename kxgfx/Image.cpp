/*
 * Builds immutable images from copied, shared or wrapped pixels or from a generator, and serves
 * their pixels for drawing, reading and PNG encoding. An image holds either storage, with a pixmap
 * describing its bytes, or a generator that decodes on demand. Drawing goes through drawPixels,
 * which prepares a premultiplied 32-bit view once and keeps it. Reads, subsets and encoding use
 * the stored pixels when there are any and that view otherwise.
 */
#include "kxgfx/Image.h"

#include <algorithm>
#include <cstring>

#include "kxgfx/ImagePriv.h"

namespace kxgfx {

ImageGenerator::~ImageGenerator() = default;

uint32_t NextImageID() {
    static std::atomic<uint32_t> next{1};
    uint32_t id;
    // The counter wraps after 2^32 calls, and the loop then skips 0, so 0 is never handed out.
    // Relaxed order is enough, because the ids need only differ and guard no other data.
    do {
        id = next.fetch_add(1, std::memory_order_relaxed);
    } while (id == 0);
    return id;
}

Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Image::~Image() = default;

const ImageInfo& Image::info() const {
    return impl_->info;
}
uint32_t Image::uniqueID() const {
    return impl_->id;
}
bool Image::isLazyGenerated() const {
    return impl_->generator != nullptr;
}
DataPtr Image::refEncodedData() const {
    return impl_->encoded;
}

// The image shows `reported` to callers while `stored` describes the real bytes; the two may
// differ in alpha type. `storage` must own the memory that `stored` points into, since it is what
// keeps it alive.
ImagePtr MakeImageFromStorage(const ImageInfo& reported, DataPtr storage, const Pixmap& stored) {
    auto impl = std::make_unique<Image::Impl>();
    impl->info = reported;
    impl->id = NextImageID();
    impl->storage = std::move(storage);
    impl->stored = stored;
    return std::make_shared<const Image>(std::move(impl));
}

ImagePtr Image::MakeRasterCopy(const Pixmap& pixels) {
    if (!pixels.isValid())
        return nullptr;
    const ImageInfo& info = pixels.info();
    // The copy uses tight rows, so any padding in the caller's rows is dropped.
    size_t rb = info.minRowBytes();
    auto data = Data::MakeUninitialized(size_t(info.computeByteSize(rb)));
    if (!data)
        return nullptr;
    Pixmap copy(info, data->writableData(), rb);
    if (!ConvertPixels(copy, pixels))
        return nullptr;
    return MakeImageFromStorage(info, std::move(data), copy);
}

ImagePtr Image::MakeRasterCopy(const Pixmap& pixels, size_t byteCount) {
    // Checks that the caller's buffer really spans all rows before any of it is read.
    if (!pixels.isValid() || pixels.info().computeByteSize(pixels.rowBytes()) > byteCount) {
        return nullptr;
    }
    return MakeRasterCopy(pixels);
}

// Shares the data without copying, so its bytes must not change afterwards. The size check ensures
// that the last row ends inside it.
ImagePtr Image::MakeRasterData(const ImageInfo& info, DataPtr data, size_t rowBytes) {
    if (!data)
        return nullptr;
    Pixmap pm(info, data->data(), rowBytes);
    if (!pm.isValid() || info.computeByteSize(rowBytes) > data->size())
        return nullptr;
    return MakeImageFromStorage(info, std::move(data), pm);
}

ImagePtr Image::MakeRasterWrap(const Pixmap& pixels, ReleaseProc release) {
    if (!pixels.isValid()) {
        // The release call is made even on failure, so the caller gives up the pixels in either
        // case and must not release them again.
        if (release)
            release();
        return nullptr;
    }
    size_t size = size_t(pixels.info().computeByteSize(pixels.rowBytes()));
    DataPtr data = Data::MakeWithProc(pixels.addr(), size, [release](const void*) {
        if (release)
            release();
    });
    return MakeImageFromStorage(pixels.info(), std::move(data), pixels);
}

ImagePtr Image::MakeFromGenerator(std::unique_ptr<ImageGenerator> generator) {
    if (!generator || !generator->info().isValid())
        return nullptr;
    if (generator->info().computeMinByteSize() == 0)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->info = generator->info();
    impl->id = NextImageID();
    // Has to be read before the next line moves the generator away. Nothing is decoded here.
    impl->encoded = generator->refEncodedData();
    impl->generator = std::move(generator);
    return std::make_shared<const Image>(std::move(impl));
}

// Succeeds only for images with storage; a generated image is refused instead of being decoded as
// a side effect.
bool Image::peekPixels(Pixmap* pixmap) const {
    if (!impl_->storage)
        return false;
    *pixmap = impl_->stored;
    return true;
}

static bool IsDrawFormat(const ImageInfo& info) {
    return info.colorType() == ColorType::BGRA8888 &&
           (info.alphaType() == AlphaType::Premul || info.alphaType() == AlphaType::Opaque);
}

bool Image::drawPixels(Pixmap* pixmap) const {
    Impl& d = *impl_;
    // Threads that arrive together wait for a single conversion. A failed attempt also counts as
    // done, so later calls return false without trying again.
    std::call_once(d.drawOnce, [&d] {
        ImageInfo drawInfo = ImageInfo::MakeN32Premul(d.info.width(), d.info.height());
        if (d.storage && IsDrawFormat(d.stored.info())) {
            // Opaque stored alpha may hold anything; it is read as 255 only when it is 255.
            bool alphaOk = d.stored.alphaType() == AlphaType::Premul;
            if (!alphaOk) {
                alphaOk = true;
                // One pixel with another alpha is enough to send the image through conversion,
                // because the draw view is labelled premultiplied and its alpha would be used.
                for (int y = 0; y < d.stored.height() && alphaOk; ++y) {
                    const uint8_t* row = d.stored.addr8(0, y);
                    for (int x = 0; x < d.stored.width(); ++x) {
                        if (row[4 * x + 3] != 255) {
                            alphaOk = false;
                            break;
                        }
                    }
                }
            }
            if (alphaOk) {
                // Points at the stored bytes with no copy; the image's own storage keeps them
                // alive.
                d.drawPixmap = Pixmap(drawInfo, d.stored.addr(), d.stored.rowBytes());
                d.drawOk = true;
                return;
            }
        }
        size_t rb = drawInfo.minRowBytes();
        auto data = Data::MakeUninitialized(size_t(drawInfo.computeByteSize(rb)));
        if (!data)
            return;
        Pixmap dst(drawInfo, data->writableData(), rb);
        bool ok = false;
        if (d.storage) {
            ok = ConvertPixels(dst, d.stored);
        } else if (d.generator) {
            // Cleared first, so that pixels the generator leaves unwritten are transparent and not
            // random memory.
            std::memset(data->writableData(), 0, rb * size_t(drawInfo.height()));
            ok = d.generator->getPixels(drawInfo, data->writableData(), rb);
        }
        if (!ok)
            return;
        d.drawStorage = std::move(data);
        d.drawPixmap = dst;
        d.drawOk = true;
    });
    if (!d.drawOk)
        return false;
    *pixmap = d.drawPixmap;
    return true;
}

bool Image::readPixels(const ImageInfo& dstInfo, void* dst, size_t dstRowBytes, int srcX,
                       int srcY) const {
    Pixmap dstPm(dstInfo, dst, dstRowBytes);
    if (!dstPm.isValid())
        return false;
    IRect area = IRect::MakeXYWH(srcX, srcY, dstInfo.width(), dstInfo.height());
    if (int64_t(srcX) + dstInfo.width() > INT32_MAX || int64_t(srcY) + dstInfo.height() > INT32_MAX)
        return false;
    if (!area.intersect(bounds()))
        return false;
    Pixmap src;
    if (impl_->storage) {
        src = impl_->stored;
        // Reported and stored alpha types differ for snapshots of unpremultiplied surfaces: the
        // stored one tells what the bytes are.
    } else if (!drawPixels(&src)) {
        return false;
    }
    Pixmap srcSub, dstSub;
    if (!src.extractSubset(&srcSub, area))
        return false;
    // Clipping on the left or top shifts the target by the same amount. Reading 20 columns from
    // srcX = -5 copies image columns 0–15 into target columns 5–20; the first five stay untouched.
    if (!dstPm.extractSubset(&dstSub, area.makeOffset(-srcX, -srcY)))
        return false;
    return ConvertPixels(dstSub, srcSub);
}

// The rectangle is clipped to the image, and a request that covers all of it returns this same
// image with its id. Otherwise the result is a new image with its own id that shares the pixels.
ImagePtr Image::makeSubset(const IRect& subset) const {
    IRect area = subset;
    if (!area.intersect(bounds()))
        return nullptr;
    if (area == bounds())
        return shared_from_this();
    ImageInfo reported = info().makeWH(area.width(), area.height());
    if (impl_->storage) {
        Pixmap sub;
        if (!impl_->stored.extractSubset(&sub, area))
            return nullptr;
        return MakeImageFromStorage(reported, impl_->storage, sub);
    }
    Pixmap pm;
    if (!drawPixels(&pm))
        return nullptr;
    Pixmap sub;
    if (!pm.extractSubset(&sub, area))
        return nullptr;
    // Keep this image (and so its decoded pixels) alive through the storage's release.
    ImagePtr self = shared_from_this();
    DataPtr keep = Data::MakeWithProc(sub.addr(), 0, [self](const void*) {});
    return MakeImageFromStorage(reported, std::move(keep), sub);
}

DataPtr Image::encodePng() const {
    Pixmap src;
    if (impl_->storage) {
        src = impl_->stored;
    } else if (!drawPixels(&src)) {
        return nullptr;
    }
    return EncodePng(src);
}

}  // namespace kxgfx
