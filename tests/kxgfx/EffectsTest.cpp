// Blur, mask filters, image filters, drop shadows and the feather recipe.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "GfxTestUtil.h"
#include "kxgfx/Blur.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"

namespace kxgfx {
namespace {

using test::MaxDiff;
using test::Px;

TEST(GaussianBlur, HalfPlaneFollowsErfAndConservesTheSum) {
    struct Case {
        float sigma;
        int tolerance;
    };
    // Box passes from σ = 3 (within 3 levels of a true Gaussian), a sampled kernel below.
    // (Below σ = 2 a sampled kernel and the pixel-integrated erf differ by design; the direct
    // reference below covers that range.)
    const Case cases[] = {{2, 2}, {2.9f, 2}, {3.4f, 3}, {10, 3}, {30, 3}};
    const int w = 240, h = 240;
    std::vector<uint8_t> src(size_t(w * h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            src[size_t(y * w + x)] = 255;
    const double srcSum = std::accumulate(src.begin(), src.end(), 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sigma);
        int R = BlurReach(c.sigma);
        int ow = w + 2 * R, oh = h + 2 * R;
        std::vector<uint8_t> dst(size_t(ow * oh));
        ASSERT_TRUE(GaussianBlur(src.data(), size_t(w), w, h, 1, c.sigma, dst.data(), size_t(ow)));
        int worst = 0;
        const int row = R + h / 2;  // far from the top and bottom edges
        for (int x = 0; x < ow; ++x) {
            double d = (x - R + 0.5) - w / 2.0;  // distance of the pixel centre from the edge
            double want = 255 * 0.5 * std::erfc(d / (c.sigma * std::sqrt(2.0)));
            // The image's far left edge is also an edge.
            double left = (x - R + 0.5);
            want -= 255 * 0.5 * std::erfc(left / (c.sigma * std::sqrt(2.0)));
            worst = std::max(worst, int(std::lround(std::fabs(dst[size_t(row * ow + x)] - want))));
        }
        EXPECT_LE(worst, c.tolerance);
        double sum = std::accumulate(dst.begin(), dst.end(), 0.0);
        EXPECT_NEAR(sum, srcSum, srcSum * 0.005);
    }
}

TEST(GaussianBlur, DirectTwoDimensionalReferenceOnASmallImage) {
    // Slow reference: the 2D Gaussian sum at every output pixel of a 64 × 64 pattern.
    const int w = 64, h = 64;
    std::vector<uint8_t> src(size_t(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t a = uint8_t(((x / 8 + y / 8) % 2) ? 255 : 64);
            uint8_t* p = &src[size_t((y * w + x) * 4)];
            p[0] = uint8_t(a * (x % 3 == 0)), p[1] = uint8_t(a / 2), p[2] = 0, p[3] = a;
        }
    for (float sigma : {1.2f, 3.4f}) {
        SCOPED_TRACE(sigma);
        int R = BlurReach(sigma);
        int ow = w + 2 * R, oh = h + 2 * R;
        std::vector<uint8_t> dst(size_t(ow * oh * 4));
        ASSERT_TRUE(
            GaussianBlur(src.data(), size_t(w * 4), w, h, 4, sigma, dst.data(), size_t(ow * 4)));
        std::vector<double> k(size_t(2 * R + 1));
        double ks = 0;
        for (int i = -R; i <= R; ++i)
            ks += k[size_t(i + R)] = std::exp(-i * i / (2.0 * sigma * sigma));
        int worst = 0;
        for (int oy = 0; oy < oh; oy += 3) {
            for (int ox = 0; ox < ow; ox += 3) {
                for (int ch = 0; ch < 4; ++ch) {
                    double acc = 0;
                    for (int j = -R; j <= R; ++j) {
                        int sy = oy - R + j;
                        if (sy < 0 || sy >= h)
                            continue;
                        for (int i = -R; i <= R; ++i) {
                            int sx = ox - R + i;
                            if (sx < 0 || sx >= w)
                                continue;
                            acc += k[size_t(i + R)] * k[size_t(j + R)] *
                                   src[size_t((sy * w + sx) * 4 + ch)];
                        }
                    }
                    acc /= ks * ks;
                    worst = std::max(
                        worst,
                        int(std::lround(std::fabs(acc - dst[size_t((oy * ow + ox) * 4 + ch)]))));
                }
            }
        }
        // Three boxes make a piecewise quadratic bell: on sharp 8 px squares it departs from
        // the true Gaussian by a few levels more than on a single edge.
        EXPECT_LE(worst, sigma < 3 ? 1 : 8);
    }
}

// Alpha profile across the right edge of a blurred rectangle, on row y.
std::vector<int> Row(Surface& s, int y) {
    std::vector<int> r;
    for (int x = 0; x < s.width(); ++x)
        r.push_back(int(test::A(Px(s, x, y))));
    return r;
}

TEST(MaskFilters, SigmaScalesWithTheTransformUnlessIgnored) {
    auto draw = [](float scale, float sigma, bool respect, float rectScale) {
        auto s = Surface::MakeRasterN32Premul(120, 60);
        s->canvas()->scale(scale, scale);
        Paint p;
        p.setMaskFilter(MaskFilter::MakeBlur(BlurStyle::Normal, sigma, respect));
        s->canvas()->drawRect(Rect::MakeLTRB(20, 10, 40, 20).makeOutset(0, 0), p);
        (void)rectScale;
        return s;
    };
    // σ = 2 under scale 2 looks like σ = 4 on the doubled rectangle.
    auto scaled = draw(2, 2, true, 1);
    auto s4 = Surface::MakeRasterN32Premul(120, 60);
    Paint p4;
    p4.setMaskFilter(MaskFilter::MakeBlur(BlurStyle::Normal, 4));
    s4->canvas()->drawRect(Rect::MakeLTRB(40, 20, 80, 40), p4);
    EXPECT_LE(MaxDiff(*scaled, *s4), 1);
    // Ignoring the transform keeps σ = 2 in device pixels.
    auto ignored = draw(2, 2, false, 1);
    auto s2 = Surface::MakeRasterN32Premul(120, 60);
    Paint p2;
    p2.setMaskFilter(MaskFilter::MakeBlur(BlurStyle::Normal, 2));
    s2->canvas()->drawRect(Rect::MakeLTRB(40, 20, 80, 40), p2);
    EXPECT_LE(MaxDiff(*ignored, *s2), 1);
    EXPECT_GT(MaxDiff(*scaled, *ignored), 20);
    // The blur spreads beyond the rectangle and is half way at its edge.
    std::vector<int> row = Row(*s4, 30);
    EXPECT_GT(row[84], 0);
    EXPECT_NEAR(row[80], 128, 16);
    EXPECT_GE(row[60], 250);
}

TEST(MaskFilters, TinySigmaDrawsSharpAndClipStillApplies) {
    auto s = Surface::MakeRasterN32Premul(40, 20);
    s->canvas()->clipRect(Rect::MakeLTRB(0, 0, 20, 20));
    Paint p;
    p.setMaskFilter(MaskFilter::MakeBlur(BlurStyle::Normal, 3));
    s->canvas()->drawRect(Rect::MakeLTRB(10, 5, 30, 15), p);
    EXPECT_EQ(test::A(Px(*s, 25, 10)), 0u);  // clipped away
    EXPECT_GT(test::A(Px(*s, 15, 10)), 200u);
    auto sharp = Surface::MakeRasterN32Premul(10, 10);
    Paint q;
    q.setMaskFilter(MaskFilter::MakeBlur(BlurStyle::Normal, 1e-6f));  // no visible blur
    sharp->canvas()->drawRect(Rect::MakeLTRB(2, 2, 8, 8), q);
    EXPECT_EQ(Px(*sharp, 2, 2), 0xFF000000u);
    EXPECT_EQ(Px(*sharp, 1, 2), 0u);
    EXPECT_FALSE(MaskFilter::MakeBlur(BlurStyle::Normal, -1));
}

// Where a drop shadow of a small square lands, by the convention of the element renderer:
// angle a gives dx = cos a · offset, dy = −sin a · offset.
TEST(DropShadows, DirectionAndShadowOnly) {
    struct Case {
        const char* name;
        float dx, dy;
        Point dark, clear;
    };
    const Case cases[] = {
        {"angle 0 falls right", 12, 0, {42, 30}, {18, 30}},
        {"+dy goes down", 0, 12, {30, 42}, {30, 18}},
    };
    for (const Case& c : cases) {
        for (bool only : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (only ? " (shadow only)" : ""));
            auto s = Surface::MakeRasterN32Premul(60, 60);
            Paint p;
            p.setColor(kColorRed);
            Color4f black{0, 0, 0, 1};
            p.setImageFilter(only ? ImageFilter::MakeDropShadowOnly(c.dx, c.dy, 1, 1, black)
                                  : ImageFilter::MakeDropShadow(c.dx, c.dy, 1, 1, black));
            s->canvas()->drawRect(Rect::MakeLTRB(24, 24, 36, 36), p);
            uint32_t dark = Px(*s, int(c.dark.x), int(c.dark.y));
            EXPECT_GT(test::A(dark), 200u);
            EXPECT_EQ(test::R(dark), 0u);  // black shadow
            EXPECT_EQ(Px(*s, int(c.clear.x), int(c.clear.y)), 0u);
            uint32_t centre = Px(*s, 26, 26);  // inside the square, not under the shadow
            if (only) {
                EXPECT_EQ(test::R(centre), 0u);  // no source drawn
            } else {
                EXPECT_EQ(centre, 0xFFFF0000u);
            }
        }
    }
}

TEST(DropShadows, AlphaOnlyShadowBlurMatchesTheFullColourPath) {
    // A tint straight over a blur blurs only the alpha; routing the blur through a one-input
    // merge forces the four-channel path. Both must draw the same shadow.
    auto cf = ColorFilter::MakeBlend(Color4f{0.2f, 0.4f, 0.9f, 0.7f}, BlendMode::SrcIn);
    auto fast = ImageFilter::MakeColorFilter(cf, ImageFilter::MakeBlur(4, 4));
    auto full =
        ImageFilter::MakeColorFilter(cf, ImageFilter::MakeMerge({ImageFilter::MakeBlur(4, 4)}));
    SurfacePtr out[2];
    for (int i = 0; i < 2; ++i) {
        out[i] = Surface::MakeRasterN32Premul(60, 60);
        out[i]->canvas()->rotate(15, 30, 30);
        Paint p;
        p.setAntiAlias(true);
        p.setColor(0x80FF0000);
        p.setImageFilter(i == 0 ? fast : full);
        out[i]->canvas()->drawCircle(30, 30, 12, p);
    }
    EXPECT_LE(MaxDiff(*out[0], *out[1]), 1);
    EXPECT_GT(test::A(Px(*out[0], 30, 30)), 0u);
}

TEST(DropShadows, OffsetsAndSigmaScaleWithTheTransform) {
    auto s = Surface::MakeRasterN32Premul(100, 60);
    s->canvas()->scale(2, 2);
    Paint p;
    p.setImageFilter(ImageFilter::MakeDropShadowOnly(10, 0, 0.1f, 0.1f, Color4f{0, 0, 1, 1}));
    s->canvas()->drawRect(Rect::MakeLTRB(5, 5, 15, 15), p);
    // Local offset 10 → 20 device pixels: the shadow covers x 30..50.
    EXPECT_EQ(Px(*s, 35, 20), 0xFF0000FFu);
    EXPECT_EQ(Px(*s, 25, 20), 0u);
    EXPECT_EQ(Px(*s, 52, 20), 0u);
}

TEST(DropShadows, ShadowPassReplacesTheLayerWithItsShadow) {
    // Snapshot drawn back at the origin with Src and a shadow-only filter.
    auto s = Surface::MakeRasterN32Premul(40, 40);
    Paint red;
    red.setColor(kColorRed);
    s->canvas()->drawRect(Rect::MakeLTRB(10, 10, 20, 20), red);
    auto snap = s->snapshot();
    Paint pass;
    pass.setBlendMode(BlendMode::Src);
    pass.setImageFilter(ImageFilter::MakeDropShadowOnly(5, 5, 0.1f, 0.1f, Color4f{0, 0, 0, 0.5f}));
    s->canvas()->drawImage(snap, 0, 0, SamplingOptions(), &pass);
    EXPECT_EQ(Px(*s, 12, 12), 0u);  // the shape is gone
    EXPECT_LE(MaxDiff(Px(*s, 22, 22), 0x80000000u), 1);
}

TEST(ImageFilters, BlendWithAnImageBackgroundTakesItsAlpha) {
    // The feather's last step: content SrcIn over a mask image.
    auto maskSurf = Surface::MakeRasterN32Premul(20, 20);
    Paint half;
    half.setColor(0x80FFFFFF);
    maskSurf->canvas()->drawRect(Rect::MakeLTRB(0, 0, 10, 20), half);
    auto mask = maskSurf->snapshot();
    auto s = Surface::MakeRasterN32Premul(20, 20);
    s->canvas()->clear(kColorBlue);
    auto content = s->snapshot();
    Paint p;
    p.setBlendMode(BlendMode::Src);
    p.setImageFilter(ImageFilter::MakeBlend(
        BlendMode::SrcIn, ImageFilter::MakeImage(mask, SamplingOptions(FilterMode::Linear))));
    s->canvas()->drawImage(content, 0, 0, SamplingOptions(FilterMode::Linear), &p);
    EXPECT_LE(MaxDiff(Px(*s, 5, 5), 0x80000080u), 1);
    EXPECT_EQ(Px(*s, 15, 5), 0u);
}

TEST(Feather, AreaRecipeIsOpaqueInsideAndFadesToTheEdge) {
    // A 200 × 100 rectangle with feather radius 0.3: v = 0.3 × 0.75 × 50 = 11.25; the shape
    // minus a 2v-wide stroke, blurred with σ = v × 0.9 × 0.57735 + 0.5 (≈ 6.3).
    const float v = 11.25f;
    auto s = Surface::MakeRasterN32Premul(240, 140);
    s->canvas()->translate(20, 20);
    Path shape;
    shape.addRect(Rect::MakeWH(200, 100));
    Paint p;
    p.setColor(kColorWhite);
    p.setAntiAlias(true);
    p.setMaskFilter(MaskFilter::MakeBlur(BlurStyle::Normal, v * 0.9f * 0.57735026f + 0.5f));
    s->canvas()->drawArea(Area::ShapeMinusStroke(shape, 2 * v), p);
    EXPECT_EQ(test::A(Px(*s, 120, 70)), 255u);  // centre
    // The edge pixels lie 1.7σ outside the inset outline: Φ(−1.7) ≈ 4.5 %, nearly transparent.
    EXPECT_LE(test::A(Px(*s, 20, 70)), 16u);
    EXPECT_LE(test::A(Px(*s, 120, 20)), 16u);
    // On the inset outline itself: half.
    EXPECT_NEAR(int(test::A(Px(*s, 31, 70))), 128, 16);
    // Monotonic fade from the edge inwards.
    int prev = -1;
    for (int x = 20; x <= 120; x += 5) {
        int a = int(test::A(Px(*s, x, 70)));
        EXPECT_GE(a, prev);
        prev = a;
    }
}

}  // namespace
}  // namespace kxgfx
