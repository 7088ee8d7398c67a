// Gradients, sweep, image shaders and cubic sampling against slow references.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "GfxTestUtil.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Shader.h"
#include "kxgfx/Surface.h"

namespace kxgfx {
namespace {

using test::MaxDiff;
using test::Px;

const Color4f kRed{1, 0, 0, 1}, kBlue{0, 0, 1, 1}, kGreen{0, 1, 0, 1};

// The canvas has no transform, so shader coordinates are pixels and pixel (x, y) shows the shader
// at (x + 0.5, y + 0.5).
SurfacePtr DrawShader(int w, int h, ShaderPtr shader, float alpha = 1) {
    auto s = Surface::MakeRasterN32Premul(w, h);
    Paint p;
    p.setShader(std::move(shader));
    p.setAlphaf(alpha);
    s->canvas()->drawRect(Rect::MakeWH(float(w), float(h)), p);
    return s;
}

TEST(Gradients, LinearAngle90RunsBottomToTopOnTheElementsSquare) {
    // The unit-square line of angle 90 (from (0.5, 1) to (0.5, 0)), mapped onto 100 × 50.
    Matrix local = Matrix::Scale(100, 50);
    Color4f colors[] = {kRed, kBlue};
    auto s = DrawShader(
        100, 50,
        Shader::MakeLinear({0.5f, 1}, {0.5f, 0}, colors, nullptr, 2, TileMode::Clamp, &local));
    // The bottom row's centre is at 49.5 of 50, so t = 0.01: blue is about 3 and red about 252.
    // The top row mirrors this at t = 0.99.
    EXPECT_LE(MaxDiff(Px(*s, 50, 49), 0xFFFC0003u), 3);     // bottom: first colour
    EXPECT_LE(MaxDiff(Px(*s, 50, 0), 0xFF0300FCu), 3);      // top: last colour
    EXPECT_LE(MaxDiff(Px(*s, 10, 25), Px(*s, 90, 25)), 0);  // constant along x
}

TEST(Gradients, StopsArePinnedHardStopsKeptAndEndsFilled) {
    struct Case {
        const char* name;
        std::vector<Color4f> colors;
        std::vector<float> pos;
        float t;
        uint32_t want;
    };
    // In the out-of-order case the stop at 0.3 counts as 0.6, so 0.8 lies past the last stop and
    // shows blue. Where the first stop is at 0.5, t = 0.2 lies before it and shows that stop's
    // colour.
    const Case cases[] = {
        {"hard stop, left side", {kRed, kRed, kBlue, kBlue}, {0, 0.5f, 0.5f, 1}, 0.45f, 0xFFFF0000},
        {"hard stop, right side",
         {kRed, kRed, kBlue, kBlue},
         {0, 0.5f, 0.5f, 1},
         0.55f,
         0xFF0000FF},
        {"out of order: pinned to the previous",
         {kRed, kGreen, kBlue},
         {0, 0.6f, 0.3f},
         0.8f,
         0xFF0000FF},
        {"first colour added at 0", {kGreen, kBlue}, {0.5f, 1}, 0.2f, 0xFF00FF00},
        {"last colour held to 1", {kRed, kGreen}, {0, 0.5f}, 0.9f, 0xFF00FF00},
        {"single colour", {kBlue}, {}, 0.3f, 0xFF0000FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line is 100 pixels long, so t times 100 is the column to look at. An empty position
        // list is passed as null.
        auto shader =
            Shader::MakeLinear({0, 0}, {100, 0}, c.colors.data(),
                               c.pos.empty() ? nullptr : c.pos.data(), int(c.colors.size()));
        ASSERT_TRUE(shader);
        auto s = DrawShader(100, 4, shader);
        EXPECT_LE(MaxDiff(Px(*s, int(c.t * 100), 2), c.want), 2)
            << test::Hex(Px(*s, int(c.t * 100), 2));
    }
    // Input that cannot be drawn gives a null shader: a colour that is not a number, or a local
    // matrix without an inverse. Scale(0, 1) maps every x to 0, so no pixel can be traced back to
    // a place on the line.
    Color4f bad[] = {{NAN, 0, 0, 1}};
    EXPECT_FALSE(Shader::MakeLinear({0, 0}, {1, 0}, bad, nullptr, 1));
    Matrix singular = Matrix::Scale(0, 1);
    EXPECT_FALSE(Shader::MakeLinear({0, 0}, {1, 0}, &kRed, nullptr, 1, TileMode::Clamp, &singular));
}

TEST(Gradients, RadialCentreAndCornersOnTheUnitSquare) {
    Matrix local = Matrix::Scale(64, 64);
    Color4f colors[] = {kRed, kBlue};
    // The radius √0.5 is the distance from the centre of the unit square to its corners, so t
    // reaches 1 exactly there.
    auto s = DrawShader(64, 64,
                        Shader::MakeRadial({0.5f, 0.5f}, std::sqrt(0.5f), colors, nullptr, 2,
                                           TileMode::Clamp, &local));
    // No pixel centre falls on the gradient's centre. Pixel (32, 32) is half a pixel off in x and
    // y, which makes t about 0.016, or 4 levels; the corner pixel misses t = 1 by as much. Hence
    // the tolerance of 6.
    EXPECT_LE(MaxDiff(Px(*s, 32, 32), 0xFFFF0000u), 6);
    EXPECT_LE(MaxDiff(Px(*s, 0, 0), 0xFF0000FFu), 6);
}

// Slow reference: the sweep's t by std::atan2 at each pixel centre.
TEST(Gradients, SweepMatchesAnAtan2Reference) {
    Color4f colors[] = {kRed, kGreen, kBlue, kRed};
    float pos[] = {0, 0.3f, 0.7f, 1};
    // A non-uniform local matrix like an element's unit square on a wide rectangle.
    Matrix local = Matrix::Scale(80, 40);
    // Applied before the scale: the sweep turns inside the unit square and is stretched
    // afterwards. Swapping the two would give different angles on the 80 × 40 rectangle.
    local.preRotate(-30, 0.5f, 0.5f);
    auto shader = Shader::MakeSweep({0.5f, 0.5f}, colors, pos, 4, &local);
    ASSERT_TRUE(shader);
    auto s = DrawShader(80, 40, shader);
    // Takes pixel centres back to the unit square, where the angle is measured; measured in pixels
    // it would be distorted by the 2 : 1 stretch.
    auto inv = local.invert();
    int worst = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 80; ++x) {
            Point p = inv->mapPoint({x + 0.5f, y + 0.5f});
            // atan2 gives -0.5 to 0.5 of a turn, and negative values move up by one. Straight up
            // is -0.25 and becomes 0.75, as y points down and t grows clockwise.
            double t = std::atan2(double(p.y) - 0.5, double(p.x) - 0.5) / (2 * M_PI);
            if (t < 0)
                t += 1;
            if (t > 0.998 || t < 0.002)
                continue;  // the seam
            Color4f c;
            // Piecewise linear between the stops.
            int i = t < 0.3 ? 0 : (t < 0.7 ? 1 : 2);
            // Halfway example: t = 0.5 lies between the stops 0.3 and 0.7, so f = 0.5 and the
            // colour is half green, half blue.
            double f = (t - pos[i]) / (pos[i + 1] - pos[i]);
            c = {float(colors[i].r + (colors[i + 1].r - colors[i].r) * f),
                 float(colors[i].g + (colors[i + 1].g - colors[i].g) * f),
                 float(colors[i].b + (colors[i + 1].b - colors[i].b) * f), 1};
            worst = std::max(worst, MaxDiff(Px(*s, x, y), PremulBGRA(c)));
        }
    }
    // The 1024-entry table and the polynomial atan2 stay within a couple of levels.
    EXPECT_LE(worst, 2);

    // Straight down from the centre is a quarter turn.
    Color4f quarter[] = {kRed, kRed, kBlue, kBlue};
    // A quarter turn, t = 0.25, falls midway between the red stop at 0.24 and the blue one at
    // 0.26. The sweep's centre (20.5, 20.5) is itself a pixel centre, so pixel (20, 35) lies
    // exactly below it.
    float qpos[] = {0, 0.24f, 0.26f, 1};
    auto q = DrawShader(40, 40, Shader::MakeSweep({20.5f, 20.5f}, quarter, qpos, 4));
    EXPECT_EQ(Px(*q, 20, 35) & 0xFFu, 0x80u);  // half way between the two stops
    // Offset (15, 1) from the centre is t of about 0.011, far short of 0.24 and so still pure red.
    EXPECT_EQ(Px(*q, 35, 21), 0xFFFF0000u);    // just below +x: t near 0
}

// Weight of a sample at distance x from the wanted point. It is 8/9 at 0, 1/18 at 1 where the two
// pieces meet, and 0 from 2 on, so four samples per axis are enough. Their weights sum to 1 (at a
// whole position 1/18 + 8/9 + 1/18), so the caller does not divide by a total.
double Mitchell(double x) {
    const double B = 1.0 / 3, C = 1.0 / 3;
    x = std::fabs(x);
    if (x < 1) {
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) /
               6;
    }
    // The outer piece is negative over part of its range, so a weighted sum can leave 0 to 255.
    if (x < 2) {
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
                (8 * B + 24 * C)) /
               6;
    }
    return 0;
}

// Slow reference: direct Mitchell evaluation at each destination pixel centre, edge pixels
// repeated (clamp), no prefilter.
TEST(ImageSampling, CubicMatchesADirectMitchellReference) {
    const int sw = 9, sh = 7;
    std::mt19937 rng(3);
    std::vector<uint32_t> src(size_t(sw * sh));
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            // Smooth enough that the kernel's 1/256 phase steps stay below a level.
            uint32_t r = uint32_t(128 + 100 * std::sin(x * 0.7 + y * 0.3));
            // Red and green stay within 28 to 228, and blue below ends at 20 * 8 + 10 * 6 = 220,
            // so no channel spills into its neighbour when packed.
            uint32_t g = uint32_t(128 + 100 * std::cos(x * 0.4 - y * 0.6));
            uint32_t b = uint32_t(20 * x + 10 * y);
            src[size_t(y * sw + x)] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    auto img = Image::MakeRasterCopy(Pixmap(ImageInfo::MakeN32Premul(sw, sh), src.data(), sw * 4));
    for (float scale : {2.5f, 0.6f}) {
        SCOPED_TRACE(scale);
        // Rounded down, while the draw uses the full size: 9 * 2.5 = 22.5 becomes a width of 22.
        // The rectangle thus runs past the surface and no tested pixel is only partly covered.
        int dw = int(sw * scale), dh = int(sh * scale);
        auto s = Surface::MakeRasterN32Premul(dw, dh);
        s->canvas()->drawImageRect(img, Rect::MakeWH(sw * scale, sh * scale),
                                   SamplingOptions(CubicResampler::Mitchell()));
        int worst = 0;
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
                // Source sample i has its centre at i + 0.5, hence the final - 0.5. At scale 2.5
                // destination pixel 0 gives 0.5 / 2.5 - 0.5 = -0.3, left of the first sample.
                double u = (x + 0.5) / scale - 0.5, v = (y + 0.5) / scale - 0.5;
                double acc[3] = {0, 0, 0};
                // floor, not a cast: -0.3 must become -1 so that the loops visit samples -2 to 1.
                // Truncating to 0 would shift the window and drop a sample with weight.
                int ix = int(std::floor(u)), iy = int(std::floor(v));
                for (int j = iy - 1; j <= iy + 2; ++j) {
                    for (int i = ix - 1; i <= ix + 2; ++i) {
                        // The kernel keeps its width of four samples at scale 0.6 too; widening it
                        // when shrinking would be a prefilter.
                        double w = Mitchell(u - i) * Mitchell(v - j);
                        uint32_t p =
                            src[size_t(std::clamp(j, 0, sh - 1) * sw + std::clamp(i, 0, sw - 1))];
                        acc[0] += w * ((p >> 16) & 0xFF);
                        acc[1] += w * ((p >> 8) & 0xFF);
                        acc[2] += w * (p & 0xFF);
                    }
                }
                uint32_t want = 0xFF000000u;
                for (int k = 0; k < 3; ++k) {
                    // Clamped before the shift, because a negative value or one above 255 would
                    // corrupt the other channels. The shifts are 16, 8 and 0 for red, green and
                    // blue.
                    want |= uint32_t(std::clamp(std::lround(acc[k]), 0L, 255L)) << (16 - 8 * k);
                }
                worst = std::max(worst, MaxDiff(Px(*s, x, y), want));
            }
        }
        EXPECT_LE(worst, 2);
    }
}

TEST(ImageSampling, CubicFarFromThePatternOrigin) {
    // A repeating pattern sampled 100 000 px from its origin (beyond pixman's 16.16 transform):
    // the translation is reduced by whole periods.
    std::vector<uint32_t> px(4, 0xFF2040C0);
    // All four pixels hold one colour, so each phase of the pattern gives the same result and the
    // checks need no exact offset.
    auto img = Image::MakeRasterCopy(Pixmap(ImageInfo::MakeN32Premul(2, 2), px.data(), 8));
    auto s = Surface::MakeRasterN32Premul(16, 16);
    // Cancels the rectangle's x of 100000, so the fill lands on the surface while the pattern's
    // origin lies far to its left. A signed 16.16 number ends just below 32768.
    s->canvas()->translate(-100000, 0);
    Paint p;
    p.setShader(img->makeShader(TileMode::Repeat, TileMode::Repeat,
                                SamplingOptions(CubicResampler::Mitchell())));
    s->canvas()->drawRect(Rect::MakeLTRB(100000, 0, 100016, 16), p);
    EXPECT_EQ(Px(*s, 8, 8), 0xFF2040C0u);
    EXPECT_EQ(Px(*s, 0, 15), 0xFF2040C0u);
    // A decal pattern that far away cannot be reduced; it is transparent there (nothing may
    // wrap around onto the image).
    auto d = Surface::MakeRasterN32Premul(16, 16);
    d->canvas()->translate(-100000, 0);
    Paint q;
    q.setShader(img->makeShader(TileMode::Decal, TileMode::Decal,
                                SamplingOptions(CubicResampler::Mitchell())));
    d->canvas()->drawRect(Rect::MakeLTRB(100000, 0, 100016, 16), q);
    EXPECT_EQ(Px(*d, 8, 8), 0u);
}

TEST(ImageSampling, ShaderTilingAndSingularMatrices) {
    std::vector<uint32_t> px = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    // Row by row the image is red, green, then blue, white: four different colours, so a swapped
    // axis or an offset by one shows.
    auto img = Image::MakeRasterCopy(Pixmap(ImageInfo::MakeN32Premul(2, 2), px.data(), 8));
    auto repeat =
        DrawShader(6, 6, img->makeShader(TileMode::Repeat, TileMode::Repeat, SamplingOptions()));
    EXPECT_EQ(Px(*repeat, 4, 5), 0xFF0000FFu);  // (0, 1) of the image
    Matrix at = Matrix::Translate(2, 2);
    auto decal =
        DrawShader(6, 6, img->makeShader(TileMode::Decal, TileMode::Decal, SamplingOptions(), &at));
    // With the image moved to (2, 2) it covers pixels 2 and 3 on both axes: (3, 3) is its white
    // corner, and the next two points lie outside it.
    EXPECT_EQ(Px(*decal, 3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(Px(*decal, 5, 5), 0u);
    EXPECT_EQ(Px(*decal, 0, 3), 0u);
    // An extra local translation re-anchors the pattern.
    auto moved = img->makeShader(TileMode::Decal, TileMode::Decal, SamplingOptions(), &at)
                     ->makeWithLocalMatrix(Matrix::Translate(1, 0));
    // Both translations add up to (3, 2), so that pixel shows the image's first one, red.
    EXPECT_EQ(Px(*DrawShader(6, 6, moved), 3, 2), 0xFFFF0000u);
    Matrix singular = Matrix::Scale(1, 0);
    EXPECT_FALSE(img->makeShader(TileMode::Clamp, TileMode::Clamp, SamplingOptions(), &singular));
    // The paint's alpha scales image shaders too.
    auto half = DrawShader(
        2, 2, img->makeShader(TileMode::Clamp, TileMode::Clamp, SamplingOptions()), 0.5f);
    EXPECT_LE(MaxDiff(Px(*half, 0, 0), 0x80800000u), 1);
}

TEST(ColorFilters, BlendSrcInTakesTheColourAndKeepsTheAlpha) {
    struct Case {
        const char* name;
        Color paint;
        float alpha;
        bool gradient;
        uint32_t want;
    };
    // SrcIn keeps only the source's alpha and multiplies the filter's colour by it: green at 127 /
    // 255 is 0x7F007F00 premultiplied. What the paint or gradient had as colour drops out.
    const Case cases[] = {
        {"opaque blue becomes green", 0xFF0000FF, 1, false, 0xFF00FF00},
        {"alpha 127 carries through", 0xFF0000FF, 127 / 255.0f, false, 0x7F007F00},
        {"through a gradient", 0xFF000000, 1, true, 0xFF00FF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Surface::MakeRasterN32Premul(4, 4);
        Paint p;
        p.setColor(c.paint);
        // Must follow setColor, whose argument carries an alpha of its own.
        p.setAlphaf(c.alpha);
        p.setColorFilter(ColorFilter::MakeBlend(kGreen, BlendMode::SrcIn));
        if (c.gradient) {
            Color4f cols[] = {kRed, kBlue};
            p.setShader(Shader::MakeLinear({0, 0}, {4, 0}, cols, nullptr, 2));
        }
        s->canvas()->drawRect(Rect::MakeWH(4, 4), p);
        EXPECT_LE(MaxDiff(Px(*s, 2, 2), c.want), 1) << test::Hex(Px(*s, 2, 2));
    }
    // A mode the filter does not take gives a null filter.
    EXPECT_FALSE(ColorFilter::MakeBlend(kGreen, BlendMode::SrcOver));
}

}  // namespace
}  // namespace kxgfx
