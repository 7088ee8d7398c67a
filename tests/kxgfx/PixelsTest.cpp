// Pixel formats: byte rules, every conversion, size limits, data blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/ImageInfo.h"

namespace kxgfx {
namespace {

TEST(PixelBytes, PremultiplyAndUnpremultiplyFollowTheRoundingRules) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned c = 0; c < 256; ++c) {
            // Adding 127 before the division rounds to the nearest value: c = 3, a = 128 gives
            // (384 + 127) / 255 = 2, where plain truncation would give 1.
            ASSERT_EQ(PremulByte(c, a), (c * a + 127) / 255) << c << "," << a;
            unsigned expected = 0;
            if (a == 255) {
                expected = c;
            } else if (a > 0) {
                // The expected value uses a 16.16 fixed-point reciprocal, with 32768 as the
                // rounding half. The largest product, c = 255 at a = 1, is 255 × 16711680 and
                // still fits in 32 bits with the half added. The cap at 255 matters for c > a: c =
                // 2 at a = 1 would otherwise give 510. Alpha 0 stays out of this branch because it
                // has no reciprocal, and its result is 0.
                unsigned inv = unsigned(std::lround(255.0 * 65536.0 / a));
                expected = std::min(255u, (c * inv + 32768u) >> 16);
            }
            ASSERT_EQ(UnpremulByte(c, a), expected) << c << "," << a;
        }
    }
}

TEST(PixelBytes, PremultipliedValuesSurviveARoundTripWithinOne) {
    // Every valid premultiplied value (c <= a) comes back through unpremultiply + premultiply.
    for (unsigned a = 1; a < 256; ++a) {
        // Values above a are left out because unpremultiplying caps them at 255, which loses them:
        // c = 200 at a = 100 would come back as 100.
        for (unsigned c = 0; c <= a; ++c) {
            int back = PremulByte(UnpremulByte(c, a), a);
            ASSERT_LE(std::abs(back - int(c)), 1) << c << "," << a;
        }
    }
    // And opaque colours are copied unchanged both ways.
    for (unsigned c = 0; c < 256; ++c) {
        EXPECT_EQ(PremulByte(c, 255), c);
        EXPECT_EQ(UnpremulByte(c, 255), c);
    }
}

struct FormatCase {
    ColorType ct;
    AlphaType at;
};

// One unpremultiplied reference colour per pixel, written in a format by hand.
std::vector<uint8_t> Encode(const std::vector<uint32_t>& argb, FormatCase f) {
    std::vector<uint8_t> out;
    for (uint32_t c : argb) {
        unsigned a = ColorGetA(c), r = ColorGetR(c), g = ColorGetG(c), b = ColorGetB(c);
        // Only Premul scales the colour. Opaque keeps the channels as given and just forces alpha
        // to 255, so a caller that wants the colour laid over black has to premultiply it
        // beforehand.
        if (f.at == AlphaType::Premul) {
            r = PremulByte(r, a), g = PremulByte(g, a), b = PremulByte(b, a);
        }
        if (f.at == AlphaType::Opaque)
            a = 255;
        if (f.ct == ColorType::Alpha8) {
            out.push_back(uint8_t(a));
        } else if (f.ct == ColorType::BGRA8888) {
            out.insert(out.end(), {uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(a)});
        } else {
            out.insert(out.end(), {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)});
        }
    }
    return out;
}

TEST(ConvertPixels, EveryFormatPairMatchesTheHandEncodedResult) {
    // The alphas include both ends, 0 and 255, and the very low value 1. The zero-alpha entry is
    // white, so a conversion that premultiplies must visibly turn its colour into 0.
    const std::vector<uint32_t> colors = {0xFF102030, 0x80FF8040, 0x00FFFFFF,
                                          0x01FF0000, 0xC0123456, 0xFFFFFFFF};
    const FormatCase formats[] = {
        {ColorType::BGRA8888, AlphaType::Premul},   {ColorType::BGRA8888, AlphaType::Unpremul},
        {ColorType::BGRA8888, AlphaType::Opaque},   {ColorType::RGBA8888, AlphaType::Premul},
        {ColorType::RGBA8888, AlphaType::Unpremul}, {ColorType::RGBA8888, AlphaType::Opaque},
        {ColorType::Alpha8, AlphaType::Premul},
    };
    const int w = int(colors.size());
    for (FormatCase from : formats) {
        for (FormatCase to : formats) {
            std::vector<uint8_t> src = Encode(colors, from);
            // Four bytes per pixel are enough for the widest format here, and the 0xEE fill makes
            // a byte that the conversion failed to write show up as a mismatch in most cases.
            std::vector<uint8_t> dst(size_t(w) * 4, 0xEE);
            ImageInfo si = ImageInfo::Make(w, 1, from.ct, from.at);
            ImageInfo di = ImageInfo::Make(w, 1, to.ct, to.at);
            ASSERT_TRUE(ConvertPixels(Pixmap(di, dst.data(), di.minRowBytes()),
                                      Pixmap(si, src.data(), si.minRowBytes())));
            for (int i = 0; i < w; ++i) {
                // What the source holds, as an unpremultiplied colour.
                uint32_t c = colors[size_t(i)];
                unsigned a = ColorGetA(c);
                // Encode wrote 255 for an opaque source, so the colour's original alpha no longer
                // exists in the source bytes.
                if (from.at == AlphaType::Opaque)
                    a = 255;
                unsigned rgb[3] = {ColorGetR(c), ColorGetG(c), ColorGetB(c)};
                // An Alpha8 source carries no colour, so black is expected in the other formats.
                if (from.ct == ColorType::Alpha8)
                    rgb[0] = rgb[1] = rgb[2] = 0;
                // An opaque destination holds the colour premultiplied (over black).
                std::vector<uint32_t> want = {ColorSetARGB(a, rgb[0], rgb[1], rgb[2])};
                FormatCase enc = to;
                if (to.at == AlphaType::Opaque) {
                    // For a source that kept its alpha, 0x80FF8040 becomes 0xFF804020 here. For an
                    // opaque source a is already 255 and the channels pass through unchanged.
                    want[0] = ColorSetARGB(255, PremulByte(rgb[0], a), PremulByte(rgb[1], a),
                                           PremulByte(rgb[2], a));
                    // The premultiplying is done by now, so Encode must write these channels as
                    // they stand.
                    enc.at = AlphaType::Unpremul;
                }
                std::vector<uint8_t> expect = Encode(want, enc);
                int bpp = BytesPerPixel(to.ct);
                for (int k = 0; k < bpp; ++k) {
                    int got = dst[size_t(i * bpp + k)], exp = expect[size_t(k)];
                    // Premultiplied → unpremultiplied loses precision at low alpha.
                    int tol = (from.at == AlphaType::Premul && to.at == AlphaType::Unpremul &&
                               from.ct != ColorType::Alpha8)
                                  ? 255 / std::max(1u, a) + 1
                                  : 0;
                    // One premultiplied step spans about 255 / a unpremultiplied steps, hence the
                    // tolerance: 2 at alpha 128, but 256 at alpha 1. The other pairs must match
                    // exactly, as must Alpha8 sources, whose colour is plain black.
                    EXPECT_LE(std::abs(got - exp), tol)
                        << "from " << int(from.ct) << "/" << int(from.at) << " to " << int(to.ct)
                        << "/" << int(to.at) << " pixel " << i << " byte " << k;
                }
            }
        }
    }
}

TEST(ImageInfoLimits, RefusesSizesThatCannotBeAddressed) {
    struct Case {
        int w, h;
        size_t rowBytes;
        bool ok;
    };
    // With 4 bytes per pixel, 32767 × 4 × 16384 is 2147418112, which is 65536 short of 2^31. One
    // more row adds 131068 bytes and crosses it.
    const Case cases[] = {
        {100, 100, 400, true},
        {100, 100, 399, false},            // row shorter than the pixels
        {100, 100, 402, false},            // not a whole number of pixels
        {0, 10, 0, false},                 // empty
        {32767, 1, 32767 * 4, true},       // largest side
        {32768, 1, 32768 * 4, false},      // beyond the back end's limit
        {1, 2, size_t(1) << 31, false},    // row at 2^31 bytes
        {32767, 16384, 32767 * 4, true},   // just below 2^31 bytes in total
        {32767, 16385, 32767 * 4, false},  // beyond
    };
    for (const Case& c : cases) {
        ImageInfo info = ImageInfo::MakeN32Premul(c.w, c.h);
        // computeByteSize reports a refused layout as 0, so a non-zero size is the sign of
        // success.
        EXPECT_EQ(info.computeByteSize(c.rowBytes) != 0, c.ok) << c.w << "x" << c.h;
    }
}

TEST(ImageFromPixels, ShortBuffersAndInvalidRowsAreRefused) {
    std::vector<uint8_t> px(4 * 4 * 4, 0x80);
    ImageInfo info = ImageInfo::Make(4, 4, ColorType::RGBA8888, AlphaType::Unpremul);
    Pixmap pm(info, px.data(), 16);
    EXPECT_TRUE(Image::MakeRasterCopy(pm, px.size()));
    // Four rows of 16 bytes need exactly 64, so 63 is one too few.
    EXPECT_FALSE(Image::MakeRasterCopy(pm, px.size() - 1));
    // Rows of a stride beyond the given bytes.
    EXPECT_FALSE(Image::MakeRasterCopy(Pixmap(info, px.data(), 20), px.size()));
    // Data-backed images check the same.
    auto data = Data::MakeWithCopy(px.data(), px.size() - 4);
    // The block holds 60 bytes, four less than the 64 that this layout needs.
    EXPECT_FALSE(Image::MakeRasterData(info, data, 16));
    EXPECT_FALSE(Image::MakeRasterCopy(Pixmap(info, nullptr, 16)));
}

TEST(ImageFromPixels, WrapRunsReleaseOnceWhenTheLastUserGoes) {
    std::vector<uint8_t> px(2 * 2 * 4, 0xFF);
    int released = 0;
    {
        auto img = Image::MakeRasterWrap(
            Pixmap(ImageInfo::Make(2, 2, ColorType::BGRA8888, AlphaType::Unpremul), px.data(), 8),
            [&released] { ++released; });
        ASSERT_TRUE(img);
        auto shader = img->makeShader(TileMode::Clamp, TileMode::Clamp, SamplingOptions());
        // This drops the test's own reference. The wrapped pixels must stay usable until the
        // shader goes too, at the end of the block.
        img.reset();
        EXPECT_EQ(released, 0);  // the shader still holds the image
    }
    EXPECT_EQ(released, 1);
    // A refused wrap releases at once.
    int refused = 0;
    // A width of 0 makes the wrap fail. The callback still runs, so a caller hands over the pixels
    // in either case and must not release them again after a null result.
    EXPECT_FALSE(Image::MakeRasterWrap(Pixmap(ImageInfo::MakeN32Premul(0, 2), px.data(), 8),
                                       [&refused] { ++refused; }));
    EXPECT_EQ(refused, 1);
}

TEST(ImageFromPixels, ReadPixelsConvertsAndClipsToTheImage) {
    // RGBA unpremultiplied in, BGRA premultiplied out, read from an offset that overhangs.
    std::vector<uint8_t> px = {255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 64, 10, 20, 30, 0};
    auto img = Image::MakeRasterCopy(
        Pixmap(ImageInfo::Make(2, 2, ColorType::RGBA8888, AlphaType::Unpremul), px.data(), 8));
    ASSERT_TRUE(img);
    std::vector<uint32_t> out(4, 0xDEADBEEF);
    // Reading from (1, 1) overlaps the image in one pixel only. A partial overlap counts as
    // success, and only the covered part of the destination is written.
    ASSERT_TRUE(img->readPixels(ImageInfo::MakeN32Premul(2, 2), out.data(), 8, 1, 1));
    EXPECT_EQ(out[0], 0u);           // (1, 1): alpha 0
    EXPECT_EQ(out[1], 0xDEADBEEFu);  // outside the image: left alone
    EXPECT_EQ(out[2], 0xDEADBEEFu);
    ASSERT_TRUE(img->readPixels(ImageInfo::MakeN32Premul(2, 2), out.data(), 8, 0, 0));
    // Red 255 at alpha 128 premultiplies to 128, giving 0x80 in both the alpha and the red byte.
    EXPECT_EQ(out[0], 0x80800000u);
    EXPECT_EQ(out[1], 0xFF00FF00u);
    EXPECT_EQ(out[2], 0x40000040u);
    // With no overlap at all the read fails instead of succeeding with nothing written.
    EXPECT_FALSE(img->readPixels(ImageInfo::MakeN32Premul(2, 2), out.data(), 8, 5, 5));
    // A subset shares the pixels and reads from its own origin.
    auto sub = img->makeSubset(IRect::MakeXYWH(1, 0, 5, 1));
    ASSERT_TRUE(sub);
    // The requested width of 5 starts at x = 1 in an image 2 wide, so it is cut down to 1.
    EXPECT_EQ(sub->width(), 1);
    uint32_t one = 0;
    ASSERT_TRUE(sub->readPixels(ImageInfo::MakeN32Premul(1, 1), &one, 4, 0, 0));
    // The subset's (0, 0) is the parent's (1, 0), the opaque green pixel.
    EXPECT_EQ(one, 0xFF00FF00u);
}

// A generator that counts its calls and can be told to fail, so that a test can see when a lazy
// image really asks for pixels. Each pixel's value encodes its position.
class CountingGenerator : public ImageGenerator {
public:
    CountingGenerator(int* calls, bool fail)
        : ImageGenerator(ImageInfo::Make(3, 2, ColorType::RGBA8888, AlphaType::Unpremul)),
          calls_(calls),
          fail_(fail) {}
    bool getPixels(const ImageInfo& info, void* dst, size_t rowBytes) override {
        // Counted before the failure check, so that failed attempts show up as well.
        ++*calls_;
        if (fail_)
            return false;
        for (int y = 0; y < info.height(); ++y) {
            // Rows are stepped by rowBytes, since the destination's stride may be larger than the
            // pixels of a row.
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(dst) + y * rowBytes);
            for (int x = 0; x < info.width(); ++x)
                row[x] = 0xFF000000u | uint32_t(x * 100 + y);
        }
        return true;
    }

private:
    // Borrowed from the test, because the generator itself is handed over to the image. The
    // counter has to outlive every call to getPixels.
    int* calls_;
    bool fail_;
};

TEST(LazyImage, GeneratesOnceOnFirstUseAndReportsFailure) {
    int calls = 0;
    auto img = Image::MakeFromGenerator(std::make_unique<CountingGenerator>(&calls, false));
    ASSERT_TRUE(img);
    EXPECT_TRUE(img->isLazyGenerated());
    EXPECT_EQ(img->width(), 3);
    EXPECT_EQ(img->alphaType(), AlphaType::Unpremul);
    // The size and alpha type come from the info given to the base constructor, so asking for them
    // must not trigger generation.
    EXPECT_EQ(calls, 0);
    uint32_t px = 0;
    ASSERT_TRUE(img->readPixels(ImageInfo::MakeN32Premul(1, 1), &px, 4, 2, 1));
    // Pixel (2, 1) holds 2 × 100 + 1 = 201, which is 0xC9, under full alpha.
    EXPECT_EQ(px, 0xFF0000C9u);
    ASSERT_TRUE(img->readPixels(ImageInfo::MakeN32Premul(1, 1), &px, 4, 0, 0));
    // The second read asks for another pixel and is still served from the first result.
    EXPECT_EQ(calls, 1);

    int failCalls = 0;
    auto bad = Image::MakeFromGenerator(std::make_unique<CountingGenerator>(&failCalls, true));
    // Creation succeeds because the failure only comes to light at the first read.
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->readPixels(ImageInfo::MakeN32Premul(1, 1), &px, 4, 0, 0));
    EXPECT_FALSE(bad->readPixels(ImageInfo::MakeN32Premul(1, 1), &px, 4, 0, 0));
    // A failure is remembered like a success: the second read fails without calling the generator
    // again.
    EXPECT_EQ(failCalls, 1);
    EXPECT_FALSE(Image::MakeFromGenerator(nullptr));
}

TEST(DataBlocks, CopyWrapSubsetAndFile) {
    const char text[] = "hello world";
    // The length of 11 leaves out the terminating zero.
    auto copy = Data::MakeWithCopy(text, 11);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->data(), static_cast<const void*>(text));
    // The two blocks sit at different addresses, so equals has to compare contents.
    EXPECT_TRUE(copy->equals(*Data::MakeWithoutCopy(text, 11)));
    auto sub = Data::MakeSubset(copy, 6, 5);
    ASSERT_TRUE(sub);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sub->bytes()), sub->size()), "world");
    // 6 + 6 = 12 goes one byte past the end of the 11.
    EXPECT_FALSE(Data::MakeSubset(copy, 6, 6));
    // size_t(-1) + 2 wraps round to 1, so a check that simply adds offset and length would let
    // this through.
    EXPECT_FALSE(Data::MakeSubset(copy, size_t(-1), 2));
    EXPECT_TRUE(Data::MakeEmpty()->isEmpty());
    EXPECT_FALSE(Data::MakeFromFileName("/nonexistent/file/for/kxgfx"));
    std::string path = ::testing::TempDir() + "kxgfx_data_test.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(text, 1, 11, f);
    // Closing flushes the buffered bytes, which must be on disk before the file is loaded.
    std::fclose(f);
    auto file = Data::MakeFromFileName(path);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->equals(*copy));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kxgfx
