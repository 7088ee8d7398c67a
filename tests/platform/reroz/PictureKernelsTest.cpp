// The per-pixel kernels that media pictures go through every frame, against their formulas
// written out per pixel: the fast paths must give the same bytes whatever the width.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/MediaPlayer.h"

namespace reroz::pixels {
namespace {

uint8_t NextByte(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return uint8_t(seed >> 24);
}

TEST(PictureKernelsTest, InvertFollowsItsFormulaOnEveryPixel) {
    for (const int32_t width : {1, 3, 4, 5, 17}) {
        SCOPED_TRACE("width " + std::to_string(width));
        Surface dst(width, 3), mask(width, 3);
        uint32_t seed = 777u + uint32_t(width);
        for (size_t i = 0; i < dst.data.size(); i += 4) {
            const uint8_t a = NextByte(seed);
            for (int c = 0; c < 3; ++c) {
                dst.data[i + size_t(c)] = uint8_t(NextByte(seed) % (a + 1));
            }
            dst.data[i + 3] = a;
            // Mask pixels: none, full and partial cover.
            const int kind = int(i / 4) % 3;
            mask.data[i + 3] = kind == 0 ? 0 : kind == 1 ? 255 : NextByte(seed);
        }
        auto want = dst.data;
        for (size_t i = 0; i < want.size(); i += 4) {
            const uint32_t k = mask.data[i + 3];
            const uint32_t a = want[i + 3];
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = want[i + size_t(c)];
                const uint32_t inverse = a - std::min(v, a);
                want[i + size_t(c)] = uint8_t((v * (255 - k) + inverse * k + 127) / 255);
            }
        }
        InvertMasked(dst, mask, {0, 0, width, 3});
        EXPECT_EQ(dst.data, want);
    }
}

TEST(PictureKernelsTest, ArrangementCropsTurnsAndFlipsLikeItsFormula) {
    // A 7 × 5 picture whose pixels name their place; one pixel cropped from the top and the
    // left, two from the right.
    Surface source(7, 5);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 7; ++x) {
            source.Row(y)[x * 4] = uint8_t(x);
            source.Row(y)[x * 4 + 1] = uint8_t(y);
            source.Row(y)[x * 4 + 3] = 255;
        }
    }
    const int32_t w = 4;  // 7 - 1 - 2
    const int32_t h = 4;  // 5 - 1
    for (const int32_t rotation : {0, 90, 180, 270}) {
        for (const int32_t flip : {0, 1, 2, 3}) {
            SCOPED_TRACE(std::to_string(rotation) + " degrees, flip " + std::to_string(flip));
            PictureArrangement arrangement;
            arrangement.insets = {1, 0, 1, 2};  // top, bottom, left, right
            arrangement.rotation = rotation;
            arrangement.flip = flip;
            const Surface out = ArrangePicture(source, arrangement);
            const bool swap = rotation == 90 || rotation == 270;
            ASSERT_EQ(out.width, swap ? h : w);
            ASSERT_EQ(out.height, swap ? w : h);
            for (int32_t y = 0; y < out.height; ++y) {
                for (int32_t x = 0; x < out.width; ++x) {
                    const int32_t fx = (flip & 2) != 0 ? out.width - 1 - x : x;
                    const int32_t fy = (flip & 1) != 0 ? out.height - 1 - y : y;
                    // Turning clockwise: the output's top row is the source's left column,
                    // read from the bottom up.
                    std::array<int32_t, 2> at{fx, fy};
                    if (rotation == 90) {
                        at = {fy, h - 1 - fx};
                    } else if (rotation == 180) {
                        at = {w - 1 - fx, h - 1 - fy};
                    } else if (rotation == 270) {
                        at = {w - 1 - fy, fx};
                    }
                    ASSERT_EQ(out.Row(y)[x * 4], 1 + at[0]) << x << "," << y;
                    ASSERT_EQ(out.Row(y)[x * 4 + 1], 1 + at[1]) << x << "," << y;
                }
            }
        }
    }
}

TEST(PictureKernelsTest, UnpremultiplyingRowsGivesEachPixelsBytes) {
    // Every channel value with every alpha (premultiplied or not: a channel above its alpha is
    // clamped), among opaque and empty runs. Whole, the eight-pixel kernel takes almost all of
    // it; in pieces of seven, the four-pixel one takes four and the plain loop three of each.
    std::vector<uint8_t> in;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t p = 0; p < 256; ++p) {
            in.insert(in.end(), {uint8_t(p), uint8_t(255 - p), uint8_t(p * 7), uint8_t(a)});
        }
        for (int i = 0; i < 9; ++i) {
            in.insert(in.end(), {uint8_t(i), uint8_t(a), 3, uint8_t(a % 2 == 0 ? 255 : 0)});
        }
    }
    const size_t pixels = in.size() / 4;
    std::vector<uint8_t> want(in.size());
    for (size_t i = 0; i < pixels; ++i) {
        const auto s = Unpremultiply(in.data() + i * 4);
        std::copy(s.begin(), s.end(), want.begin() + ptrdiff_t(i * 4));
    }
    for (const size_t piece : {pixels, size_t(7)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        std::vector<uint8_t> got(in.size());
        for (size_t at = 0; at < pixels; at += piece) {
            UnpremultiplyPixels(in.data() + at * 4, got.data() + at * 4,
                                std::min(piece, pixels - at));
        }
        for (size_t i = 0; i < pixels; ++i) {
            ASSERT_EQ(0, std::memcmp(got.data() + i * 4, want.data() + i * 4, 4))
                << "pixel " << i << " (" << int(in[i * 4]) << "," << int(in[i * 4 + 1]) << ","
                << int(in[i * 4 + 2]) << "," << int(in[i * 4 + 3]) << ")";
        }
    }
    // In place, as the readers may convert.
    std::vector<uint8_t> same = in;
    UnpremultiplyPixels(same.data(), same.data(), pixels);
    EXPECT_EQ(same, want);
}

}  // namespace
}  // namespace reroz::pixels
