#pragma once

// Pixel formats, image descriptions, pixel views and the conversions between formats.

#include <cstddef>
#include <cstdint>

#include "kxgfx/Types.h"

namespace kxgfx {

enum class ColorType : uint8_t {
    Unknown,
    BGRA8888,  // bytes B, G, R, A in memory (the layer's own storage order)
    RGBA8888,  // bytes R, G, B, A in memory
    Alpha8,    // one coverage byte per pixel
};

enum class AlphaType : uint8_t {
    Unknown,
    Opaque,    // alpha is ignored on input and written as 255
    Premul,    // colour components are multiplied by alpha
    Unpremul,  // colour components are independent of alpha
};

// Largest side the layer accepts (the raster back end's limit); larger images are refused.
constexpr int32_t kMaxImageSide = 32767;
// Pixel memory of one image or surface stays below this many bytes.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 31;

int BytesPerPixel(ColorType ct);

class ImageInfo {
public:
    constexpr ImageInfo() = default;
    static ImageInfo Make(int32_t width, int32_t height, ColorType ct, AlphaType at) {
        ImageInfo info;
        info.width_ = width;
        info.height_ = height;
        info.colorType_ = ct;
        info.alphaType_ = at;
        return info;
    }
    // BGRA8888, premultiplied: the layer's native format.
    static ImageInfo MakeN32Premul(int32_t width, int32_t height) {
        return Make(width, height, ColorType::BGRA8888, AlphaType::Premul);
    }
    static ImageInfo MakeA8(int32_t width, int32_t height) {
        return Make(width, height, ColorType::Alpha8, AlphaType::Premul);
    }

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    ISize dimensions() const { return {width_, height_}; }
    IRect bounds() const { return IRect::MakeWH(width_, height_); }
    ColorType colorType() const { return colorType_; }
    AlphaType alphaType() const { return alphaType_; }
    int bytesPerPixel() const { return BytesPerPixel(colorType_); }
    bool isEmpty() const { return width_ <= 0 || height_ <= 0; }
    bool isOpaque() const { return alphaType_ == AlphaType::Opaque; }

    ImageInfo makeWH(int32_t w, int32_t h) const { return Make(w, h, colorType_, alphaType_); }
    ImageInfo makeColorType(ColorType ct) const { return Make(width_, height_, ct, alphaType_); }
    ImageInfo makeAlphaType(AlphaType at) const { return Make(width_, height_, colorType_, at); }

    // width × bytes per pixel, in 64 bits.
    uint64_t minRowBytes64() const;
    size_t minRowBytes() const { return size_t(minRowBytes64()); }
    // True when the info is usable for pixel memory: known types, sides in 1..kMaxImageSide.
    bool isValid() const;
    // True when `rowBytes` can hold a row and is a multiple of the pixel size.
    bool validRowBytes(size_t rowBytes) const;
    // rowBytes × (height − 1) + minRowBytes, in 64 bits; 0 when the info is not valid or the
    // rows do not fit, and 0 as well when the result reaches kMaxImageBytes.
    uint64_t computeByteSize(size_t rowBytes) const;
    uint64_t computeMinByteSize() const { return computeByteSize(minRowBytes()); }

    friend constexpr bool operator==(const ImageInfo& a, const ImageInfo& b) = default;

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    ColorType colorType_ = ColorType::Unknown;
    AlphaType alphaType_ = AlphaType::Unknown;
};

// A view of pixel memory owned elsewhere.
class Pixmap {
public:
    Pixmap() = default;
    Pixmap(const ImageInfo& info, const void* addr, size_t rowBytes)
        : info_(info), addr_(addr), rowBytes_(rowBytes) {}

    const ImageInfo& info() const { return info_; }
    int32_t width() const { return info_.width(); }
    int32_t height() const { return info_.height(); }
    ColorType colorType() const { return info_.colorType(); }
    AlphaType alphaType() const { return info_.alphaType(); }
    size_t rowBytes() const { return rowBytes_; }
    const void* addr() const { return addr_; }
    void* writableAddr() const { return const_cast<void*>(addr_); }
    const uint8_t* addr8(int x, int y) const {
        return static_cast<const uint8_t*>(addr_) + size_t(y) * rowBytes_ +
               size_t(x) * size_t(info_.bytesPerPixel());
    }
    const uint32_t* addr32(int x, int y) const {
        return reinterpret_cast<const uint32_t*>(addr8(x, y));
    }
    // True when the view is valid: non-null, valid info and row bytes.
    bool isValid() const;
    // Sub-view; false when `subset` is not inside the pixmap.
    bool extractSubset(Pixmap* dst, const IRect& subset) const;
    // Reads one pixel as an unpremultiplied colour (for tests and diagnostics).
    Color getColor(int x, int y) const;

private:
    ImageInfo info_;
    const void* addr_ = nullptr;
    size_t rowBytes_ = 0;
};

// Converts pixels between any two formats of the same size. Premultiplying uses
// (c·a + 127) / 255; unpremultiplying uses (c·inv[a] + 2^15) >> 16 with inv[a] =
// round(255·2^16 / a), and a = 0 gives 0. An Opaque destination stores colours premultiplied (as
// if over black) with alpha 255. Alpha8 sources read as black with that alpha. False when either
// side is invalid or the sizes differ.
bool ConvertPixels(const Pixmap& dst, const Pixmap& src);

// Byte helpers of the same rules.
uint8_t PremulByte(unsigned c, unsigned a);
uint8_t UnpremulByte(unsigned c, unsigned a);
// Premultiplied BGRA word of an unpremultiplied colour (components clamped to [0, 1]).
uint32_t PremulBGRA(const Color4f& c);

}  // namespace kxgfx
