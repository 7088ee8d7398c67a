#pragma once

// Immutable images shared by counted reference: raster images over pixel memory (copied or
// wrapped) and lazily generated images (decoded by a generator on first use).
//
// An image keeps the info it was made with (`info()`); drawing uses premultiplied BGRA pixels,
// converted once on first need when the image holds another format. Lazy work runs once under a
// once-flag, so images can be drawn from several threads at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "kxgfx/Data.h"
#include "kxgfx/ImageInfo.h"
#include "kxgfx/Sampling.h"

namespace kxgfx {

class Image;
class Matrix;
class Shader;
using ImagePtr = std::shared_ptr<const Image>;
using ShaderPtr = std::shared_ptr<const Shader>;

// Produces the pixels of a lazy image. `getPixels` is called at most once per image (under the
// image's once-flag, on whichever thread first needs the pixels); the generator is destroyed with
// the image.
class ImageGenerator {
public:
    virtual ~ImageGenerator();
    // Dimensions and format of the image the generator produces (colour and alpha type as the
    // source holds them; the image reports this info).
    const ImageInfo& info() const { return info_; }
    // Writes the whole image into `dst` (same dimensions; any colour and alpha type, usually
    // BGRA8888 premultiplied). Returns false on failure: the image then draws nothing and its
    // readPixels fails.
    virtual bool getPixels(const ImageInfo& dstInfo, void* dst, size_t rowBytes) = 0;
    // The encoded bytes the generator decodes from, when it has them.
    virtual DataPtr refEncodedData() const { return nullptr; }

protected:
    explicit ImageGenerator(const ImageInfo& info) : info_(info) {}

private:
    ImageInfo info_;
};

class Image : public std::enable_shared_from_this<Image> {
public:
    using ReleaseProc = std::function<void()>;

    // Copies `pixels` (any colour and alpha type, any row bytes). Null when the info or row bytes
    // are invalid, a side exceeds kMaxImageSide or the memory would reach kMaxImageBytes.
    static ImagePtr MakeRasterCopy(const Pixmap& pixels);
    // Like MakeRasterCopy, but checks that `byteCount` bytes at the address hold every row.
    static ImagePtr MakeRasterCopy(const Pixmap& pixels, size_t byteCount);
    // Shares the pixels of `data` (rows at `rowBytes`); null when the data is too short.
    static ImagePtr MakeRasterData(const ImageInfo& info, DataPtr data, size_t rowBytes);
    // Wraps the pixels without copying; `release` runs when the image (and every image or shader
    // made from it) is gone. The caller keeps the pixels unchanged until then. When the pixels
    // are not premultiplied BGRA, a converted copy is made on first draw. On failure `release`
    // runs at once and null is returned.
    static ImagePtr MakeRasterWrap(const Pixmap& pixels, ReleaseProc release = nullptr);
    // Lazily generated image; null when the generator is null or its info is invalid.
    static ImagePtr MakeFromGenerator(std::unique_ptr<ImageGenerator> generator);

    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    const ImageInfo& info() const;
    int32_t width() const { return info().width(); }
    int32_t height() const { return info().height(); }
    ISize dimensions() const { return info().dimensions(); }
    IRect bounds() const { return info().bounds(); }
    ColorType colorType() const { return info().colorType(); }
    AlphaType alphaType() const { return info().alphaType(); }
    bool isOpaque() const { return info().isOpaque(); }
    // Process-wide unique, non-zero.
    uint32_t uniqueID() const;
    bool isLazyGenerated() const;
    // The encoded bytes of a lazy image whose generator has them, else null.
    DataPtr refEncodedData() const;

    // Pixels as stored, for raster images only (not lazy ones).
    bool peekPixels(Pixmap* pixmap) const;
    // Premultiplied BGRA pixels for drawing, generated or converted on first call; the view
    // stays valid for the image's life. False when generation fails.
    bool drawPixels(Pixmap* pixmap) const;

    // Copies the rectangle at (srcX, srcY) of dstInfo's size into `dst`, converting to dstInfo's
    // format; only the part inside the image is written. False when nothing overlaps, the
    // destination is invalid or the pixels cannot be produced.
    bool readPixels(const ImageInfo& dstInfo, void* dst, size_t dstRowBytes, int srcX,
                    int srcY) const;
    bool readPixels(const Pixmap& dst, int srcX, int srcY) const {
        return readPixels(dst.info(), dst.writableAddr(), dst.rowBytes(), srcX, srcY);
    }

    // The part of the image inside `subset` (clipped to the image); shares pixels where it can.
    // Null when the subset misses the image.
    ImagePtr makeSubset(const IRect& subset) const;

    // Shader drawing this image; `localMatrix` may be null. Null when a local matrix is singular.
    ShaderPtr makeShader(TileMode tx, TileMode ty, const SamplingOptions& sampling,
                         const Matrix* localMatrix = nullptr) const;

    // PNG, 8-bit RGBA (unpremultiplied), all row filters, zlib level 6. Null on failure.
    DataPtr encodePng() const;

    struct Impl;
    // Internal: images are made by the factories above.
    explicit Image(std::unique_ptr<Impl> impl);
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// PNG encoding of any valid pixmap (8-bit RGBA, unpremultiplied; all filters, zlib level 6).
DataPtr EncodePng(const Pixmap& pixels);

}  // namespace kxgfx
