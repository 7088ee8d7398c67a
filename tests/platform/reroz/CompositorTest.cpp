#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/reroz/Compositor.h"

namespace reroz::pixels {
namespace {

TEST(CompositorTest, StraightColoursBecomePremultipliedAndBack) {
    const Premul half = PremultiplyColour({1.0f, 0.5f, 0.0f, 0.5f});
    EXPECT_EQ(half[0], 128);
    EXPECT_EQ(half[1], 64);
    EXPECT_EQ(half[2], 0);
    EXPECT_EQ(half[3], 128);
    const auto straight = Unpremultiply(half.data());
    EXPECT_NEAR(straight[0], 255, 1);
    EXPECT_NEAR(straight[1], 128, 1);
    EXPECT_EQ(straight[3], 128);
}

TEST(CompositorTest, HalfMixOfRedAndBlueIsPurpleOnEncodedValues) {
    Surface a(4, 2);
    Surface b(4, 2);
    Fill(a, {0, 0, 4, 2}, PremultiplyColour({1, 0, 0, 1}));
    Fill(b, {0, 0, 4, 2}, PremultiplyColour({0, 0, 1, 1}));
    Surface out(4, 2);
    Mix(out, a, b, {0, 0, 4, 2}, 128);
    EXPECT_EQ(out.Row(1)[0], 128);
    EXPECT_EQ(out.Row(1)[1], 0);
    EXPECT_EQ(out.Row(1)[2], 128);
    EXPECT_EQ(out.Row(1)[3], 255);
}

TEST(CompositorTest, ScaledDrawCoversExactlyItsRectangleAndClips) {
    Surface src(2, 2);
    Fill(src, {0, 0, 2, 2}, PremultiplyColour({0, 1, 0, 1}));
    Surface dst(10, 10);
    DrawOver(dst, src, {2, 3, 4, 5}, {0, 0, 10, 10}, 255);
    int covered = 0;
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 8;
            EXPECT_EQ(dst.Row(y)[x * 4 + 3], inside ? 255 : 0) << x << "," << y;
            covered += inside;
        }
    }
    EXPECT_EQ(covered, 20);
    // Placements partly outside the destination are clipped, not wrapped.
    Surface edge(4, 4);
    DrawOver(edge, src, {-2, -2, 4, 4}, {0, 0, 4, 4}, 255);
    EXPECT_EQ(edge.Row(1)[1 * 4 + 3], 255);
    EXPECT_EQ(edge.Row(2)[2 * 4 + 3], 0);
}

TEST(CompositorTest, OverHonoursSourceAlphaAndOpacity) {
    Surface dst(1, 1);
    Fill(dst, {0, 0, 1, 1}, PremultiplyColour({0, 0, 1, 1}));
    FillOver(dst, {0, 0, 1, 1}, PremultiplyColour({1, 0, 0, 1}), 64);
    EXPECT_NEAR(dst.Row(0)[0], 64, 1);
    EXPECT_NEAR(dst.Row(0)[2], 191, 1);
    EXPECT_EQ(dst.Row(0)[3], 255);
}

TEST(CompositorTest, BgraRoundTripKeepsStraightColours) {
    const uint8_t bgra[8] = {10, 20, 200, 255, 40, 80, 160, 128};
    Surface s(2, 1);
    FromStraightBgra(s, bgra, 8);
    EXPECT_EQ(s.Row(0)[0], 200);  // red first in the surface
    uint8_t back[8] = {};
    ToStraightBgra(s, back);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(back[i], bgra[i], 1) << i;
    }
}

// Premultiplied rows (as the 2D library draws) give the very bytes their straight reading gave:
// unpremultiplied with the library's rounding, then premultiplied again. Every colour under every
// alpha, those above their alpha included, on a width that leaves a tail after the blocks of four.
TEST(CompositorTest, PremultipliedBgraMatchesTheStraightRoundTrip) {
    const int32_t width = 257;
    const int32_t height = 256;
    std::vector<uint8_t> premul(size_t(width) * height * 4);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        const uint32_t c = uint32_t(i % 256);
        premul[i * 4 + 0] = uint8_t(c);
        premul[i * 4 + 1] = uint8_t(255 - c);
        premul[i * 4 + 2] = uint8_t(c ^ 0x5A);
        premul[i * 4 + 3] = uint8_t(i / 256);
    }
    // What the library's read-back made of them.
    std::vector<uint8_t> straight(premul.size());
    for (size_t i = 0; i < premul.size(); i += 4) {
        const uint32_t a = premul[i + 3];
        const uint32_t inverse = a == 0 ? 0 : (255u * 65536u + a / 2) / a;
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t c = premul[i + k];
            straight[i + k] =
                uint8_t(a == 255 ? c : std::min<uint32_t>((c * inverse + 32768) >> 16, 255));
        }
        straight[i + 3] = uint8_t(a);
    }
    Surface before(width, height);
    FromStraightBgra(before, straight.data(), width * 4);
    Surface now(width, height);
    FromPremultipliedBgra(now, premul.data(), width * 4);
    ASSERT_EQ(now.data.size(), before.data.size());
    size_t differing = 0;
    for (size_t i = 0; i < now.data.size(); ++i) {
        differing += now.data[i] != before.data[i];
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(now.Row(0)[4 * 7 + 0], 0);               // a colour over no alpha is none
    const size_t at = (size_t(200) * width + 10) * 4;  // red first in the surface
    EXPECT_EQ(now.Row(200)[4 * 10 + 0], std::min(premul[at + 2], premul[at + 3]));
}

// Opaque and empty blocks of four take a short way; every pixel must still match the formula
// (an empty pixel with a colour becomes zero, a block with one translucent pixel is exact).
TEST(CompositorTest, StraightBgraBlocksMatchThePerPixelFormula) {
    const int32_t width = 15;
    std::vector<uint8_t> bgra(size_t(width) * 4 * 2);
    for (int32_t i = 0; i < width * 2; ++i) {
        const int32_t block = (i % width) / 4;
        uint8_t alpha = 255;
        if (block == 1) {
            alpha = 0;  // empty block, colours left in
        } else if (block == 2 && i % 4 == 1) {
            alpha = 77;  // one translucent pixel in an otherwise opaque block
        } else if (block == 3) {
            alpha = uint8_t(40 + 50 * (i % 4));  // the tail, pixel by pixel
        }
        bgra[size_t(i) * 4 + 0] = uint8_t(13 * i + 7);
        bgra[size_t(i) * 4 + 1] = uint8_t(29 * i + 3);
        bgra[size_t(i) * 4 + 2] = uint8_t(251 - 5 * i);
        bgra[size_t(i) * 4 + 3] = alpha;
    }
    Surface s(width, 2);
    FromStraightBgra(s, bgra.data(), width * 4);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* in = bgra.data() + (size_t(y) * width + size_t(x)) * 4;
            const uint32_t a = in[3];
            const auto premul = [a](uint32_t c) {
                return (c * a + 128 + ((c * a + 128) >> 8)) >> 8;
            };
            const uint8_t* out = s.Row(y) + size_t(x) * 4;
            EXPECT_EQ(out[0], premul(in[2])) << x << "," << y;
            EXPECT_EQ(out[1], premul(in[1])) << x << "," << y;
            EXPECT_EQ(out[2], premul(in[0])) << x << "," << y;
            EXPECT_EQ(out[3], a) << x << "," << y;
        }
    }
}

TEST(CompositorTest, InvertAndBlurActOnlyWhereTheMaskCovers) {
    Surface dst(8, 8);
    Fill(dst, {0, 0, 8, 8}, PremultiplyColour({0.2f, 0.4f, 0.6f, 1}));
    Fill(dst, {0, 0, 4, 8}, PremultiplyColour({1, 1, 1, 1}));
    Surface mask(8, 8);
    Fill(mask, {0, 0, 8, 4}, PremultiplyColour({1, 1, 1, 1}));
    Surface inverted = dst;
    InvertMasked(inverted, mask, {0, 0, 8, 8});
    EXPECT_EQ(inverted.Row(0)[0], 0);             // white under the mask turns black
    EXPECT_EQ(inverted.Row(7)[0], 255);           // outside the mask it stays
    EXPECT_NEAR(inverted.Row(0)[7 * 4], 204, 1);  // 0.2 → 0.8
    Surface blurred = dst;
    BlurMasked(blurred, mask, {0, 0, 8, 8}, 2, 1.0f);
    // Across the white / blue edge the blur mixes; below the mask nothing changes.
    EXPECT_GT(blurred.Row(0)[4 * 4], dst.Row(0)[4 * 4]);
    EXPECT_EQ(blurred.Row(7)[4 * 4], dst.Row(7)[4 * 4]);
}

// "saturation" is the blurred picture's share against the sharp one: 0 changes nothing, 1 is
// the blur alone and a half lies half way between, for small radii and for the large ones
// drawn from a shrunk copy; at every share a flat colour keeps its exact value.
TEST(CompositorTest, SaturationMixesTheBlurWithTheSharpPicture) {
    for (const int32_t radius : {3, 20}) {
        SCOPED_TRACE(radius);
        const int32_t w = 120;
        const int32_t h = 40;
        Surface dst(w, h);
        Fill(dst, {0, 0, w, h}, PremultiplyColour({0, 0, 0, 1}));
        Fill(dst, {0, 0, 60, h}, PremultiplyColour({1, 1, 1, 1}));
        Surface mask(w, h);
        Fill(mask, {0, 0, w, h}, PremultiplyColour({1, 1, 1, 1}));
        Surface none = dst;
        BlurMasked(none, mask, {0, 0, w, h}, radius, 0.0f);
        EXPECT_EQ(std::memcmp(none.Row(20), dst.Row(20), size_t(w) * 4), 0) << "0: unchanged";
        Surface full = dst;
        BlurMasked(full, mask, {0, 0, w, h}, radius, 1.0f);
        Surface half = dst;
        BlurMasked(half, mask, {0, 0, w, h}, radius, 0.5f);
        const int32_t x = 58;  // white, just before the step
        ASSERT_LT(full.Row(20)[x * 4], 240) << "the step is blurred";
        EXPECT_NEAR(half.Row(20)[x * 4], (255 + full.Row(20)[x * 4]) / 2.0, 1.0) << "half way";
        for (const float share : {0.25f, 0.5f, 1.0f}) {
            Surface flat(w, h);
            Fill(flat, {0, 0, w, h}, PremultiplyColour({0, 128 / 255.0f, 128 / 255.0f, 1}));
            const Surface before = flat;
            BlurMasked(flat, mask, {0, 0, w, h}, radius, share);
            EXPECT_EQ(std::memcmp(flat.Row(20), before.Row(20), size_t(w) * 4), 0) << share;
        }
    }
}

// Large radii blur a shrunk copy and read it back: a flat colour stays exactly itself, a step
// between white and black becomes a ramp as wide as the radius's blur that rises steadily and
// is even about the step, and nothing outside the mask changes. Sizes that are no multiple of
// the shrinking factor keep their last columns and rows.
TEST(CompositorTest, LargeBlursAreSoftEvenAndKeepFlatColours) {
    for (const int32_t radius : {10, 20, 40}) {
        SCOPED_TRACE(radius);
        const int32_t w = 203;
        const int32_t h = 61;
        Surface dst(w, h);
        Fill(dst, {0, 0, w, h}, PremultiplyColour({0.2f, 0.6f, 0.4f, 1}));
        Fill(dst, {0, 40, w, 21}, PremultiplyColour({0, 0, 0, 1}));
        Fill(dst, {0, 40, 101, 21}, PremultiplyColour({1, 1, 1, 1}));
        Surface mask(w, h);
        Fill(mask, {0, 0, w, 30}, PremultiplyColour({1, 1, 1, 1}));
        Fill(mask, {0, 45, w, 16}, PremultiplyColour({1, 1, 1, 1}));
        const Surface before = dst;
        Surface flat = dst;
        BlurMasked(flat, mask, {0, 0, w, 30}, radius, 1.0f);
        for (int32_t y = 0; y < 30; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                for (int c = 0; c < 4; ++c) {
                    ASSERT_EQ(flat.Row(y)[x * 4 + c], before.Row(y)[x * 4 + c])
                        << x << ", " << y << " channel " << c;
                }
            }
        }
        BlurMasked(dst, mask, {0, 40, w, 21}, radius, 1.0f);
        for (int32_t y = 40; y < 45; ++y) {
            EXPECT_EQ(std::memcmp(dst.Row(y), before.Row(y), size_t(w) * 4), 0)
                << "outside the mask, row " << y;
        }
        const uint8_t* row = dst.Row(52);
        int32_t previous = 256;
        for (int32_t x = 0; x < w; ++x) {
            EXPECT_LE(int32_t(row[x * 4]), previous) << "falls steadily at " << x;
            previous = row[x * 4];
        }
        // Even about the step (between columns 100 and 101): a few levels apart at most.
        for (int32_t d = 0; d < radius; ++d) {
            EXPECT_NEAR(int32_t(row[(100 - d) * 4]), 255 - int32_t(row[(101 + d) * 4]), 8) << d;
        }
        EXPECT_LT(row[(100 - radius / 3) * 4], 250) << "soft well inside the radius";
        EXPECT_GT(row[(100 - 2 * radius) * 4], 240) << "nearly white again two radii away";
        EXPECT_EQ(row[(w - 1) * 4 + 3], 255) << "the last column";
    }
}

}  // namespace
}  // namespace reroz::pixels

namespace reroz::pixels {
namespace {

// The blend written out per byte: s = in × opacity / 255 (in at 255), out = s + out × (255 −
// s.alpha) / 255, both rounded to nearest, the result narrowed to a byte.
uint32_t RoundDiv255(uint32_t x) {
    return (x + 127) / 255;
}

}  // namespace

// Over and the unscaled draw follow the formula byte for byte, whatever the run's alignment,
// opacity and pixels: empty, opaque, translucent and not properly premultiplied.
TEST(CompositorTest, OverFollowsTheBlendFormulaOnEveryPixel) {
    for (const uint32_t opacity : {255u, 254u, 77u, 0u}) {
        for (const int32_t width : {1, 3, 4, 5, 17, 64}) {
            SCOPED_TRACE(std::to_string(opacity) + " over " + std::to_string(width));
            Surface src(width, 3), dst(width, 3);
            uint32_t seed = 12345u + uint32_t(width) * 7u + opacity;
            const auto next = [&] {
                seed = seed * 1664525u + 1013904223u;
                return uint8_t(seed >> 24);
            };
            for (size_t i = 0; i < src.data.size(); i += 4) {
                const int kind = int(i / 4) % 5;
                const uint8_t a = kind == 0 ? 0 : kind == 1 ? 255 : next();
                for (int c = 0; c < 3; ++c)
                    src.data[i + size_t(c)] = kind == 0 ? 0 : kind == 4 ? next() : next() % (a + 1);
                src.data[i + 3] = a;
                for (int c = 0; c < 4; ++c)
                    dst.data[i + size_t(c)] = next();
            }
            auto want = dst.data;
            for (size_t i = 0; i < want.size(); i += 4) {
                uint32_t s[4];
                for (int c = 0; c < 4; ++c) {
                    const uint32_t v = src.data[i + size_t(c)];
                    s[c] = opacity == 255 ? v : RoundDiv255(v * opacity);
                }
                for (int c = 0; c < 4; ++c)
                    want[i + size_t(c)] =
                        uint8_t(s[c] + RoundDiv255(want[i + size_t(c)] * (255 - s[3])));
            }
            Surface over = dst;
            Over(over, src, {0, 0, width, 3}, opacity);
            EXPECT_EQ(over.data, want);
            Surface drawn = dst;
            DrawOver(drawn, src, {0, 0, double(width), 3}, {0, 0, width, 3}, opacity);
            EXPECT_EQ(drawn.data, want);
        }
    }
}

}  // namespace reroz::pixels
