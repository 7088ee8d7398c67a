/*
 * Validates the size and row layout of pixel memory and converts pixels between colour and alpha
 * formats. A Pixmap counts as valid when computeByteSize gives a non-zero size, and extractSubset,
 * getColor and ConvertPixels refuse to go on without that. ConvertPixels then takes one of three
 * paths: plain row copies, conversion in place in the destination row, or a staging row in B, G,
 * R, A order. Unpremultiplying reads a shared table of scaled reciprocals, built on first use and
 * constant afterwards.
 */
#include "kxgfx/ImageInfo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kxgfx {

// The 0 for Unknown matters to callers: validRowBytes tests for it before dividing by the pixel
// size.
int BytesPerPixel(ColorType ct) {
    switch (ct) {
        case ColorType::BGRA8888:
        case ColorType::RGBA8888:
            return 4;
        case ColorType::Alpha8:
            return 1;
        case ColorType::Unknown:
            break;
    }
    return 0;
}

// A negative width must give 0 here, because the cast to unsigned would turn it into a huge
// length.
uint64_t ImageInfo::minRowBytes64() const {
    return width_ > 0 ? uint64_t(width_) * uint64_t(bytesPerPixel()) : 0;
}

bool ImageInfo::isValid() const {
    return width_ > 0 && height_ > 0 && width_ <= kMaxImageSide && height_ <= kMaxImageSide &&
           colorType_ != ColorType::Unknown && alphaType_ != AlphaType::Unknown;
}

bool ImageInfo::validRowBytes(size_t rowBytes) const {
    int bpp = bytesPerPixel();
    // The order of the tests keeps the modulo from dividing by zero. For 10 BGRA pixels, 40 and 44
    // pass, 36 is too short and 42 is not a whole number of pixels.
    return bpp > 0 && uint64_t(rowBytes) >= minRowBytes64() && rowBytes % size_t(bpp) == 0;
}

uint64_t ImageInfo::computeByteSize(size_t rowBytes) const {
    if (!isValid() || !validRowBytes(rowBytes))
        return 0;
    // rowBytes can be anything a caller passes: stay in 64 bits and refuse rather than wrap.
    if (uint64_t(rowBytes) >= kMaxImageBytes)
        return 0;
    // The last row counts without its padding, so 10x3 BGRA pixels at 64 bytes a row need 64 * 2 +
    // 40 = 168 bytes.
    uint64_t size = uint64_t(rowBytes) * uint64_t(height_ - 1) + minRowBytes64();
    return size < kMaxImageBytes ? size : 0;
}

bool Pixmap::isValid() const {
    return addr_ != nullptr && info_.computeByteSize(rowBytes_) != 0;
}

// The sub-view keeps the parent's row bytes, so stepping down a row skips the pixels outside the
// subset. Nothing is copied, and `dst` is left untouched on failure.
bool Pixmap::extractSubset(Pixmap* dst, const IRect& subset) const {
    if (!isValid() || subset.isEmpty() || !info_.bounds().contains(subset))
        return false;
    *dst = Pixmap(info_.makeWH(subset.width(), subset.height()), addr8(subset.left, subset.top),
                  rowBytes_);
    return true;
}

namespace {

// inv[a] is 255 / a in 16.16 fixed point, with a / 2 added to round to nearest: inv[128] is 130560
// and inv[255] is exactly 65536. Entry 0 stays 0, so a pixel with alpha 0 unpremultiplies to black
// without a special case.
struct Tables {
    std::array<uint32_t, 256> inv{};
    Tables() {
        inv[0] = 0;
        for (unsigned a = 1; a < 256; ++a)
            inv[a] = (255u * 65536u + a / 2) / a;
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

// Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. Both arguments must be
// in 0..255 for the result to fit a byte.
uint8_t PremulByte(unsigned c, unsigned a) {
    return uint8_t((c * a + 127) / 255);
}

uint8_t UnpremulByte(unsigned c, unsigned a) {
    if (a == 255)
        return uint8_t(c);
    // The largest product, 255 * inv[1], still fits 32 bits with the rounding term. The clamp
    // below handles colours greater than their alpha: 200 at alpha 100 comes to 510, which a bare
    // cast would wrap to 254.
    uint32_t v = (c * tables().inv[a] + 32768u) >> 16;
    return uint8_t(std::min<uint32_t>(v, 255));
}

static unsigned UnitToByte(float v) {
    // Written as a negation so that NaN also gives 0; converting NaN to an integer is undefined.
    if (!(v > 0))
        return 0;
    if (v >= 1)
        return 255;
    return unsigned(v * 255.0f + 0.5f);
}

// Components become bytes before they are multiplied, so the result follows the same rounding as
// PremulRow. Red at alpha 0.5 gives a = 128 and r = 128, the word 0x80800000.
uint32_t PremulBGRA(const Color4f& c) {
    unsigned a = UnitToByte(c.a);
    unsigned r = PremulByte(UnitToByte(c.r), a);
    unsigned g = PremulByte(UnitToByte(c.g), a);
    unsigned b = PremulByte(UnitToByte(c.b), a);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Converts a 1x1 sub-view through ConvertPixels, so the colour follows the same rules as a whole
// image. The 0 returned on failure can't be told from a transparent black pixel.
Color Pixmap::getColor(int x, int y) const {
    if (!isValid() || x < 0 || y < 0 || x >= width() || y >= height())
        return 0;
    uint8_t px[4];
    Pixmap dst(ImageInfo::Make(1, 1, ColorType::BGRA8888, AlphaType::Unpremul), px, 4);
    Pixmap src;
    if (!extractSubset(&src, IRect::MakeXYWH(x, y, 1, 1)) || !ConvertPixels(dst, src))
        return 0;
    return ColorSetARGB(px[3], px[2], px[1], px[0]);
}

namespace {

// RGBA <-> BGRA: the same swap in both directions.
void SwapRedBlue(uint8_t* out, const uint8_t* src, int w) {
    for (int i = 0; i < w; ++i) {
        // The two rows must not be the same memory, since byte 0 is overwritten before the last
        // assignments read it.
        out[4 * i + 0] = src[4 * i + 2];
        out[4 * i + 1] = src[4 * i + 1];
        out[4 * i + 2] = src[4 * i + 0];
        out[4 * i + 3] = src[4 * i + 3];
    }
}

// Canonical working form of a row: B, G, R, A bytes.
void LoadRow(uint8_t* out, const uint8_t* src, int w, ColorType ct, AlphaType at) {
    switch (ct) {
        case ColorType::BGRA8888:
            std::memcpy(out, src, size_t(w) * 4);
            break;
        case ColorType::RGBA8888:
            SwapRedBlue(out, src, w);
            break;
        case ColorType::Alpha8:
            for (int i = 0; i < w; ++i) {
                out[4 * i + 0] = out[4 * i + 1] = out[4 * i + 2] = 0;
                out[4 * i + 3] = src[i];
            }
            break;
        case ColorType::Unknown:
            break;
    }
    // The alpha byte of an opaque source may hold anything, so it is replaced. Alpha8 is left out
    // because its only byte is the coverage itself.
    if (at == AlphaType::Opaque && ct != ColorType::Alpha8) {
        for (int i = 0; i < w; ++i)
            out[4 * i + 3] = 255;
    }
}

void StoreRow(uint8_t* dst, const uint8_t* in, int w, ColorType ct) {
    switch (ct) {
        case ColorType::BGRA8888:
            std::memcpy(dst, in, size_t(w) * 4);
            break;
        case ColorType::RGBA8888:
            SwapRedBlue(dst, in, w);
            break;
        case ColorType::Alpha8:
            for (int i = 0; i < w; ++i)
                dst[i] = in[4 * i + 3];
            break;
        case ColorType::Unknown:
            break;
    }
}

// Both row loops are branch-free (alpha 255 and 0 come out right through the same arithmetic):
// frames mix opaque and translucent pixels, and a data-dependent branch costs more than it saves.
void PremulRow(uint8_t* p, int w) {
    for (int i = 0; i < w; ++i, p += 4) {
        unsigned a = p[3];
        p[0] = PremulByte(p[0], a);
        p[1] = PremulByte(p[1], a);
        p[2] = PremulByte(p[2], a);
    }
}

void UnpremulRow(uint8_t* p, int w) {
    const uint32_t* inv = tables().inv.data();
    int i = 0;
    // Blocks of four opaque or four empty pixels are already their own unpremultiplied value:
    // frames are mostly one or the other (a pattern, an overlay over nothing), so the per-block
    // test is well predicted where a per-pixel one would not be.
    for (; i + 4 <= w; i += 4, p += 16) {
        uint32_t px[4];
        std::memcpy(px, p, sizeof px);
        // The AND has a top byte of 0xFF only if all four alphas are 255; the OR is 0 only if all
        // sixteen bytes are. Alpha 0 with leftover colour is therefore not skipped, and inv[0]
        // clears it.
        if ((px[0] & px[1] & px[2] & px[3]) >= 0xFF000000u || (px[0] | px[1] | px[2] | px[3]) == 0)
            continue;
        for (int k = 0; k < 16; k += 4) {
            const uint32_t kk = inv[p[k + 3]];
            p[k] = uint8_t(std::min<uint32_t>((p[k] * kk + 32768u) >> 16, 255));
            p[k + 1] = uint8_t(std::min<uint32_t>((p[k + 1] * kk + 32768u) >> 16, 255));
            p[k + 2] = uint8_t(std::min<uint32_t>((p[k + 2] * kk + 32768u) >> 16, 255));
        }
    }
    // Handles the last one to three pixels: with w = 10, pixels 8 and 9.
    for (; i < w; ++i, p += 4) {
        uint32_t k = inv[p[3]];
        p[0] = uint8_t(std::min<uint32_t>((p[0] * k + 32768u) >> 16, 255));
        p[1] = uint8_t(std::min<uint32_t>((p[1] * k + 32768u) >> 16, 255));
        p[2] = uint8_t(std::min<uint32_t>((p[2] * k + 32768u) >> 16, 255));
    }
}

}  // namespace

bool ConvertPixels(const Pixmap& dst, const Pixmap& src) {
    if (!dst.isValid() || !src.isValid())
        return false;
    if (dst.width() != src.width() || dst.height() != src.height())
        return false;
    const int w = src.width(), h = src.height();
    const ColorType sct = src.colorType(), dct = dst.colorType();
    AlphaType sat = src.alphaType(), dat = dst.alphaType();
    if (sct == ColorType::Alpha8)
        sat = AlphaType::Premul;  // black with coverage

    // Same layout and meaning: plain row copies.
    if (sct == dct && ((sat == dat && dat != AlphaType::Opaque) || dct == ColorType::Alpha8)) {
        // Opaque to Opaque is kept off this path because its alpha bytes must still be written as
        // 255. Only pixel bytes are copied, so row padding in the destination keeps its content.
        size_t rowLen = size_t(w) * size_t(src.info().bytesPerPixel());
        for (int y = 0; y < h; ++y)
            std::memcpy((void*)dst.addr8(0, y), src.addr8(0, y), rowLen);
        return true;
    }

    // Same byte order (the engine's per-frame unpremultiply): convert in place in the
    // destination row, with no staging copy.
    if (sct == dct && sct != ColorType::Alpha8) {
        for (int y = 0; y < h; ++y) {
            uint8_t* p = const_cast<uint8_t*>(dst.addr8(0, y));
            std::memcpy(p, src.addr8(0, y), size_t(w) * 4);
            if (sat == AlphaType::Opaque) {
                for (int i = 0; i < w; ++i)
                    p[4 * i + 3] = 255;
            } else if (sat == AlphaType::Unpremul &&
                       (dat == AlphaType::Premul || dat == AlphaType::Opaque)) {
                PremulRow(p, w);
            } else if (sat == AlphaType::Premul && dat == AlphaType::Unpremul) {
                UnpremulRow(p, w);
            }
            // Has to come after PremulRow, which needs the real alpha: an unpremultiplied 200 at
            // alpha 128 is stored as 100 with alpha 255.
            if (dat == AlphaType::Opaque) {
                for (int i = 0; i < w; ++i)
                    p[4 * i + 3] = 255;
            }
        }
        return true;
    }

    // Reached only when the colour types differ. One four-byte-per-pixel row serves the whole
    // image, even when either side is Alpha8.
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = row.data();
        LoadRow(p, src.addr8(0, y), w, sct, sat);
        // Opaque rows are both premultiplied and not: no alpha step either way.
        if (sat == AlphaType::Unpremul && (dat == AlphaType::Premul || dat == AlphaType::Opaque)) {
            PremulRow(p, w);
        } else if (sat == AlphaType::Premul && dat == AlphaType::Unpremul) {
            UnpremulRow(p, w);
        }
        if (dat == AlphaType::Opaque) {
            for (int i = 0; i < w; ++i)
                p[4 * i + 3] = 255;
        }
        StoreRow(const_cast<uint8_t*>(dst.addr8(0, y)), p, w, dct);
    }
    return true;
}

}  // namespace kxgfx
