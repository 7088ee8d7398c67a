// Decoders at the plain-buffer level: every format made by an encoder in the test, EXIF
// orientation, limits, and hostile or broken inputs.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TestEncoders.h"
#include "kxgfx/codec/Decoders.h"

namespace kxgfx::codec {
namespace {

using test::Bytes;

// Field order matches the byte order DecodeBgra writes, blue first, so at() can fill one straight
// from four consecutive bytes.
struct Bgra {
    uint8_t b, g, r, a;
};

// Result of one Decode call. When the header is refused px stays empty, so check ok before calling
// at(), which does no bounds check of its own.
struct Decoded {
    bool ok = false;
    Header header;
    std::vector<uint8_t> px;
    Bgra at(int x, int y) const {
        // Rows are packed with no padding, so the row length is the header's width. In a picture 5
        // wide, pixel (1, 2) starts at byte (2 * 5 + 1) * 4 = 44.
        const uint8_t* p = &px[(size_t(y) * header.width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// Runs the two steps in the order the decoders need: ReadHeader gives the size, the buffer is made
// from that size, then DecodeBgra fills it. A refusal at either step leaves ok false, so callers
// can't tell from ok alone which one failed.
Decoded Decode(const Bytes& bytes) {
    Decoded d;
    if (!ReadHeader(bytes.data(), bytes.size(), &d.header)) {
        return d;
    }
    // The 0xEE fill makes a pixel the decoder skipped differ from transparent black, which a
    // zeroed buffer would hide. The size is computed in size_t so that a large width times height
    // does not overflow int.
    d.px.assign(size_t(d.header.width) * d.header.height * 4, 0xEE);
    d.ok = DecodeBgra(bytes.data(), bytes.size(), d.header, d.px.data(),
                      size_t(d.header.width) * 4);
    return d;
}

// Passes when the worst of the four channels is off by at most tol. Lossless formats are compared
// with 0, JPEG with a few steps. Returning an AssertionResult lets EXPECT_TRUE print both pixels
// on failure.
testing::AssertionResult Near(Bgra got, Bgra want, int tol) {
    // The uint8_t operands are promoted to int before subtracting, so 0 - 255 gives -255 and not a
    // wrapped byte.
    const int d = std::max({std::abs(got.b - want.b), std::abs(got.g - want.g),
                            std::abs(got.r - want.r), std::abs(got.a - want.a)});
    if (d <= tol) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "got bgra(" << int(got.b) << "," << int(got.g) << "," << int(got.r) << ","
           << int(got.a) << ") want (" << int(want.b) << "," << int(want.g) << ","
           << int(want.r) << "," << int(want.a) << ")";
}

// Values are in b, g, r, a order, which is why red has its 255 in the third place.
constexpr Bgra kRed{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kBlue{255, 0, 0, 255},
    kWhite{255, 255, 255, 255}, kClear{0, 0, 0, 0};

// A 5×3 PNG per colour type and depth, interlaced or not; pixel (x, y) has a value from x and y
// so that row order and interlace placement both show.
struct PngCase {
    const char* name;
    int colorType;
    int depth;
    bool interlace;
};

TEST(PngDecode, EveryColourTypeDepthAndInterlace) {
    const PngCase cases[] = {
        {"gray1", PNG_COLOR_TYPE_GRAY, 1, false},   {"gray8", PNG_COLOR_TYPE_GRAY, 8, true},
        {"gray16", PNG_COLOR_TYPE_GRAY, 16, false}, {"ga8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},     {"rgb16", PNG_COLOR_TYPE_RGB, 16, true},
        {"rgba8", PNG_COLOR_TYPE_RGBA, 8, true},    {"rgba16", PNG_COLOR_TYPE_RGBA, 16, false},
        {"pal4", PNG_COLOR_TYPE_PALETTE, 4, false}, {"pal8", PNG_COLOR_TYPE_PALETTE, 8, true},
    };
    const int w = 5, h = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PngSpec s;
        s.width = w;
        s.height = h;
        s.colorType = c.colorType;
        s.bitDepth = c.depth;
        s.interlace = c.interlace;
        // Expected pixels are collected row by row, in the same loop that packs the stored rows,
        // so pixel (x, y) ends up at want[y * w + x].
        std::vector<Bgra> want;
        for (int y = 0; y < h; ++y) {
            test::Bytes row;
            int bitPos = 0;
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;  // 0..14
                // The largest i is 14, and 14 * 17 = 238 still fits a byte, so all 15 pixels get
                // different values.
                const uint8_t v = uint8_t(i * 17);
                switch (c.colorType) {
                    case PNG_COLOR_TYPE_GRAY:
                        if (c.depth == 1) {
                            const int bit = i & 1;
                            // PNG packs 1-bit samples from the high bit down, and a row starts on
                            // a fresh byte because bitPos is reset per row. Row 0 has bits
                            // 0,1,0,1,0 and becomes the single byte 0x50; its low three bits are
                            // unused.
                            if (bitPos % 8 == 0) row.push_back(0);
                            row.back() |= uint8_t(bit << (7 - bitPos % 8));
                            ++bitPos;
                            want.push_back({uint8_t(bit * 255), uint8_t(bit * 255),
                                            uint8_t(bit * 255), 255});
                        } else {
                            row.push_back(v);
                            // 16-bit PNG samples store the high byte first, so v is the high byte
                            // and 0x55 the low one. The expected result is exactly the high byte:
                            // 0xEE55 must give 238, whereas scaling with rounding would give 237.
                            if (c.depth == 16) row.push_back(0x55);
                            want.push_back({v, v, v, 255});
                        }
                        break;
                    case PNG_COLOR_TYPE_GRAY_ALPHA:
                        row.push_back(v);
                        row.push_back(uint8_t(255 - v));
                        want.push_back({v, v, v, uint8_t(255 - v)});
                        break;
                    case PNG_COLOR_TYPE_RGB:
                    case PNG_COLOR_TYPE_RGBA: {
                        // Each channel follows a different rule, so swapped channels or misplaced
                        // pixels show up. The largest values are 238, 200, 200 and 204, all within
                        // a byte.
                        const uint8_t rgba[4] = {v, uint8_t(x * 50), uint8_t(y * 100),
                                                 uint8_t(200 + x)};
                        const int n = c.colorType == PNG_COLOR_TYPE_RGB ? 3 : 4;
                        for (int k = 0; k < n; ++k) {
                            row.push_back(rgba[k]);
                            if (c.depth == 16) row.push_back(0x10);
                        }
                        // Red and blue change places between the PNG row and the BGRA result, and
                        // RGB gets alpha 255. The colours are expected as stored even where alpha
                        // is 200 to 204, so the output must not be premultiplied.
                        want.push_back({rgba[2], rgba[1], rgba[0], n == 4 ? rgba[3] : uint8_t(255)});
                        break;
                    }
                    case PNG_COLOR_TYPE_PALETTE: {
                        const int idx = i % 16;
                        if (c.depth == 4) {
                            if (bitPos % 8 == 0) row.push_back(0);
                            // The first pixel of each byte goes in the high nibble: the shift is 4
                            // when bitPos is a multiple of 8, otherwise 0. Row 0 holds indices 0
                            // to 4 and becomes 0x01, 0x23, 0x40.
                            row.back() |= uint8_t(idx << (4 - bitPos % 8));
                            bitPos += 4;
                        } else {
                            row.push_back(uint8_t(idx));
                        }
                        // Mirrors the palette formula below with red and blue swapped. Index 3
                        // must keep its colour (b 9, g 6, r 30) although its alpha is 0, because
                        // the comparison allows no difference.
                        want.push_back({uint8_t(idx * 3), uint8_t(idx * 2), uint8_t(idx * 10),
                                        uint8_t(idx == 3 ? 0 : 255)});
                        break;
                    }
                }
            }
            s.rows.push_back(row);
        }
        // The palette has 16 entries so that every 4-bit index is valid; the pixels use 0 to 14.
        // The alpha list is shorter than the palette, and PNG treats entries beyond its end as
        // opaque.
        if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
            for (int i = 0; i < 16; ++i) {
                s.paletteRgb.insert(s.paletteRgb.end(),
                                    {uint8_t(i * 10), uint8_t(i * 2), uint8_t(i * 3)});
            }
            s.trns = {255, 255, 255, 0};  // index 3 transparent, the rest opaque
        }
        const Decoded d = Decode(test::EncodePng(s));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.header.format, Format::Png);
        EXPECT_EQ(d.header.width, w);
        EXPECT_EQ(d.header.height, h);
        // The palette cases count as having alpha because their file carries a transparency list;
        // the grey and RGB cases carry none and must be reported opaque.
        const bool alpha = c.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                           c.colorType == PNG_COLOR_TYPE_RGBA ||
                           c.colorType == PNG_COLOR_TYPE_PALETTE;
        EXPECT_EQ(d.header.opaque, !alpha);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                EXPECT_TRUE(Near(d.at(x, y), want[size_t(y * w + x)], 0)) << x << "," << y;
            }
        }
    }
}

TEST(JpegDecode, ExifOrientationTurnsAndSwapsSides) {
    // Stored 32×16: red | green over blue | white. The corners of the shown picture by EXIF
    // orientation (top-left, top-right).
    struct Case {
        int orientation;
        Bgra topLeft, topRight;
    };
    // Orientation 0 makes the encoder write no EXIF segment, which must read back as 1. The pairs
    // for 1 to 8 all differ, so two corners are enough to tell the orientations apart. For 6, a
    // clockwise quarter turn, the stored bottom-left blue moves to the top left and the stored red
    // to the top right.
    const Case cases[] = {{0, kRed, kGreen},   {1, kRed, kGreen},   {2, kGreen, kRed},
                          {3, kWhite, kBlue},  {4, kBlue, kWhite},  {5, kRed, kBlue},
                          {6, kBlue, kRed},    {7, kWhite, kGreen}, {8, kGreen, kWhite}};
    // Unequal sides reveal a missing swap of width and height. Each quadrant is 16×8, so its edges
    // fall on JPEG's 8×8 block borders and the colours stay nearly flat.
    const int w = 32, h = 16;
    const Bytes rgb = test::Quadrants(w, h, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const Bytes jpeg = test::EncodeJpeg(rgb, w, h, c.orientation);
        const Decoded d = Decode(jpeg);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.header.orientation, c.orientation == 0 ? 1 : c.orientation);
        EXPECT_EQ(ReadJpegOrientation(jpeg.data(), jpeg.size()), d.header.orientation);
        // DecodeBgra leaves the pixels in stored order, so the turn is a separate step.
        // ApplyOrientation takes the stored size, while the result is read with the shown size:
        // 16×32 for orientations 5 to 8. The byte count is the same either way, but the row length
        // is not.
        const bool swap = OrientationSwapsSides(d.header.orientation);
        const int dw = swap ? h : w, dh = swap ? w : h;
        std::vector<uint8_t> shown(size_t(dw) * dh * 4);
        ApplyOrientation(d.px.data(), w, h, d.header.orientation, shown.data());
        auto at = [&](int x, int y) {
            const uint8_t* p = &shown[(size_t(y) * dw + x) * 4];
            return Bgra{p[0], p[1], p[2], p[3]};
        };
        EXPECT_TRUE(Near(at(2, 2), c.topLeft, 8));
        EXPECT_TRUE(Near(at(dw - 3, 2), c.topRight, 8));
        EXPECT_TRUE(Near(at(2, dh - 3), Bgra{}, 255));  // in range
    }
}

TEST(JpegDecode, OrientationFromAFileAndFromBytesWithoutExif) {
    const Bytes rgb = test::Quadrants(16, 8, 3);
    const std::string path = ::testing::TempDir() + "/kxgfx-orientation.jpg";
    for (int o : {0, 6, 8}) {
        const Bytes jpeg = test::EncodeJpeg(rgb, 16, 8, o);
        // Opening with "wb" empties the file first, so each pass replaces the JPEG of the one
        // before under the same path.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        std::fclose(f);
        EXPECT_EQ(ReadFileOrientation(path.c_str()), o == 0 ? 1 : o);
    }
    std::remove(path.c_str());
    // The file has just been removed, so this covers a path that cannot be opened. That and a null
    // path both give 1, the same answer as an image without EXIF.
    EXPECT_EQ(ReadFileOrientation(path.c_str()), 1);
    EXPECT_EQ(ReadFileOrientation(nullptr), 1);
    // An APP1 whose orientation is out of range, or cut short, counts as none.
    const Bytes bad = test::EncodeJpeg(rgb, 16, 8, 9);
    EXPECT_EQ(ReadJpegOrientation(bad.data(), bad.size()), 1);
    const Bytes jpeg = test::EncodeJpeg(rgb, 16, 8, 6);
    // Byte 30 falls right after the "Exif" identifier: 2 bytes of start marker, 18 of JFIF
    // segment, 4 of APP1 marker and length, 6 of identifier. The segment is recognisable, but the
    // TIFF data with the orientation is gone.
    EXPECT_EQ(ReadJpegOrientation(jpeg.data(), 30), 1);
}

TEST(JpegDecode, ProgressiveAndBaselineAgree) {
    // At 24×24 the quadrants meet at 12, in the middle of an 8×8 block, so the blocks there carry
    // real detail and not just a flat colour.
    const int w = 24, h = 24;
    const Bytes rgb = test::Quadrants(w, h, 3);
    const Decoded a = Decode(test::EncodeJpeg(rgb, w, h, 0, false));
    const Decoded b = Decode(test::EncodeJpeg(rgb, w, h, 0, true));
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    EXPECT_TRUE(a.header.opaque);
    for (int i = 0; i < w * h; ++i) {
        // Progressive mode stores the same quantised coefficients in several scans, so the two
        // pictures may differ only by small decoder rounding.
        EXPECT_TRUE(Near(a.at(i % w, i / w), b.at(i % w, i / w), 3)) << i;
    }
}

TEST(WebpGifBmpDecode, SolidQuadrantsAndTransparency) {
    const int w = 6, h = 4;
    Bytes rgba = test::Quadrants(w, h, 4);
    rgba[3] = 0;  // pixel (0,0) fully transparent
    const Decoded webp = Decode(test::EncodeWebpLossless(rgba, w, h));
    ASSERT_TRUE(webp.ok);
    EXPECT_EQ(webp.header.format, Format::Webp);
    // Only alpha is checked here, since the WebP encoder may change the colour under a fully
    // transparent pixel, even in lossless mode.
    EXPECT_EQ(webp.at(0, 0).a, 0);
    EXPECT_TRUE(Near(webp.at(1, 0), kRed, 0));
    EXPECT_TRUE(Near(webp.at(5, 0), kGreen, 0));
    EXPECT_TRUE(Near(webp.at(0, 3), kBlue, 0));
    EXPECT_TRUE(Near(webp.at(5, 3), kWhite, 0));

    // GIF: palette red, green, blue, white, and index 4 transparent; interlaced and not.
    const std::vector<uint8_t> pal = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 9, 9, 9};
    for (bool interlace : {false, true}) {
        SCOPED_TRACE(interlace);
        // Eleven rows give every GIF interlace pass something to do: rows 0, 8, then 4, then 2, 6,
        // 10, then the odd ones. The diagonal index pattern makes neighbouring rows differ, so a
        // row put in the wrong pass shows.
        const int gw = 5, gh = 11;
        Bytes idx(size_t(gw) * gh);
        for (int y = 0; y < gh; ++y) {
            for (int x = 0; x < gw; ++x) {
                idx[size_t(y) * gw + x] = uint8_t((x + y) % 5);
            }
        }
        const Decoded gif = Decode(test::EncodeGif(idx, gw, gh, pal, 4, interlace));
        ASSERT_TRUE(gif.ok);
        // The transparent index must come out as four zero bytes, not as its palette colour 9, 9,
        // 9 with alpha 0.
        const Bgra expect[5] = {kRed, kGreen, kBlue, kWhite, kClear};
        for (int y = 0; y < gh; ++y) {
            for (int x = 0; x < gw; ++x) {
                EXPECT_TRUE(Near(gif.at(x, y), expect[(x + y) % 5], 0)) << x << "," << y;
            }
        }
    }
}

// BMP files built byte by byte: 2×2 at several depths, both row orders.
Bytes Bmp(int w, int h, int bpp, uint32_t compression, const Bytes& palette, const Bytes& pixels,
          const std::vector<uint32_t>& masks = {}) {
    // Lays out the file header (14 bytes), the 40-byte info header, the optional channel masks,
    // the palette and then the pixels. The pixel offset follows from that: 54 for plain 24-bit, 54
    // + 12 = 66 with three masks, 54 + 16 = 70 with four palette entries. Pixels are written as
    // given, so the caller pads each row to a multiple of 4 bytes.
    const uint32_t dib = 40;
    const uint32_t maskBytes = uint32_t(masks.size() * 4);
    const uint32_t offset = 14 + dib + maskBytes + uint32_t(palette.size());
    Bytes b = {'B', 'M'};
    // BMP fields are little-endian, unlike PNG's. The mask 0x00FF0000 is written as 0, 0, 0xFF, 0.
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    auto le16 = [&](uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    le32(offset + uint32_t(pixels.size()));
    le32(0);
    le32(offset);
    le32(dib);
    le32(uint32_t(w));
    // A negative height marks a top-down image. The cast keeps its two's complement bits, so -2 is
    // stored as 0xFFFFFFFE.
    le32(uint32_t(h));
    le16(1);
    le16(uint16_t(bpp));
    le32(compression);
    le32(uint32_t(pixels.size()));
    le32(2835);
    le32(2835);
    // Palette entries take 4 bytes each, so this is the number of colours: 2 for the 1-bit case.
    le32(uint32_t(palette.size() / 4));
    le32(0);
    for (uint32_t m : masks) le32(m);
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(BmpDecode, DepthsMasksAndRowOrder) {
    struct Case {
        const char* name;
        Bytes file;
        Bgra tl, tr, bl, br;
    };
    // Palette (BGRX): 0 red, 1 green, 2 blue, 3 white.
    const Bytes pal = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
    // In the 1-bit file the first stored row is 0x40, bits 0 and 1, giving red, green at the
    // bottom; the second, 0x80, gives green, red at the top. Two 24-bit pixels take 6 bytes, so
    // two zeros pad each row to 8.
    const Case cases[] = {
        // bottom-up: the first stored row is the bottom one
        {"1bit", Bmp(2, 2, 1, 0, Bytes(pal.begin(), pal.begin() + 8), {0x40, 0, 0, 0, 0x80, 0, 0, 0}),
         kGreen, kRed, kRed, kGreen},
        {"4bit", Bmp(2, 2, 4, 0, pal, {0x23, 0, 0, 0, 0x01, 0, 0, 0}), kRed, kGreen, kBlue, kWhite},
        {"8bit top-down", Bmp(2, -2, 8, 0, pal, {0, 1, 0, 0, 2, 3, 0, 0}), kRed, kGreen, kBlue,
         kWhite},
        {"24bit", Bmp(2, 2, 24, 0, {}, {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0}),
         kRed, kGreen, kBlue, kWhite},
        {"32bit bitfields alpha",
         Bmp(2, 2, 32, 3, {}, {255, 0, 0, 0x80, 255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 0},
             {0x00FF0000, 0x0000FF00, 0x000000FF}),
         kRed, kGreen, kBlue, kWhite},
        {"16bit 565", Bmp(2, 2, 16, 3, {}, {0x1F, 0, 0xFF, 0xFF, 0, 0xF8, 0xE0, 0x07},
                           {0xF800, 0x07E0, 0x001F}),
         kRed, kGreen, kBlue, kWhite},
    };
    // The comparisons are exact, so a full 5-bit or 6-bit channel must widen to 255. In the 32-bit
    // file there is no alpha mask and the fourth bytes vary from 0 to 255, yet every pixel must
    // come out opaque.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = Decode(c.file);
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(Near(d.at(0, 0), c.tl, 0));
        EXPECT_TRUE(Near(d.at(1, 0), c.tr, 0));
        EXPECT_TRUE(Near(d.at(0, 1), c.bl, 0));
        EXPECT_TRUE(Near(d.at(1, 1), c.br, 0));
    }
}

// A PNG whose IHDR claims the given size (valid CRC, no pixel data).
Bytes PngHeaderOnly(uint32_t w, uint32_t h) {
    // The PNG signature, then the IHDR chunk's length of 13 and its type. PNG integers are
    // big-endian, hence the loops below that write the highest byte first.
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h}) {
        for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    }
    // Bit depth 8 and colour type 6 (RGBA), then default compression, default filter and no
    // interlacing.
    b.insert(b.end(), {8, 6, 0, 0, 0});
    // A PNG chunk's CRC covers the type and data but not the length: 4 + 13 = 17 bytes, starting
    // after the 8-byte signature and 4-byte length.
    const uLong crc = crc32(0, b.data() + 12, 17);
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(crc >> (8 * i)));
    return b;
}

TEST(DecodeLimitsTest, OversizedImagesAreRefusedBeforeDecoding) {
    // The limits are shared by the whole process, so they are put back at the end. Between
    // changing and restoring them only EXPECT checks are used, because a failing ASSERT would
    // return early and leave the lowered limits for later tests.
    const DecodeLimits saved = GetDecodeLimits();
    // Headers that claim far more than the defaults allow.
    Bytes gifHuge = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                     ',', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x4C, 0x01, 0, ';'};
    const struct {
        const char* name;
        Bytes file;
    } huge[] = {
        {"png 40000²", PngHeaderOnly(40000, 40000)},
        {"png 20000²", PngHeaderOnly(20000, 20000)},  // sides fine, pixel count too large
        {"bmp 60000²", Bmp(60000, 60000, 24, 0, {}, {})},
        {"gif 65535²", gifHuge},
    };
    for (const auto& c : huge) {
        SCOPED_TRACE(c.name);
        Header h;
        EXPECT_FALSE(ReadHeader(c.file.data(), c.file.size(), &h));
    }
    // Lowered limits refuse what the defaults take, for every format.
    const int w = 16, h = 16;
    const Bytes rgba = test::Quadrants(w, h, 4);
    test::PngSpec s;
    s.width = w;
    s.height = h;
    for (int y = 0; y < h; ++y) s.rows.emplace_back(rgba.begin() + y * w * 4, rgba.begin() + (y + 1) * w * 4);
    // The BMP rows are 16 * 3 = 48 bytes, already a multiple of 4, so no padding is needed.
    const Bytes files[] = {test::EncodePng(s), test::EncodeJpeg(test::Quadrants(w, h, 3), w, h, 0),
                           test::EncodeWebpLossless(rgba, w, h),
                           test::EncodeGif(Bytes(size_t(w) * h, 0), w, h, {1, 2, 3}, -1, false),
                           Bmp(w, h, 24, 0, {}, Bytes(size_t(w) * h * 3, 7))};
    // The picture is 16×16, or 256 pixels. The first pair allows 255 pixels and fails on the count
    // alone; the second leaves plenty of pixels but allows sides of 15, so it fails on the side
    // alone.
    for (const DecodeLimits& l : {DecodeLimits{255, 32767}, DecodeLimits{1u << 20, 15}}) {
        SetDecodeLimits(l);
        for (const Bytes& f : files) {
            Header hd;
            EXPECT_FALSE(ReadHeader(f.data(), f.size(), &hd)) << int(Sniff(f.data(), f.size()));
        }
    }
    SetDecodeLimits(saved);
    // The same files must decode once the limits are back, which shows the refusals came from the
    // limits and not from badly built files.
    for (const Bytes& f : files) {
        EXPECT_TRUE(Decode(f).ok) << int(Sniff(f.data(), f.size()));
    }
}

// A header inside the limits is not enough: the pixel data must be able to fill it. A few dozen
// bytes declaring 16384² used to commit two gigabyte buffers before the first read failed.
TEST(DecodeLimitsTest, DeclaredSizeTheDataCannotFillIsRefusedFromTheHeader) {
    Bytes tiny = PngHeaderOnly(16384, 16384);
    const uint8_t idat[] = {0, 0, 0, 0x40, 'I', 'D', 'A', 'T', 0x78, 0x9c, 0xed, 0xc1, 0x01, 0x0d,
                            0, 0, 0, 0xc2, 0xa0, 0xf7, 0x4f, 0x6d, 0x0e, 0x37, 0xa0, 0, 0, 0};
    tiny.insert(tiny.end(), std::begin(idat), std::end(idat));  // cut well before its end
    // The file is 33 header bytes plus 28 of chunk data, 61 in all, while 16384 × 16384 RGBA needs
    // 1073741824 bytes. Deflate can expand by roughly 1000 to 1, so this data could never fill the
    // picture.
    ASSERT_LT(tiny.size(), 80u);
    // Makes sure the size limits would accept this picture, so that the refusal below must come
    // from comparing the declared size with the data.
    ASSERT_TRUE(WithinLimits(16384, 16384));
    Header h;
    EXPECT_FALSE(ReadHeader(tiny.data(), tiny.size(), &h));

    // The bound follows deflate's best ratio, so a real picture that compresses extremely well
    // (one colour, 1000:1) still reads and decodes.
    const int w = 1024, side = 1024;
    test::PngSpec s;
    s.width = w;
    s.height = side;
    s.rows.assign(size_t(side), Bytes(size_t(w) * 4, 0));
    const Bytes flat = test::EncodePng(s);
    // Checks the premise first: the raw pixels take 4194304 bytes, so the file must be under 8388
    // bytes, better than 500 to 1.
    ASSERT_LT(flat.size(), size_t(w) * side * 4 / 500);
    const Decoded d = Decode(flat);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(Near(d.at(w - 1, side - 1), kClear, 0));
}

// Indices that do not compress to nothing, so half a GIF misses pixel data.
Bytes Pattern(int w, int h) {
    Bytes idx(size_t(w) * h);
    for (size_t i = 0; i < idx.size(); ++i) {
        // Values stay in 0 to 3, matching the four-colour palette used with it. The i / 5 term
        // shifts the sequence every five pixels: it starts 0, 3, 2, 1, 0 and then 0, 3.
        idx[i] = uint8_t((i * 7 + i / 5) % 4);
    }
    return idx;
}

TEST(DecodeHostile, TruncatedAndCorruptInputsFailCleanly) {
    const int w = 20, h = 12;
    const Bytes rgba = test::Quadrants(w, h, 4);
    test::PngSpec s;
    s.width = w;
    s.height = h;
    for (int y = 0; y < h; ++y) s.rows.emplace_back(rgba.begin() + y * w * 4, rgba.begin() + (y + 1) * w * 4);
    const struct {
        const char* name;
        Bytes file;
        bool truncatedMayDecode;  // libjpeg fills a cut-off picture with grey
    } files[] = {
        {"png", test::EncodePng(s), false},
        {"jpeg", test::EncodeJpeg(test::Quadrants(w, h, 3), w, h, 6), true},
        {"webp", test::EncodeWebpLossless(rgba, w, h), false},
        {"gif", test::EncodeGif(Pattern(w, h), w, h, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, -1, false),
         false},
        {"bmp", Bmp(w, h, 24, 0, {}, Bytes(size_t(w) * 3 * h, 7)), false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(Decode(f.file).ok);
        for (size_t cut : {size_t(0), size_t(1), size_t(7), size_t(30), f.file.size() / 2}) {
            // Copying the prefix into its own vector means a read past the cut leaves the
            // allocation, instead of quietly reaching the rest of the full file.
            Bytes part(f.file.begin(), f.file.begin() + cut);
            const Decoded d = Decode(part);
            // For JPEG only the cut at half the file is exempt; shorter prefixes must fail like
            // those of the other formats.
            if (!f.truncatedMayDecode || cut < f.file.size() / 2) {
                EXPECT_FALSE(d.ok) << "cut at " << cut;
            }
        }
        // Flipped bytes anywhere: whatever comes back, nothing is read or written out of
        // bounds (the sanitizers watch), and a decoded size stays within the header's.
        for (size_t i = 0; i < f.file.size(); i += 3) {
            Bytes bad = f.file;
            bad[i] ^= 0x5A;
            (void)Decode(bad);
        }
    }
    EXPECT_EQ(Sniff(nullptr, 0), Format::Unknown);
    Header hd;
    const uint8_t junk[] = "not an image at all";
    EXPECT_FALSE(ReadHeader(junk, sizeof junk, &hd));
}

TEST(HeifDecode, EncodedFixtureRoundTripsAndJunkIsRefused) {
    const int w = 64, h = 32;
    const Bytes rgba = test::Quadrants(w, h, 4);
    const Bytes heic = test::EncodeHeic(rgba, w, h, true);
    // An empty result means the library could not encode, so the test is skipped and not failed on
    // builds without that encoder.
    if (heic.empty()) {
        GTEST_SKIP() << "no AV1 encoder";
    }
    HeifPixels px;
    ASSERT_TRUE(DecodeHeif(heic.data(), heic.size(), &px));
    EXPECT_EQ(px.width, w);
    EXPECT_EQ(px.height, h);
    EXPECT_GE(px.stride, size_t(w) * 4);
    EXPECT_EQ(px.bytes.size(), px.stride * size_t(h));
    // HeifPixels carries its own stride, which may be larger than width * 4, so pixels are found
    // through it. This one is (4, 4), well inside the red quadrant and away from edges blurred by
    // lossy coding.
    const uint8_t* tl = &px.bytes[4 * px.stride + 4 * 4];
    EXPECT_NEAR(tl[0], 255, 24);  // red, in RGBA order
    EXPECT_NEAR(tl[1], 0, 24);
    const uint8_t* br = &px.bytes[(h - 5) * px.stride + (w - 5) * 4];
    EXPECT_NEAR(br[2], 255, 24);
    EXPECT_EQ(br[3], 255);

    HeifPixels none;
    EXPECT_FALSE(DecodeHeif(heic.data(), heic.size() / 2, &none));
    const Bytes png = PngHeaderOnly(4, 4);
    EXPECT_FALSE(DecodeHeif(png.data(), png.size(), &none));
    const DecodeLimits saved = GetDecodeLimits();
    // The picture has 64 * 32 = 2048 pixels, over the lowered limit of 1000, so the same bytes
    // that decoded above must now be refused.
    SetDecodeLimits({1000, 32767});
    EXPECT_FALSE(DecodeHeif(heic.data(), heic.size(), &none));
    SetDecodeLimits(saved);
}

}  // namespace
}  // namespace kxgfx::codec
