#pragma once
// Encoded images: a Codec decodes one picture into caller memory; MakeImageFromEncoded makes a
// lazily decoded Image (decoded once, on first use, by whichever thread draws it first). Both
// refuse unknown formats and images over the decode limits (codec/Decoders.h) before any pixel
// memory is allocated; nothing throws, failures are null or false.

#include <cstddef>
#include <memory>
#include <optional>

#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/ImageInfo.h"
#include "kxgfx/codec/Decoders.h"

namespace kxgfx {

class Stream;

class Codec {
public:
    // Null for unknown formats, malformed headers and images over the limits.
    static std::unique_ptr<Codec> Make(DataPtr data);
    // A stream is read to its end first (bounded by the decode limits' byte budget).
    static std::unique_ptr<Codec> Make(Stream& stream);
    ~Codec();

    // The picture as stored: BGRA8888, Opaque or Unpremul. EXIF orientation is not applied.
    const ImageInfo& info() const { return info_; }
    codec::Format format() const { return header_.format; }
    // EXIF orientation 1..8 (JPEG only).
    int orientation() const { return header_.orientation; }

    // Decodes into dst in dstInfo's colour and alpha type (dimensions must equal info()'s).
    bool getPixels(const ImageInfo& dstInfo, void* dst, size_t rowBytes);

private:
    Codec() = default;
    DataPtr data_;
    codec::Header header_;
    ImageInfo info_;
};

struct DecodeOptions {
    // Turn and flip by the EXIF orientation (sides swap for 5–8).
    bool applyOrientation = true;
    // Report the image as this alpha type instead of the decoder's (Opaque forces A = 255).
    std::optional<AlphaType> alphaType;
};

// Lazily decoded PNG / JPEG / WebP / GIF / BMP. Null for anything else (HEIF included: see
// MakeImageFromHeif) and for images over the limits.
ImagePtr MakeImageFromEncoded(DataPtr data, const DecodeOptions& options = DecodeOptions());

// HEIF or AVIF decoded at once through libheif: the primary image as RGBA, unpremultiplied,
// copied with libheif's stride. Null when libheif does not take the bytes.
ImagePtr MakeImageFromHeif(const DataPtr& data);

}  // namespace kxgfx
