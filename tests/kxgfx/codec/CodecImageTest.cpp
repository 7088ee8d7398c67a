// Codec and lazy images over the decoders: formats, EXIF orientation on images, alpha types,
// caller pixel formats, HEIF images and streams.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "TestEncoders.h"
#include "kxgfx/codec/Codec.h"
#include "kxgfx/codec/Stream.h"

namespace kxgfx {
namespace {

using test::Bytes;

// Copies the bytes, so a caller may pass the temporary an encoder returns.
DataPtr AsData(const Bytes& b) { return Data::MakeWithCopy(b.data(), b.size()); }

// The unpremultiplied RGBA of one pixel of an image.
std::array<int, 4> Rgba(const ImagePtr& img, int x, int y) {
    uint8_t px[4] = {};
    const ImageInfo one = ImageInfo::Make(1, 1, ColorType::RGBA8888, AlphaType::Unpremul);
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value. If
    // the read fails, the test is marked failed and goes on with what px holds.
    EXPECT_TRUE(img->readPixels(one, px, 4, x, y));
    return {px[0], px[1], px[2], px[3]};
}

// The limit is inclusive and applies to each channel by itself, alpha too.
bool Close(std::array<int, 4> a, std::array<int, 4> b, int tol) {
    for (int i = 0; i < 4; ++i) {
        if (std::abs(a[i] - b[i]) > tol) return false;
    }
    return true;
}

TEST(EncodedImageTest, LazyImagesApplyOrientationUnlessAskedNot) {
    const int w = 32, h = 16;
    const Bytes rgb = test::Quadrants(w, h, 3);
    const std::array<int, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        DataPtr jpeg = AsData(test::EncodeJpeg(rgb, w, h, o));
        ImagePtr img = MakeImageFromEncoded(jpeg);
        ASSERT_TRUE(img);
        EXPECT_TRUE(img->isLazyGenerated());
        // The very data object passed in comes back, not an equal copy or a new encoding.
        EXPECT_EQ(img->refEncodedData(), jpeg);
        // EXIF orientations 5 to 8 include a quarter turn, so the 32 × 16 picture is reported as
        // 16 × 32.
        const bool swap = o >= 5;
        EXPECT_EQ(img->width(), swap ? h : w);
        EXPECT_EQ(img->height(), swap ? w : h);
        EXPECT_EQ(img->alphaType(), AlphaType::Opaque);
        // Orientation 6 is a quarter turn clockwise: the stored bottom-left (blue) comes first.
        if (o == 6) {
            EXPECT_TRUE(Close(Rgba(img, 2, 2), blue, 8));
        }
        DecodeOptions raw;
        raw.applyOrientation = false;
        ImagePtr stored = MakeImageFromEncoded(jpeg, raw);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->width(), w);
        // With orientation off, the stored top left corner is red for all eight values. The
        // tolerance of 8 leaves room for JPEG's loss.
        EXPECT_TRUE(Close(Rgba(stored, 2, 2), red, 8));
    }
}

TEST(EncodedImageTest, AlphaTypesAndUnknownFormats) {
    const int w = 4, h = 2;
    Bytes rgba(size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        // One colour throughout, with alpha rising from 0 to 7 * 30 = 210.
        const uint8_t px[4] = {200, 100, 50, uint8_t(i * 30)};
        std::memcpy(&rgba[size_t(i) * 4], px, 4);
    }
    DataPtr webp = AsData(test::EncodeWebpLossless(rgba, w, h));
    ImagePtr img = MakeImageFromEncoded(webp);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->alphaType(), AlphaType::Unpremul);
    // Starts at 1 because pixel 0 has alpha 0, and no colour survives premultiplying by that.
    for (int i = 1; i < w * h; ++i) {
        // Colour survives to within the premultiplied round trip, alpha exactly.
        const auto got = Rgba(img, i % w, i / w);
        EXPECT_EQ(got[3], i * 30);
        if (i * 30 >= 60) {
            // One premultiplied level is worth 255 / alpha levels of the original colour: 4 at
            // alpha 60, so 5 are allowed, but only 2 at alpha 210. At alpha 30 only the alpha is
            // compared.
            EXPECT_TRUE(Close(got, {200, 100, 50, i * 30}, 255 / (i * 30) + 1)) << i;
        }
    }
    DecodeOptions opaque;
    opaque.alphaType = AlphaType::Opaque;
    ImagePtr forced = MakeImageFromEncoded(webp, opaque);
    ASSERT_TRUE(forced);
    // The stored alpha of this pixel is 0; the option makes it read as opaque.
    EXPECT_EQ(Rgba(forced, 0, 0)[3], 255);

    // The literal is split because f is a hex digit: in one piece, \x18 would swallow the f of
    // "ftyp". The bytes look like the start of a HEIF file, which this call answers with null.
    const char junk[] = "\x00\x00\x00\x18" "ftypheic";
    EXPECT_FALSE(MakeImageFromEncoded(Data::MakeWithCopy(junk, sizeof junk)));
    EXPECT_FALSE(MakeImageFromEncoded(Data::MakeEmpty()));
    EXPECT_FALSE(MakeImageFromEncoded(nullptr));
    // A header that decodes but pixel data that does not: the image exists, draws nothing.
    const Bytes good = test::EncodeWebpLossless(rgba, w, h);
    Bytes cut(good.begin(), good.begin() + int(good.size()) - 6);
    // Either outcome is accepted: no image, or an image whose reads fail. An image that returned
    // pixels would fail the test.
    if (ImagePtr broken = MakeImageFromEncoded(AsData(cut))) {
        uint8_t px[4];
        EXPECT_FALSE(broken->readPixels(ImageInfo::MakeN32Premul(1, 1), px, 4, 0, 0));
        Pixmap pm;
        EXPECT_FALSE(broken->drawPixels(&pm));
    }
}

TEST(CodecTest, DecodesIntoCallerPixelsInAnyLayout) {
    const int w = 6, h = 4;
    Bytes rgba = test::Quadrants(w, h, 4);
    rgba[3] = 128;  // top-left half transparent red
    auto codec = Codec::Make(AsData(test::EncodeWebpLossless(rgba, w, h)));
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->format(), codec::Format::Webp);
    EXPECT_EQ(codec->info().width(), w);
    EXPECT_EQ(codec->info().alphaType(), AlphaType::Unpremul);
    struct Case {
        ColorType ct;
        AlphaType at;
        uint8_t want[4];  // bytes of the top-left pixel in that layout
    };
    // Premultiplied, 255 * 128 / 255 gives 128 for red. The BGRA rows hold red in the third byte.
    const Case cases[] = {
        {ColorType::RGBA8888, AlphaType::Premul, {128, 0, 0, 128}},
        {ColorType::RGBA8888, AlphaType::Unpremul, {255, 0, 0, 128}},
        {ColorType::BGRA8888, AlphaType::Premul, {0, 0, 128, 128}},
        {ColorType::BGRA8888, AlphaType::Unpremul, {0, 0, 255, 128}},
    };
    // One codec serves all four requests, so getPixels must be repeatable and must not depend on
    // the layout asked for before.
    for (const auto& c : cases) {
        const size_t rowBytes = size_t(w) * 4 + 8;  // padded rows
        // Rows are 24 bytes of pixels and 8 of padding. The fill value makes a write past the
        // pixels visible at byte 24.
        std::vector<uint8_t> px(rowBytes * h, 0xCD);
        ASSERT_TRUE(codec->getPixels(ImageInfo::Make(w, h, c.ct, c.at), px.data(), rowBytes));
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(px[size_t(k)], c.want[k], 1) << int(c.ct) << "/" << int(c.at) << " " << k;
        }
        EXPECT_EQ(px[size_t(w) * 4], 0xCD);  // padding untouched
    }
    std::vector<uint8_t> small(16);
    // The codec does not scale: asking a 6 × 4 picture for 2 × 2 fails, although the buffer is
    // large enough for that.
    EXPECT_FALSE(codec->getPixels(ImageInfo::MakeN32Premul(2, 2), small.data(), 8));
    EXPECT_FALSE(Codec::Make(Data::MakeWithCopy("GIF89a", 6)));

    // Streams: memory and file.
    const Bytes png = [&] {
        test::PngSpec s;
        s.width = w;
        s.height = h;
        // Each row is a slice of w * 4 = 24 bytes of the same RGBA pixels.
        for (int y = 0; y < h; ++y) s.rows.emplace_back(rgba.begin() + y * w * 4, rgba.begin() + (y + 1) * w * 4);
        return test::EncodePng(s);
    }();
    auto mem = MemoryStream::Make(AsData(png));
    auto fromStream = Codec::Make(*mem);
    ASSERT_TRUE(fromStream);
    EXPECT_EQ(fromStream->format(), codec::Format::Png);
    const std::string path = ::testing::TempDir() + "/kxgfx-codec-stream.png";
    // Written through a temporary stream, which closes here; the file is complete before
    // FileStream opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                std::streamsize(png.size()));
    auto file = FileStream::Open(path);
    ASSERT_TRUE(file);
    size_t len = 0;
    EXPECT_TRUE(file->length(&len));
    EXPECT_EQ(len, png.size());
    EXPECT_TRUE(Codec::Make(*file));
    // Making the codec reads the stream to its end, so a second use needs rewind(), which also
    // clears the end state.
    EXPECT_TRUE(file->isAtEnd());
    EXPECT_TRUE(file->rewind());
    EXPECT_FALSE(file->isAtEnd());
    std::remove(path.c_str());
    EXPECT_FALSE(FileStream::Open(path));
    EXPECT_FALSE(FileStream::Open("/tmp"));  // a folder is no file
}

TEST(HeifImageTest, RgbaCopiedWithStride) {
    const int w = 40, h = 24;
    const Bytes heif = test::EncodeHeic(test::Quadrants(w, h, 4), w, h, true);
    // The encoder helper answers with no bytes when it cannot encode; the test then skips instead
    // of failing.
    if (heif.empty()) {
        GTEST_SKIP() << "no AV1 encoder";
    }
    ImagePtr img = MakeImageFromHeif(AsData(heif));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width(), w);
    EXPECT_EQ(img->height(), h);
    EXPECT_EQ(img->colorType(), ColorType::RGBA8888);
    EXPECT_EQ(img->alphaType(), AlphaType::Unpremul);
    // Both points lie three pixels or less from a corner, well away from the quadrant borders,
    // where lossy coding mixes colours.
    EXPECT_TRUE(Close(Rgba(img, 3, 3), {255, 0, 0, 255}, 24));
    EXPECT_TRUE(Close(Rgba(img, w - 3, h - 3), {255, 255, 255, 255}, 24));
    // A valid JPEG is refused: this entry point takes HEIF only and does not fall back to the
    // other decoders.
    EXPECT_FALSE(MakeImageFromHeif(AsData(test::EncodeJpeg(test::Quadrants(8, 8, 3), 8, 8, 0))));
    EXPECT_FALSE(MakeImageFromHeif(nullptr));
}

}  // namespace
}  // namespace kxgfx
