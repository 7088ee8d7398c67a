// Composite scenes: PNG round trips, golden images and drawing from several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "GfxTestUtil.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Shader.h"
#include "kxgfx/Surface.h"

namespace kxgfx {
namespace {

using test::MaxDiff;
using test::Px;

// Draws a 48 × 32 checker of 8-pixel squares on request. Opaque squares alternate with squares of
// alpha 160, so a draw that uses this image has to blend.
class CheckerGenerator : public ImageGenerator {
public:
    explicit CheckerGenerator(std::atomic<int>* calls)
        : ImageGenerator(ImageInfo::Make(48, 32, ColorType::RGBA8888, AlphaType::Unpremul)),
          calls_(calls) {}
    bool getPixels(const ImageInfo& info, void* dst, size_t rowBytes) override {
        // Atomic, because whichever drawing thread first needs the pixels makes this call.
        ++*calls_;
        // The picture is built in the generator's own RGBA layout; ConvertPixels then brings it to
        // the layout and row stride the caller asked for.
        std::vector<uint8_t> rgba(size_t(48 * 32 * 4));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                uint8_t* p = &rgba[size_t((y * 48 + x) * 4)];
                // Pixel (0, 0) gives 0 + 0 and is off; (8, 0) gives 1 + 0 and is on; (8, 8) gives
                // 2 and is off again.
                bool on = ((x / 8) + (y / 8)) % 2;
                // The largest values are 47 * 5 = 235 and 31 * 7 = 217, so neither ramp wraps in a
                // byte.
                p[0] = on ? 250 : 30, p[1] = uint8_t(x * 5), p[2] = uint8_t(y * 7);
                p[3] = on ? 255 : 160;
            }
        return ConvertPixels(Pixmap(info, dst, rowBytes),
                             Pixmap(this->info(), rgba.data(), 48 * 4));
    }

private:
    // Not owned: the counter must outlive the image, since the pixels are asked for at draw time.
    std::atomic<int>* calls_;
};

// What a slide element with every part looks like, drawn with shared objects.
struct SceneParts {
    ImagePtr image;
    ShaderPtr linear, sweep, imageShader;
    ImageFilterPtr shadow;
};

SceneParts MakeParts(std::atomic<int>* calls) {
    SceneParts s;
    s.image = Image::MakeFromGenerator(std::make_unique<CheckerGenerator>(calls));
    Color4f ramp[] = {{0.1f, 0.2f, 0.6f, 1}, {0.9f, 0.5f, 0.1f, 1}, {0.2f, 0.8f, 0.3f, 1}};
    // Stretches the unit square over DrawScene's 320 × 180 surface, so the ramp runs from the
    // bottom left corner to the top right.
    Matrix unit = Matrix::Scale(320, 180);
    s.linear = Shader::MakeLinear({0, 1}, {1, 0}, ramp, nullptr, 3, TileMode::Clamp, &unit);
    Color4f trail[] = {{0, 1, 0, 0}, {0, 1, 0, 0.8f}, {0, 1, 0, 0}};
    // Alpha climbs from 0 to 0.8 over the first fifth of the turn (72 degrees), then the doubled
    // stop cuts it to 0 for the rest.
    float pos[] = {0, 0.2f, 0.2f};
    s.sweep = Shader::MakeSweep({250, 60}, trail, pos, 3);
    // 48 × 32 times 1.5 is 72 × 48, exactly the rectangle DrawScene fills with this shader.
    Matrix local = Matrix::Scale(1.5f, 1.5f);
    s.imageShader = s.image->makeShader(TileMode::Decal, TileMode::Decal,
                                        SamplingOptions(CubicResampler::Mitchell()), &local);
    s.shadow = ImageFilter::MakeDropShadow(6, 4, 3, 3, Color4f{0, 0, 0, 0.6f});
    return s;
}

// Makes its own surface and paints and only reads the parts, so several threads can call it with
// one set. Moving a coordinate here changes the golden image too.
SurfacePtr DrawScene(const SceneParts& parts) {
    auto s = Surface::MakeRasterN32Premul(320, 180);
    Canvas* c = s->canvas();
    Paint bg;
    bg.setShader(parts.linear);
    c->drawPaint(bg);

    Paint sweep;
    sweep.setShader(parts.sweep);
    sweep.setAntiAlias(true);
    c->drawCircle(250, 60, 50, sweep);

    c->save();
    // (90, 70) is the centre of the rounded rectangle below, so the card tilts in place.
    c->rotate(-12, 90, 70);
    Paint fill;
    fill.setColor(0xFFE0E0F0);
    fill.setAntiAlias(true);
    fill.setImageFilter(parts.shadow);
    RRect rr = RRect::MakeRectXY(Rect::MakeLTRB(30, 30, 150, 110), 14, 14);
    c->drawRRect(rr, fill);
    Paint img;
    img.setShader(parts.imageShader);
    img.setAntiAlias(true);
    // Comes after the rotation and so moves along the tilted axes: the picture turns with the
    // card.
    c->translate(40, 40);
    c->drawRect(Rect::MakeWH(72, 48), img);
    c->restore();

    Paint dash;
    dash.setStyle(Paint::Style::Stroke);
    dash.setStrokeWidth(3);
    dash.setAntiAlias(true);
    dash.setColor(0xFFFFFFFF);
    const float iv[] = {9, 5};
    dash.setPathEffect(PathEffect::MakeDash(iv, 2, 0));
    // The same shape after restore(), so the dashed outline stands upright over the tilted card.
    c->drawRRect(rr, dash);

    Paint text;  // a soft caption bar with a device-pixel mask blur
    text.setColor(0xC0000000);
    text.setMaskFilter(MaskFilter::MakeBlur(BlurStyle::Normal, 2, false));
    c->drawRect(Rect::MakeLTRB(20, 140, 300, 165), text);
    // Doubles the 48 × 32 picture to 96 × 64. Its bottom edge at 184 passes the surface's 180, so
    // the last four rows are clipped.
    c->drawImageRect(parts.image, Rect::MakeLTRB(200, 120, 296, 184),
                     SamplingOptions(FilterMode::Linear));
    return s;
}

TEST(PngEncode, RoundTripsThroughADecoder) {
    std::atomic<int> calls{0};
    auto scene = DrawScene(MakeParts(&calls));
    auto snap = scene->snapshot();
    DataPtr png = snap->encodePng();
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(test::DecodePng(png->data(), png->size(), &w, &h, &px));
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 180);
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            worst = std::max(worst, MaxDiff(px[size_t(y * w + x)], Px(*scene, x, y)));
    EXPECT_LE(worst, 1);  // unpremultiplied in the file, premultiplied again here
}

TEST(GoldenScenes, ElementWithEveryPart) {
    std::atomic<int> calls{0};
    auto scene = DrawScene(MakeParts(&calls));
    std::string path = std::string(KXGFX_GOLDEN_DIR) + "/element-scene.png";
    if (const char* regen = std::getenv("ZEL_GFX_REGENERATE_GOLDEN"); regen && *regen == '1') {
        DataPtr png = scene->snapshot()->encodePng();
        ASSERT_TRUE(png);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the test skips.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        GTEST_SKIP() << "golden image written to " << path;
    }
    DataPtr golden = Data::MakeFromFileName(path);
    ASSERT_TRUE(golden) << "missing " << path;
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(test::DecodePng(golden->data(), golden->size(), &w, &h, &px));
    ASSERT_EQ(w, scene->width());
    ASSERT_EQ(h, scene->height());
    int over = 0, worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int d = MaxDiff(px[size_t(y * w + x)], Px(*scene, x, y));
            worst = std::max(worst, d);
            over += d > 2;
        }
    // 320 * 180 / 200 allows 288 such pixels; the limit on the worst one keeps those few from
    // being far off.
    EXPECT_LE(over, w * h / 200);  // ≥ 99.5 % within 2 levels
    EXPECT_LE(worst, 16);
}

TEST(Threads, SharedImagesShadersAndFiltersDrawFromFourThreads) {
    std::atomic<int> calls{0};
    SceneParts parts = MakeParts(&calls);
    auto reference = DrawScene(parts);
    // Sized before the threads start, so the vector never reallocates and each thread writes only
    // its own element.
    std::vector<SurfacePtr> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&parts, &results, t] {
            for (int i = 0; i < 3; ++i)
                results[size_t(t)] = DrawScene(parts);
        });
    }
    for (auto& th : threads)
        th.join();
    // Covers thirteen draws: the reference and three from each of four threads.
    EXPECT_EQ(calls.load(), 1);  // the lazy image was generated once
    for (auto& r : results)
        EXPECT_EQ(MaxDiff(*r, *reference), 0);
}

}  // namespace
}  // namespace kxgfx
