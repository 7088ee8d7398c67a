/*
 * Turns encoded picture bytes into pixels, either straight into caller memory or later through an
 * image generator. Both routes read the header first, which fixes size, opacity and orientation,
 * and hold on to the encoded data; each getPixels call then decodes afresh into a packed BGRA
 * buffer and converts from there to the requested format. Only the generator route turns the
 * picture by its orientation. HEIF goes its own way: it is decoded immediately and copied into a
 * raster image.
 */
#include "kxgfx/codec/Codec.h"

#include <vector>

#include "kxgfx/codec/Stream.h"

namespace kxgfx {

namespace {

// The bytes a stream may hand over before it is refused: generous against any real file.
constexpr size_t kMaxEncodedBytes = size_t(1) << 30;

ImageInfo StoredInfo(const codec::Header& h) {
    return ImageInfo::Make(h.width, h.height, ColorType::BGRA8888,
                           h.opaque ? AlphaType::Opaque : AlphaType::Unpremul);
}

// Decodes the stored picture into packed BGRA unpremultiplied memory.
bool DecodePacked(const Data& data, const codec::Header& h, std::vector<uint8_t>* out) {
    // Multiplied in 64 bits so the product cannot wrap before the check; 16384 x 16384 comes to
    // 1073741824 bytes.
    const uint64_t bytes = uint64_t(h.width) * uint64_t(h.height) * 4;
    if (bytes > kMaxImageBytes) {
        return false;
    }
    out->assign(size_t(bytes), 0);
    return codec::DecodeBgra(data.bytes(), data.size(), h, out->data(), size_t(h.width) * 4);
}

// info() holds the size as displayed, with sides already swapped for orientations 5 to 8, while
// header_ keeps the size as stored. Decoding uses header_, conversion uses info().
class EncodedGenerator final : public ImageGenerator {
public:
    EncodedGenerator(const ImageInfo& info, DataPtr data, codec::Header header, int orientation)
        : ImageGenerator(info), data_(std::move(data)), header_(header),
          orientation_(orientation) {}

    bool getPixels(const ImageInfo& dstInfo, void* dst, size_t rowBytes) override {
        if (dstInfo.width() != info().width() || dstInfo.height() != info().height()) {
            return false;
        }
        std::vector<uint8_t> stored;
        if (!DecodePacked(*data_, header_, &stored)) {
            return false;
        }
        const ImageInfo storedInfo = StoredInfo(header_);
        std::vector<uint8_t> turned;
        const uint8_t* src = stored.data();
        // Orientation 1 leaves pixels where they are, so the second full-size buffer is skipped.
        if (orientation_ != 1) {
            // A turn only moves pixels, so the byte count holds even when the sides swap: 3 x 2
            // and 2 x 3 both take 24 bytes.
            turned.resize(stored.size());
            codec::ApplyOrientation(stored.data(), header_.width, header_.height, orientation_,
                                    turned.data());
            src = turned.data();
        }
        // The source pixels keep their own alpha type; info() may override how they are seen
        // (an Opaque override forces A = 255 on the way out).
        const ImageInfo srcInfo = ImageInfo::Make(info().width(), info().height(),
                                                  ColorType::BGRA8888,
                                                  storedInfo.alphaType() == AlphaType::Opaque
                                                      ? AlphaType::Opaque
                                                      : info().alphaType());
        return ConvertPixels(Pixmap(dstInfo, dst, rowBytes),
                             Pixmap(srcInfo, src, size_t(info().width()) * 4));
    }

    DataPtr refEncodedData() const override { return data_; }

private:
    DataPtr data_;
    codec::Header header_;
    int orientation_;
};

}  // namespace

Codec::~Codec() = default;

std::unique_ptr<Codec> Codec::Make(DataPtr data) {
    codec::Header h;
    if (!data || !codec::ReadHeader(data->bytes(), data->size(), &h)) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<Codec> c(new Codec);
    c->data_ = std::move(data);
    c->header_ = h;
    c->info_ = StoredInfo(h);
    return c;
}

std::unique_ptr<Codec> Codec::Make(Stream& stream) {
    std::vector<uint8_t> bytes;
    if (!ReadStreamFully(stream, &bytes, kMaxEncodedBytes)) {
        return nullptr;
    }
    return Make(Data::MakeWithCopy(bytes.data(), bytes.size()));
}

bool Codec::getPixels(const ImageInfo& dstInfo, void* dst, size_t rowBytes) {
    if (!dst || dstInfo.width() != info_.width() || dstInfo.height() != info_.height() ||
        dstInfo.computeByteSize(rowBytes) == 0) {
        return false;
    }
    std::vector<uint8_t> stored;
    if (!DecodePacked(*data_, header_, &stored)) {
        return false;
    }
    // info_ describes the stored buffer exactly, so rows are read as packed, width times 4 bytes
    // apart.
    return ConvertPixels(Pixmap(dstInfo, dst, rowBytes),
                         Pixmap(info_, stored.data(), size_t(info_.width()) * 4));
}

ImagePtr MakeImageFromEncoded(DataPtr data, const DecodeOptions& options) {
    codec::Header h;
    if (!data || !codec::ReadHeader(data->bytes(), data->size(), &h)) {
        return nullptr;
    }
    const int orientation = options.applyOrientation ? h.orientation : 1;
    const bool swap = codec::OrientationSwapsSides(orientation);
    AlphaType at = h.opaque ? AlphaType::Opaque : AlphaType::Unpremul;
    // The override changes only the label on the image; the decoder still produces the same bytes.
    if (options.alphaType) {
        at = *options.alphaType;
    }
    // These sides must match what ApplyOrientation writes, because the generator reads the turned
    // buffer with rows of info().width() * 4 bytes.
    const ImageInfo info = ImageInfo::Make(swap ? h.height : h.width, swap ? h.width : h.height,
                                           ColorType::BGRA8888, at);
    return Image::MakeFromGenerator(
        std::make_unique<EncodedGenerator>(info, std::move(data), h, orientation));
}

ImagePtr MakeImageFromHeif(const DataPtr& data) {
    codec::HeifPixels px;
    if (!data || !codec::DecodeHeif(data->bytes(), data->size(), &px)) {
        return nullptr;
    }
    const ImageInfo info =
        ImageInfo::Make(px.width, px.height, ColorType::RGBA8888, AlphaType::Unpremul);
    // px is local, so the image needs its own copy of the pixels.
    return Image::MakeRasterCopy(Pixmap(info, px.bytes.data(), px.stride), px.bytes.size());
}

}  // namespace kxgfx
