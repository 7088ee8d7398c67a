// The finishing stage's kernels that do several pixels at a time against the plain loop: the same
// bytes on random pictures, for pins that fold, reach past the picture or leave it as it is, and
// random pins, with and without colour adjustment and edge blends, on sizes that leave a tail of
// a row.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/reroz/FrameComposerFinish.h"

namespace reroz::output_finish_kernels_test {
namespace {

using finish::Kernel;
using pixels::Surface;

// Random premultiplied pixels; every `opaqueEvery`-th row is opaque, the others have any alpha
// (0 and 255 included).
Surface RandomPicture(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Surface s(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = s.Row(y) + size_t(x) * 4;
            const uint32_t pick = rng() % 8;
            const uint32_t a = y % 3 == 0 || pick < 4 ? 255 : pick == 4 ? 0 : rng() % 256;
            for (int k = 0; k < 3; ++k) {
                p[k] = uint8_t((rng() % 256) * a / 255);
            }
            p[3] = uint8_t(a);
        }
    }
    return s;
}

struct Pin {
    const char* name;
    int32_t mode;
    // Top-left, top-right, bottom-left, bottom-right as fractions of the output's size.
    std::array<float, 8> corners;
};

const Pin kPins[] = {
    {"none", 0, {}},
    {"identity", 1, {0, 0, 1, 0, 0, 1, 1, 1}},
    {"keystone", 1, {0.02f, 0.03f, 0.97f, 0.01f, 0.01f, 0.96f, 0.99f, 0.98f}},
    {"zoomed past the edges", 1, {-0.3f, -0.2f, 1.25f, -0.1f, -0.2f, 1.3f, 1.2f, 1.2f}},
    {"folded", 1, {0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f}},
    {"bow tie", 1, {0.1f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f}},
    {"strong perspective", 1, {0.45f, 0.0f, 0.55f, 0.0f, -2.0f, 1.0f, 3.0f, 1.0f}},
    {"shrunk to a corner", 1, {0.6f, 0.6f, 0.61f, 0.6f, 0.6f, 0.61f, 0.61f, 0.61f}},
};

OutputRecord Record(int32_t w, int32_t h, const Pin& pin, bool adjust, bool blend, int alphaMode,
                    bool lift = true) {
    OutputRecord r;
    r.mode.width = w;
    r.mode.height = h;
    r.alphaMode = alphaMode;
    r.cornerPin.mode = pin.mode;
    for (size_t i = 0; i < 8; ++i) {
        r.cornerPin.corners[i] = pin.corners[i] * float(i % 2 == 0 ? w : h);
    }
    if (adjust) {
        r.colorAdjustment.enabled = 1;
        r.colorAdjustment.gamma = 1.3f;
        r.colorAdjustment.contrast = 0.2f;
        r.colorAdjustment.brightness = -0.03f;
        r.colorAdjustment.redLevel = 0.1f;
        r.colorAdjustment.blackLevel = 0.05f;
    }
    if (blend) {
        r.edgeBlend.blackLevel = lift ? 0.1f : 0.0f;
        for (size_t i = 0; i < 4; ++i) {
            r.edgeBlend.blocks[i].enabled = 1;
            r.edgeBlend.blocks[i].mode = int32_t(i % 3);
            r.edgeBlend.blocks[i].radius = float(3 + 5 * i);
            r.edgeBlend.blocks[i].gamma = 2.2f;
        }
    }
    return r;
}

Surface Finish(const OutputRecord& record, const Surface& src, Kernel kernel) {
    finish::Plan plan;
    finish::MakePlan(record, src.width, src.height, plan);
    plan.kernel = kernel;
    Surface out = src;
    if (plan.Any()) {
        Surface dst(src.width, src.height);
        // In bands of uneven height, as the band workers finish them.
        for (int32_t y = 0; y < src.height; y += 7) {
            finish::FinishRows(plan, src, plan.pin ? dst : out, y, y + 7);
        }
        if (plan.pin) {
            out.swap(dst);
        }
    }
    return out;
}

// The first differing pixel, or nothing.
::testing::AssertionResult SameBytes(const Surface& got, const Surface& want) {
    for (int32_t y = 0; y < want.height; ++y) {
        for (int32_t x = 0; x < want.width; ++x) {
            const uint8_t* g = got.Row(y) + size_t(x) * 4;
            const uint8_t* w = want.Row(y) + size_t(x) * 4;
            if (std::memcmp(g, w, 4) != 0) {
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << ": (" << int(g[0]) << "," << int(g[1]) << ","
                       << int(g[2]) << "," << int(g[3]) << ") want (" << int(w[0]) << ","
                       << int(w[1]) << "," << int(w[2]) << "," << int(w[3]) << ")";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

class OutputFinishKernelsTest : public ::testing::TestWithParam<Kernel> {};

TEST_P(OutputFinishKernelsTest, GiveThePlainLoopsBytes) {
    const Kernel kernel = GetParam();
    if (!finish::KernelAvailable(kernel)) {
        GTEST_SKIP() << "this processor lacks the kernel";
    }
    struct Size {
        int32_t w, h;
    };
    // Tails of every length after the last full group of 8 and 4; a picture of one column or
    // row, where the kernels leave it to the plain loop.
    const Size sizes[] = {{64, 36}, {37, 23}, {13, 9}, {2, 2}, {1, 5}, {6, 1}};
    uint32_t seed = 1;
    for (const Size& size : sizes) {
        const Surface src = RandomPicture(size.w, size.h, seed++);
        for (const Pin& pin : kPins) {
            // Stages 4 and 5 blend without a black lift (straight and with alpha), which the
            // kernels take eight pixels at a time.
            for (int stages = 0; stages < 6; ++stages) {
                const bool adjust = (stages & 1) != 0;
                const bool blend = (stages & 2) != 0 || stages >= 4;
                const bool lift = stages < 4;
                const int alphaMode = stages == 3 || stages == 5 ? 1 : 0;
                SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " " +
                             pin.name + (adjust ? " adjusted" : "") + (blend ? " blended" : "") +
                             (blend && !lift ? " without lift" : "") +
                             (alphaMode != 0 ? " with alpha" : ""));
                const OutputRecord record =
                    Record(size.w, size.h, pin, adjust, blend, alphaMode, lift);
                EXPECT_TRUE(
                    SameBytes(Finish(record, src, kernel), Finish(record, src, Kernel::kScalar)));
            }
        }
    }
}

// Random pins (corners anywhere from half the picture before it to half past it, so folds, bow
// ties and pins reaching past the edges come up) with the other stages on or off at random.
TEST_P(OutputFinishKernelsTest, RandomPinsGiveThePlainLoopsBytes) {
    const Kernel kernel = GetParam();
    if (!finish::KernelAvailable(kernel)) {
        GTEST_SKIP() << "this processor lacks the kernel";
    }
    std::mt19937 rng(20261217);
    std::uniform_real_distribution<float> corner(-0.5f, 1.5f);
    for (int round = 0; round < 150; ++round) {
        const int32_t w = 1 + int32_t(rng() % 70);
        const int32_t h = 1 + int32_t(rng() % 40);
        const Surface src = RandomPicture(w, h, uint32_t(1000 + round));
        Pin pin{"random", 1, {}};
        for (float& c : pin.corners) {
            c = corner(rng);
        }
        const uint32_t stages = rng();
        const OutputRecord record = Record(w, h, pin, (stages & 1) != 0, (stages & 2) != 0,
                                           int((stages >> 2) & 1), (stages & 8) != 0);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(w) + "x" +
                     std::to_string(h) + " stages " + std::to_string(stages & 15));
        ASSERT_TRUE(SameBytes(Finish(record, src, kernel), Finish(record, src, Kernel::kScalar)));
    }
}

TEST_P(OutputFinishKernelsTest, IdentityPinKeepsThePictureInPlace) {
    const Kernel kernel = GetParam();
    if (!finish::KernelAvailable(kernel)) {
        GTEST_SKIP() << "this processor lacks the kernel";
    }
    const Surface src = RandomPicture(67, 31, 99);
    // Onto the output's own corners: nothing to do, every byte as it was.
    EXPECT_TRUE(SameBytes(Finish(Record(67, 31, kPins[1], false, false, 0), src, kernel), src));
    // A hair off them it is resampled: every pixel centre maps onto itself up to the
    // projection's rounding, which may leave a sample a weight step (1/256) short of its centre
    // in x and in y: within two levels, while a picture moved by a pixel would be off by far
    // more.
    const Pin nearly{"nearly the identity", 1, {0, 0, 1, 0, 0, 1, 1, 0.99999f}};
    const Surface out = Finish(Record(67, 31, nearly, false, false, 0), src, kernel);
    for (size_t i = 0; i < src.data.size(); ++i) {
        ASSERT_LE(std::abs(int(out.data[i]) - int(src.data[i])), 2) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, OutputFinishKernelsTest,
                         ::testing::Values(Kernel::kScalar, Kernel::kSse2, Kernel::kAvx2),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                             switch (info.param) {
                                 case Kernel::kSse2:
                                     return std::string("Sse2");
                                 case Kernel::kAvx2:
                                     return std::string("Avx2");
                                 default:
                                     return std::string("Scalar");
                             }
                         });

}  // namespace
}  // namespace reroz::output_finish_kernels_test
