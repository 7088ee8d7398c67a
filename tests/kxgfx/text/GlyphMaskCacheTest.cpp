// Glyphs drawn from cached coverage masks: the same pixels as filling their outlines (within the
// tolerance of the golden images), the same mask for repeated draws, identical pixels from
// threads drawing at once, a bounded cache, and outlines where masks do not apply.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "FontFiles.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Path.h"
#include "kxgfx/Shader.h"
#include "kxgfx/Surface.h"
#include "kxgfx/text/GlyphMaskCache.h"
#include "kxgfx/text/TextDraw.h"

namespace kxgfx {
namespace {

using test::kRoboto;

#define REQUIRE_ROBOTO()                   \
    if (!std::filesystem::exists(kRoboto)) \
    GTEST_SKIP() << "fonts-roboto is needed"

const std::string kText = "Glyph masks: Quick brown fox, 0123456789 @&%!";

std::vector<uint8_t> Pixels(Surface& s) {
    std::vector<uint8_t> px(size_t(s.width()) * s.height() * 4);
    EXPECT_TRUE(s.readPixels(ImageInfo::MakeN32Premul(s.width(), s.height()), px.data(),
                             size_t(s.width()) * 4, 0, 0));
    return px;
}

// As the golden images count: per pixel, the largest difference of its channels.
struct Difference {
    int max = 0;
    double overTwo = 0;  // share of pixels differing by more than 2
};

Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Difference d;
    size_t over = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        int diff = 0;
        for (size_t c = i; c < i + 4; ++c)
            diff = std::max(diff, std::abs(int(a[c]) - int(b[c])));
        d.max = std::max(d.max, diff);
        over += diff > 2;
    }
    d.overTwo = double(over) / double(a.size() / 4);
    return d;
}

struct Scene {
    const char* name;
    float size;
    float x, y;
    Matrix matrix;
    bool gradient;
    BlendMode mode;
};

// Masks against the outline fill they replace, at whole and fractional positions, under scale,
// with a gradient and another blend mode. The composite rounds a little differently from the
// clipped fill (up to 6 levels at whole pixels) and positions round to 1/64 px: the
// golden images' worst case of 16 holds, and on this strip, which is text edge to edge, at most
// 2 % of the pixels (1.5 % measured) differ by more than 2 levels; the golden scenes, with far
// less text per pixel, keep their 0.5 %.
TEST(GlyphMaskCacheTest, MasksMatchTheOutlineFill) {
    REQUIRE_ROBOTO();
    auto face = Typeface::MakeFromFile(kRoboto);
    ASSERT_TRUE(face);
    const Scene scenes[] = {
        {"whole pixels", 24, 10, 40, Matrix(), false, BlendMode::SrcOver},
        {"fractions", 17.3f, 10.37f, 40.71f, Matrix(), false, BlendMode::SrcOver},
        {"uniform scale", 12, 3.1f, 12.2f, Matrix::Scale(2.5f, 2.5f), false, BlendMode::SrcOver},
        {"translated", 30, 0, 0, Matrix::Translate(-20.6f, 55.45f), false, BlendMode::SrcOver},
        {"gradient", 36, 4, 60, Matrix(), true, BlendMode::SrcOver},
        {"dst-out", 36, 4, 60, Matrix(), false, BlendMode::DstOut},
    };
    for (const Scene& sc : scenes) {
        SCOPED_TRACE(sc.name);
        Font font(face, sc.size);
        Paint paint;
        paint.setAntiAlias(true);
        paint.setColor(Color4f{0.9f, 0.3f, 0.1f, 0.8f});
        paint.setBlendMode(sc.mode);
        if (sc.gradient) {
            const Color4f colors[] = {{1, 0, 0, 1}, {0, 0, 1, 0.5f}};
            paint.setShader(
                Shader::MakeLinear({0, 0}, {700, 0}, colors, nullptr, 2, TileMode::Clamp));
        }
        std::vector<uint8_t> px[2];
        for (int way = 0; way < 2; ++way) {
            auto s = Surface::MakeRasterN32Premul(700, 120);
            ASSERT_TRUE(s);
            Canvas& c = *s->canvas();
            c.clear(Color4f{0.2f, 0.6f, 0.2f, 1});
            c.concat(sc.matrix);
            if (way == 0)
                DrawSimpleText(c, kText.data(), kText.size(), sc.x, sc.y, font, paint);
            else
                c.drawPath(SimpleTextPath(kText.data(), kText.size(), sc.x, sc.y, font), paint);
            px[way] = Pixels(*s);
        }
        const Difference d = Compare(px[0], px[1]);
        EXPECT_LE(d.max, 16);
        EXPECT_LE(d.overTwo, 0.02);
        // The text really is there (not two blank surfaces).
        EXPECT_NE(px[0], std::vector<uint8_t>(px[0].size(), px[0][0]));
    }
}

TEST(GlyphMaskCacheTest, RepeatedDrawsReuseTheSameMasks) {
    REQUIRE_ROBOTO();
    auto face = Typeface::MakeFromFile(kRoboto);
    ASSERT_TRUE(face);
    GlyphMaskCache cache(1 << 20);
    const uint16_t g = face->glyphForChar('R');
    auto first = cache.find(*face, 40, g, 3, 0);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->empty());
    EXPECT_EQ(cache.find(*face, 40, g, 3, 0), first);
    EXPECT_NE(cache.find(*face, 40, g, 4, 0), first);  // another sub-pixel bucket
    EXPECT_NE(cache.find(*face, 41, g, 3, 0), first);  // another size
    const auto st = cache.stats();
    EXPECT_EQ(st.hits, 1u);
    EXPECT_EQ(st.misses, 3u);
    EXPECT_EQ(st.masks, 3u);
    // A space has no ink: an empty mask, not a failure; an unknown glyph gives nothing.
    auto space = cache.find(*face, 40, face->glyphForChar(' '), 0, 0);
    ASSERT_TRUE(space);
    EXPECT_TRUE(space->empty());
    EXPECT_FALSE(cache.find(*face, 40, 65000, 0, 0));

    // Through the canvas: the second draw renders nothing new and gives the same pixels.
    Font font(face, 28);
    Paint paint;
    paint.setAntiAlias(true);
    std::vector<uint8_t> px[2];
    GlyphMaskCache::Stats after[2];
    for (int i = 0; i < 2; ++i) {
        auto s = Surface::MakeRasterN32Premul(640, 60);
        DrawSimpleText(*s->canvas(), kText.data(), kText.size(), 5.4f, 40.2f, font, paint);
        px[i] = Pixels(*s);
        after[i] = GlyphMaskCache::Shared().stats();
    }
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(after[1].misses, after[0].misses);
    EXPECT_GE(after[1].hits, after[0].hits + kText.size());
}

TEST(GlyphMaskCacheTest, ThreadsDrawingTheSameTextGetIdenticalPixels) {
    REQUIRE_ROBOTO();
    auto face = Typeface::MakeFromFile(kRoboto);
    ASSERT_TRUE(face);
    GlyphMaskCache::Shared().clear();  // both threads start on misses and race to store
    const Font font(face, 31);
    auto draw = [&](std::vector<uint8_t>* out) {
        auto s = Surface::MakeRasterN32Premul(720, 80);
        Paint paint;
        paint.setAntiAlias(true);
        paint.setColor(Color4f{1, 1, 1, 1});
        for (int i = 0; i < 20; ++i) {
            s->canvas()->clear(Color4f{0, 0, 0, 1});
            DrawSimpleText(*s->canvas(), kText.data(), kText.size(), 7.3f + 0.05f * (i % 4), 50.6f,
                           font, paint);
        }
        *out = Pixels(*s);
    };
    std::vector<uint8_t> a, b, alone;
    std::thread t1(draw, &a), t2(draw, &b);
    t1.join();
    t2.join();
    draw(&alone);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, alone);
}

TEST(GlyphMaskCacheTest, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
    REQUIRE_ROBOTO();
    auto face = Typeface::MakeFromFile(kRoboto);
    ASSERT_TRUE(face);
    const size_t budget = 64 << 10;
    GlyphMaskCache cache(budget);
    const uint16_t keep = face->glyphForChar('W');
    auto kept = cache.find(*face, 60, keep, 0, 0);
    for (uint32_t ch = 'a'; ch <= 'z'; ++ch) {
        for (int sub = 0; sub < 4; ++sub) {
            cache.find(*face, 60, face->glyphForChar(ch), sub, 0);
            EXPECT_EQ(cache.find(*face, 60, keep, 0, 0), kept);  // used again, so kept
        }
        EXPECT_LE(cache.stats().bytes, budget);
    }
    const auto st = cache.stats();
    EXPECT_LT(st.masks, 26u * 4u);  // some were evicted
    // The first 'a' was dropped: asking again renders it anew.
    const uint64_t misses = st.misses;
    cache.find(*face, 60, face->glyphForChar('a'), 0, 0);
    EXPECT_EQ(cache.stats().misses, misses + 1);
    // A mask held by a drawer outlives its eviction.
    cache.clear();
    EXPECT_EQ(cache.stats().masks, 0u);
    EXPECT_FALSE(kept->empty());
    EXPECT_GT(kept->alpha.size(), 0u);
}

// A plain colour over a rectangle-clipped surface is blended by the layer itself; a colour
// shader of the same colour goes through cairo's composite. Both must give the same pixels
// (pixman's arithmetic), opaque and translucent, over opaque and translucent backgrounds, with
// runs of coverage that end anywhere within a 16-pixel block; a clip that is not a rectangle
// keeps cairo's composite.
TEST(GlyphMaskCacheTest, PlainColourBlendMatchesCairosComposite) {
    REQUIRE_ROBOTO();
    auto face = Typeface::MakeFromFile(kRoboto);
    ASSERT_TRUE(face);
    struct Case {
        const char* name;
        Color4f colour;
        Color4f background;
        bool roundClip;
    };
    const Case cases[] = {
        {"opaque on opaque", {1, 1, 1, 1}, {0, 0, 0, 1}, false},
        {"translucent on opaque", {0.9f, 0.3f, 0.1f, 0.8f}, {0.2f, 0.6f, 0.2f, 1}, false},
        {"translucent on translucent", {0.1f, 0.5f, 0.9f, 0.35f}, {0.5f, 0.1f, 0.1f, 0.5f}, false},
        {"out-of-range colour", {1.7f, -0.2f, 0.5f, 1}, {0, 0, 1, 1}, false},
        {"round clip", {1, 0.8f, 0, 0.9f}, {0, 0, 0, 1}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> px[2];
        for (int way = 0; way < 2; ++way) {
            auto s = Surface::MakeRasterN32Premul(333, 90);
            Canvas& c = *s->canvas();
            c.clear(k.background);
            if (k.roundClip) {
                Path round;
                round.addCircle(160, 45, 60);
                c.clipPath(round, true);
            }
            Paint paint;
            paint.setAntiAlias(true);
            if (way == 0)
                paint.setColor(k.colour);
            else
                paint.setShader(Shader::MakeColor(k.colour));
            for (int i = 0; i < 3; ++i) {
                DrawSimpleText(c, kText.data() + i * 7, 13, 3.3f + 5.1f * float(i),
                               25.7f + 27 * float(i), Font(face, 22 + 3 * float(i)), paint);
            }
            px[way] = Pixels(*s);
        }
        const Difference d = Compare(px[0], px[1]);
        EXPECT_LE(d.max, 1);
        EXPECT_NE(px[0], std::vector<uint8_t>(px[0].size(), px[0][0]));
    }
}

// A typeface whose outlines come from a loader (the slide text's glyphs) draws through masks
// like a font file's face: same pixels as the file's outlines, loader asked once per glyph.
TEST(GlyphMaskCacheTest, LoadedOutlinesDrawLikeTheFilesOwn) {
    REQUIRE_ROBOTO();
    auto file = Typeface::MakeFromFile(kRoboto);
    ASSERT_TRUE(file);
    std::atomic<int> loads{0};
    auto loaded = Typeface::MakeFromOutlines(file->metrics().unitsPerEm, [&](uint16_t g) {
        ++loads;
        return file->outline(g);
    });
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->isEmpty());
    EXPECT_NE(loaded->uniqueId(), file->uniqueId());
    EXPECT_FALSE(Typeface::MakeFromOutlines(0, [](uint16_t) { return nullptr; }));
    std::vector<uint16_t> glyphs;
    std::vector<Point> positions;
    float x = 4.4f;
    for (char ch : kText) {
        glyphs.push_back(file->glyphForChar(uint8_t(ch)));
        positions.push_back({x, 40.3f});
        x += float(file->advance(glyphs.back())) * 26.0f / float(file->metrics().unitsPerEm);
    }
    std::vector<uint8_t> px[2];
    for (int way = 0; way < 2; ++way) {
        auto s = Surface::MakeRasterN32Premul(640, 60);
        Paint paint;
        paint.setAntiAlias(true);
        paint.setColor(Color4f{0.2f, 0.2f, 0.9f, 1});
        s->canvas()->drawGlyphs(glyphs.data(), positions.data(), glyphs.size(), {0, 0},
                                Font(way == 0 ? file : loaded, 26), paint);
        px[way] = Pixels(*s);
    }
    EXPECT_EQ(px[0], px[1]);
    const int first = loads.load();
    EXPECT_GT(first, 0);
    auto s = Surface::MakeRasterN32Premul(640, 60);
    Paint paint;
    paint.setAntiAlias(true);
    s->canvas()->rotate(0.5f);  // the outline path asks the loader too: from its own cache
    s->canvas()->drawGlyphs(glyphs.data(), positions.data(), glyphs.size(), {0, 0},
                            Font(loaded, 26), paint);
    EXPECT_EQ(loads.load(), first);
}

// Rotations, strokes and non-anti-aliased paints keep the outline path: the pixels are those
// of drawing the outline.
TEST(GlyphMaskCacheTest, OtherTransformsAndStrokesFillOutlines) {
    REQUIRE_ROBOTO();
    auto face = Typeface::MakeFromFile(kRoboto);
    ASSERT_TRUE(face);
    Font font(face, 26);
    struct Case {
        const char* name;
        Matrix matrix;
        Paint::Style style;
        bool aa;
    };
    const Case cases[] = {
        {"rotated", Matrix::RotateDeg(12, {300, 40}), Paint::Style::Fill, true},
        {"skewed", Matrix::Skew(0.3f, 0), Paint::Style::Fill, true},
        {"non-uniform", Matrix::Scale(1.5f, 1), Paint::Style::Fill, true},
        {"stroke", Matrix(), Paint::Style::Stroke, true},
        {"aliased", Matrix(), Paint::Style::Fill, false},
    };
    const uint64_t missesBefore = GlyphMaskCache::Shared().stats().misses;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Paint paint;
        paint.setAntiAlias(k.aa);
        paint.setStyle(k.style);
        paint.setStrokeWidth(1.5f);
        std::vector<uint8_t> px[2];
        for (int way = 0; way < 2; ++way) {
            auto s = Surface::MakeRasterN32Premul(640, 100);
            s->canvas()->concat(k.matrix);
            if (way == 0)
                DrawSimpleText(*s->canvas(), kText.data(), kText.size(), 5, 50, font, paint);
            else
                s->canvas()->drawPath(SimpleTextPath(kText.data(), kText.size(), 5, 50, font),
                                      paint);
            px[way] = Pixels(*s);
        }
        EXPECT_EQ(px[0], px[1]);
        EXPECT_NE(px[0], std::vector<uint8_t>(px[0].size(), 0));
    }
    EXPECT_EQ(GlyphMaskCache::Shared().stats().misses, missesBefore);
}

}  // namespace
}  // namespace kxgfx
