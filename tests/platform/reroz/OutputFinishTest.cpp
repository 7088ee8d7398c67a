// What an output does to its composed picture, read back by pixels from the software engine:
// corner pinning, colour adjustment, edge blends, video delay, and reads that never hold up the
// frames being published.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/reroz/OutputFrames.h"
#include "platform/reroz/SoftwareEngine.h"

namespace reroz::output_finish_test {
namespace {

constexpr const char* kOut = "OUT-A";
constexpr int kLayer = 3;
constexpr int32_t kW = 192;
constexpr int32_t kH = 108;

using Rgb = std::array<int, 3>;

::testing::AssertionResult Near(std::array<uint8_t, 4> got, Rgb want, int tolerance) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int(got[c]) - want[c]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "got (" << int(got[0]) << ", " << int(got[1]) << ", " << int(got[2])
                   << ") want (" << want[0] << ", " << want[1] << ", " << want[2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

CompositionRecord Quadrant(float x, float y, std::array<float, 4> colour) {
    CompositionRecord r;
    r.rect = {x, y, 960, 540};
    r.colour = colour;
    return r;
}

// One output of 192 × 108 over the 1920 × 1080 canvas, whose four quadrants are red, green, blue
// and white.
class OutputFinishTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine->Initialize(), 0);
        record.renderId = kOut;
        record.name = "Main";
        record.mode.width = kW;
        record.mode.height = kH;
        engine->SetLayerComposition(
            kLayer,
            {Quadrant(0, 0, {1, 0, 0, 1}), Quadrant(960, 0, {0, 1, 0, 1}),
             Quadrant(0, 540, {0, 0, 1, 1}), Quadrant(960, 540, {1, 1, 1, 1})},
            0.0);
    }
    void Configure() {
        engine->ConfigureOutputs({record});
        engine->RenderFrames(1);
    }
    std::array<uint8_t, 4> At(int32_t x, int32_t y, const char* id = kOut) {
        return engine->SamplePixel(id, x, y);
    }
    void Look(const std::string& name, const char* id = kOut) {
        const std::string dir = ::testing::TempDir();
        EXPECT_TRUE(engine->SnapshotPng(id, dir + "/" + name + ".png"));
    }

    std::unique_ptr<SoftwareEngine> engine;
    OutputRecord record;
};

TEST_F(OutputFinishTest, PlainOutputShowsTheFourQuadrants) {
    Configure();
    EXPECT_TRUE(Near(At(10, 10), {255, 0, 0}, 0));
    EXPECT_TRUE(Near(At(180, 10), {0, 255, 0}, 0));
    EXPECT_TRUE(Near(At(10, 100), {0, 0, 255}, 0));
    EXPECT_TRUE(Near(At(180, 100), {255, 255, 255}, 0));
}

TEST_F(OutputFinishTest, CornerPinMovesThePicturesCornersToTheFourPoints) {
    // Top-left, top-right, bottom-left, bottom-right.
    record.cornerPin.mode = 1;
    record.cornerPin.corners = {20, 10, 170, 4, 8, 100, 186, 96};
    Configure();
    Look("corner-pin");
    struct Corner {
        int32_t x, y;    // the pinned corner
        int32_t dx, dy;  // towards the inside
        Rgb colour;      // the quadrant that corner belongs to
    };
    const Corner corners[] = {{20, 10, 1, 1, {255, 0, 0}},
                              {170, 4, -1, 1, {0, 255, 0}},
                              {8, 100, 1, -1, {0, 0, 255}},
                              {186, 96, -1, -1, {255, 255, 255}}};
    for (const Corner& c : corners) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_TRUE(Near(At(c.x + 2 * c.dx, c.y + 2 * c.dy), c.colour, 0));
        // Just outside the corner: nothing of the picture.
        EXPECT_TRUE(Near(At(c.x - 2 * c.dx, c.y - 2 * c.dy), {0, 0, 0}, 0));
    }
    // The quadrants meet where the pinned picture's middle lies, not at the output's middle.
    EXPECT_TRUE(Near(At(2, 54), {0, 0, 0}, 0));
    EXPECT_TRUE(Near(At(100, 30), {0, 255, 0}, 0));
}

TEST_F(OutputFinishTest, ADegenerateCornerPinLeavesThePictureAsItIs) {
    record.cornerPin.mode = 1;
    record.cornerPin.corners = {10, 10, 10, 10, 10, 10, 10, 10};
    Configure();
    EXPECT_TRUE(Near(At(10, 10), {255, 0, 0}, 0));
    EXPECT_TRUE(Near(At(180, 100), {255, 255, 255}, 0));
}

TEST_F(OutputFinishTest, ColourAdjustmentMatchesComputedValues) {
    struct Case {
        const char* name;
        ColorAdjustmentRecord adjustment;
        Rgb red, green, blue, white;
    };
    auto make = [](float r, float g, float b, float black, float gamma, float brightness,
                   float contrast) {
        ColorAdjustmentRecord a;
        a.enabled = 1;
        a.redLevel = r;
        a.greenLevel = g;
        a.blueLevel = b;
        a.blackLevel = black;
        a.gamma = gamma;
        a.brightness = brightness;
        a.contrast = contrast;
        return a;
    };
    // Worked by hand: levels scale a channel by 1 + level; contrast scales the distance from
    // mid-grey by 1 + contrast; brightness adds; gamma takes v^(1/gamma); the black level lifts
    // v to black + (1 - black) × v.
    const Case cases[] = {
        // Neutral: a zero-filled record with the flag on changes nothing.
        {"neutral",
         make(0, 0, 0, 0, 0, 0, 0),
         {255, 0, 0},
         {0, 255, 0},
         {0, 0, 255},
         {255, 255, 255}},
        // Red at half gain: 0.5 of 255 = 128; the others untouched.
        {"levels",
         make(-0.5f, 0, -1, 0, 0, 0, 0),
         {128, 0, 0},
         {0, 255, 0},
         {0, 0, 0},
         {128, 255, 0}},
        // Brightness -0.2 then contrast 0.5: 1 -> (0.8 - 0.5) × 1.5 + 0.5 = 0.95 -> 242;
        // 0 -> (-0.2 - 0.5) × 1.5 + 0.5 < 0 -> 0. Brightness is added after contrast here:
        // 1 -> (1 - 0.5) × 1.5 + 0.5 - 0.2 = 1.05 -> 255; 0 -> -0.25 -> 0.
        {"contrast-brightness",
         make(0, 0, 0, 0, 0, -0.2f, 0.5f),
         {255, 0, 0},
         {0, 255, 0},
         {0, 0, 255},
         {255, 255, 255}},
        // Black level 0.2 lifts 0 to 51 and keeps 1 at 255; gamma 2 keeps 0 and 1.
        {"black-gamma",
         make(0, 0, 0, 0.2f, 2, 0, 0),
         {255, 51, 51},
         {51, 255, 51},
         {51, 51, 255},
         {255, 255, 255}},
        // Gamma 2 with half red: 0.5^(1/2) = 0.7071 -> 180.
        {"gamma-level",
         make(-0.5f, 0, 0, 0, 2, 0, 0),
         {180, 0, 0},
         {0, 255, 0},
         {0, 0, 255},
         {180, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record.colorAdjustment = c.adjustment;
        Configure();
        EXPECT_TRUE(Near(At(10, 10), c.red, 1));
        EXPECT_TRUE(Near(At(180, 10), c.green, 1));
        EXPECT_TRUE(Near(At(10, 100), c.blue, 1));
        EXPECT_TRUE(Near(At(180, 100), c.white, 1));
    }
    // Off again: the picture as composed.
    record.colorAdjustment.enabled = 0;
    Configure();
    EXPECT_TRUE(Near(At(180, 100), {255, 255, 255}, 0));
}

TEST_F(OutputFinishTest, ColourAdjustmentOfMidGreyFollowsGammaAndContrast) {
    // A mid-grey canvas (0.2 = 51): contrast 1 doubles its distance from 0.5 (-> 0), and gamma 2
    // of 0.2 gives 0.4472 -> 114.
    engine->SetLayerComposition(kLayer, {Quadrant(0, 0, {0.2f, 0.2f, 0.2f, 1})}, 0.0);
    record.colorAdjustment.enabled = 1;
    record.colorAdjustment.gamma = 2;
    Configure();
    EXPECT_TRUE(Near(At(10, 10), {114, 114, 114}, 1));
    record.colorAdjustment.gamma = 0;
    record.colorAdjustment.contrast = 1;
    Configure();
    EXPECT_TRUE(Near(At(10, 10), {0, 0, 0}, 0));
}

TEST_F(OutputFinishTest, EdgeBlendRampsAreGammaCorrectAndAddUpToFullLight) {
    // Two outputs of one blend, both showing white: side by side, the left screen ramps its
    // right edge and the right screen its left edge; one above the other, the top screen ramps
    // its bottom edge and the bottom screen its top edge; over 64 (or 32) pixels. Light (the
    // pixel value to the power 2.2) must add up to 1 across the overlap.
    struct Case {
        const char* name;
        size_t firstBlock, secondBlock;
        bool vertical;  // the overlap runs along y
        int32_t radius;
    };
    const Case cases[] = {{"left and right", 2, 3, false, 64}, {"top and bottom", 0, 1, true, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->SetLayerComposition(kLayer, {Quadrant(0, 0, {1, 1, 1, 1})}, 0.0);
        OutputRecord first = record;
        OutputRecord second = record;
        second.renderId = "OUT-B";
        second.name = "Second";
        // Both outputs show the white quadrant only.
        first.sourceRect = {0, 0, 960, 540};
        second.sourceRect = {0, 0, 960, 540};
        EdgeBlendBlock block;
        block.enabled = 1;
        block.mode = 0;
        block.radius = float(c.radius);
        block.intensity = 1;
        block.gamma = 2.2f;
        first.edgeBlend.blocks[c.firstBlock] = block;
        second.edgeBlend.blocks[c.secondBlock] = block;
        engine->ConfigureOutputs({first, second});
        engine->RenderFrames(1);
        Look(std::string("edge-blend-first-") + (c.vertical ? "top" : "left"), kOut);
        Look(std::string("edge-blend-second-") + (c.vertical ? "bottom" : "right"), "OUT-B");
        // (along, across): along the ramp, and a line across it.
        auto at = [&](int32_t along, int32_t across, const char* id = kOut) {
            return c.vertical ? At(across, along, id) : At(along, across, id);
        };
        const int32_t size = c.vertical ? kH : kW;
        const int32_t across = c.vertical ? 100 : 50;
        // Untouched before the ramp, and along the edges the blend does not cover.
        EXPECT_TRUE(Near(at(0, across), {255, 255, 255}, 0));
        EXPECT_TRUE(Near(at(size - c.radius - 1, across), {255, 255, 255}, 0));
        EXPECT_TRUE(Near(at(size - 1, across, "OUT-B"), {255, 255, 255}, 0));
        EXPECT_TRUE(Near(c.vertical ? At(0, 40) : At(90, 0), {255, 255, 255}, 0));
        double previous = 2.0;
        for (int32_t i = 0; i < c.radius; ++i) {
            const int32_t a0 = size - c.radius + i;  // the first output's overlap line
            const double a = std::pow(at(a0, across)[0] / 255.0, 2.2);
            const double b = std::pow(at(i, across, "OUT-B")[0] / 255.0, 2.2);
            EXPECT_NEAR(a + b, 1.0, 0.03) << "line " << i;
            // Linear in light: 1 - t at the pixel centre.
            EXPECT_NEAR(a, 1.0 - (i + 0.5) / c.radius, 0.02) << "line " << i;
            EXPECT_LT(a, previous);
            previous = a;
        }
    }
}

// The black-level compensation of a blend lifts the black of the picture outside the ramps, but
// not the black around a corner-pinned picture, where the output shows nothing: on a plain
// output and on a key output (whose colour stage lays the picture's coverage over black).
TEST_F(OutputFinishTest, BlendBlackLiftStaysInsideThePinnedPicture) {
    // The top-left quadrant black, so the picture has black of its own to lift.
    engine->SetLayerComposition(kLayer,
                                {Quadrant(0, 0, {0, 0, 0, 1}), Quadrant(960, 0, {0, 1, 0, 1}),
                                 Quadrant(0, 540, {0, 0, 1, 1}), Quadrant(960, 540, {1, 1, 1, 1})},
                                0.0);
    record.cornerPin.mode = 1;
    record.cornerPin.corners = {30, 20, 160, 14, 24, 96, 170, 90};
    record.edgeBlend.blackLevel = 0.2f;
    record.edgeBlend.blocks[2].enabled = 1;  // the right edge ramps
    record.edgeBlend.blocks[2].radius = 16;
    record.edgeBlend.blocks[2].intensity = 1;
    record.edgeBlend.blocks[2].gamma = 2.2f;
    const struct {
        const char* name;
        bool key;
        Rgb picturesBlack;  // the black quadrant inside the pin
    } cases[] = {{"plain", false, {51, 51, 51}}, {"key", true, {255, 255, 255}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record.colorAdjustment.enabled = c.key ? 1 : 0;
        record.colorAdjustment.blackLevel = c.key ? 1.0f : 0.0f;
        Configure();
        Look(std::string("blend-lift-pinned-") + c.name);
        EXPECT_TRUE(Near(At(50, 35), c.picturesBlack, 1));
        EXPECT_TRUE(Near(At(140, 35), c.key ? Rgb{255, 255, 255} : Rgb{51, 255, 51}, 1));
        // Around the picture, on every side and in the ramp's columns: black, not lifted.
        for (const auto& [x, y] : {std::pair{5, 5}, std::pair{10, 60}, std::pair{100, 4},
                                   std::pair{100, 104}, std::pair{188, 50}, std::pair{180, 100}}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_TRUE(Near(At(x, y), {0, 0, 0}, 0));
        }
    }
}

TEST_F(OutputFinishTest, TopAndBottomRampsMeetLeftAndRightRampsInTheCorner) {
    // A screen in the middle of a grid: its right and bottom edges both ramp, and the corner
    // keeps the product of the two.
    engine->SetLayerComposition(kLayer, {Quadrant(0, 0, {1, 1, 1, 1})}, 0.0);
    record.sourceRect = {0, 0, 960, 540};
    for (size_t block : {size_t(0), size_t(2)}) {
        record.edgeBlend.blocks[block].enabled = 1;
        record.edgeBlend.blocks[block].radius = 20;
        record.edgeBlend.blocks[block].gamma = 1.0f;  // light equals the pixel value
    }
    Configure();
    Look("edge-blend-corner");
    const double t = 1.0 - 9.5 / 20.0;  // 10 pixels before the edge
    EXPECT_NEAR(At(kW - 10, 50)[0] / 255.0, 1.0 - t, 0.01);
    EXPECT_NEAR(At(90, kH - 10)[0] / 255.0, 1.0 - t, 0.01);
    EXPECT_NEAR(At(kW - 10, kH - 10)[0] / 255.0, (1.0 - t) * (1.0 - t), 0.01);
    EXPECT_TRUE(Near(At(10, 10), {255, 255, 255}, 0));
}

TEST_F(OutputFinishTest, EdgeBlendModesShapeTheRamp) {
    engine->SetLayerComposition(kLayer, {Quadrant(0, 0, {1, 1, 1, 1})}, 0.0);
    record.sourceRect = {0, 0, 960, 540};
    struct Case {
        int32_t mode;
        double light;  // at the ramp's middle pixel (t = 0.5 / 64 off the middle)
    };
    const double t = 1.0 - 31.5 / 64.0;  // column kW - 32
    const Case cases[] = {{0, 1.0 - t}, {1, 1.0 - t * t * (3 - 2 * t)}, {2, (1 - t) * (1 - t)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        record.edgeBlend = EdgeBlendRecord{};
        record.edgeBlend.blocks[2].enabled = 1;  // left screen: right edge
        record.edgeBlend.blocks[2].mode = c.mode;
        record.edgeBlend.blocks[2].radius = 64;
        record.edgeBlend.blocks[2].gamma = 1.0f;  // light equals the pixel value
        Configure();
        EXPECT_NEAR(At(kW - 32, 50)[0] / 255.0, c.light, 0.01);
    }
}

TEST_F(OutputFinishTest, VideoDelayHoldsPicturesBackThatManyFrames) {
    Configure();
    engine->SetOutputVideoDelay(kOut, 3);
    engine->RenderFrames(3);  // the delay line fills with the quadrants
    engine->SetLayerComposition(kLayer, {Quadrant(0, 0, {1, 0, 1, 1})}, 0.0);
    for (int frame = 1; frame <= 3; ++frame) {
        engine->RenderFrames(1);
        EXPECT_TRUE(Near(At(10, 10), {255, 0, 0}, 0)) << "frame " << frame;
    }
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(At(10, 10), {255, 0, 255}, 0));
    // Taken off, the newest picture shows at the next frame.
    engine->SetLayerComposition(kLayer, {Quadrant(0, 0, {0, 1, 1, 1})}, 0.0);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(At(10, 10), {255, 0, 255}, 0));
    engine->SetOutputVideoDelay(kOut, 0);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(At(10, 10), {0, 255, 255}, 0));
    // A new configuration takes the delay its record gives.
    engine->SetOutputVideoDelay(kOut, 5);
    record.videoDelay = 1;
    engine->ConfigureOutputs({record});
    engine->SetLayerComposition(kLayer, {Quadrant(0, 0, {1, 1, 0, 1})}, 0.0);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(At(10, 10), {0, 255, 255}, 0));
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(At(10, 10), {255, 255, 0}, 0));
}

TEST_F(OutputFinishTest, VideoDelayFromTheRecordAndItsLimit) {
    record.videoDelay = 2;
    Configure();
    engine->SetLayerComposition(kLayer, {Quadrant(0, 0, {1, 0, 1, 1})}, 0.0);
    engine->RenderFrames(2);
    EXPECT_TRUE(Near(At(10, 10), {255, 0, 0}, 0));
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(At(10, 10), {255, 0, 255}, 0));
    // A delay past the limit is held at the limit, not refused.
    engine->SetOutputVideoDelay(kOut, 100000);
    engine->SetLayerComposition(kLayer, {Quadrant(0, 0, {0, 1, 1, 1})}, 0.0);
    engine->RenderFrames(OutputFrames::kMaxDelay);
    EXPECT_TRUE(Near(At(10, 10), {255, 0, 255}, 0));
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(At(10, 10), {0, 255, 255}, 0));
}

TEST_F(OutputFinishTest, ScreenLayoutMovesTheScreensFirstOutputAtItsTime) {
    record.screenUuid = "00000000-0000-4000-8000-0000000000AB";
    Configure();
    const double at = engine->GetTime() + 0.05;
    // The UUID text in another case names the same screen.
    engine->SetScreenLayout("00000000-0000-4000-8000-0000000000ab", {960, 540, 960, 540}, at);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(At(10, 10), {255, 0, 0}, 0)) << "not before its time";
    engine->RenderUntil(at);
    EXPECT_TRUE(Near(At(10, 10), {255, 255, 255}, 0));
    EXPECT_TRUE(Near(At(180, 100), {255, 255, 255}, 0));
    // A layout of no size is refused.
    engine->SetScreenLayout("00000000-0000-4000-8000-0000000000ab", {0, 0, 0, 540}, 0.0);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(At(10, 10), {255, 255, 255}, 0));
}

// A frame composes and finishes all its outputs' pictures together: each output, and each
// screen in an area of one, still shows exactly what it shows when it is the only output.
TEST_F(OutputFinishTest, OutputsFinishedTogetherEachShowWhatTheyShowAlone) {
    OutputRecord pinned = record;
    pinned.cornerPin.mode = 1;
    pinned.cornerPin.corners = {20, 10, 170, 4, 8, 100, 186, 96};
    OutputRecord adjusted = record;
    adjusted.renderId = "OUT-B";
    adjusted.sourceRect = {480, 270, 960, 540};
    adjusted.colorAdjustment = {1, 0.8f, 1.0f, 0.6f, 0.0f, 0.1f, 1.2f, 0.05f, 1.1f};
    adjusted.edgeBlend.blocks[3] = {1, 1, 40.0f, 1.0f, 2.2f};
    // Two screens in areas of one output, a gap of black between them: a pinned one on the
    // left, a blended one on the right.
    OutputRecord shared = record;
    shared.renderId = "OUT-C";
    shared.area = std::array<float, 4>{0, 0, 80, 108};
    shared.cornerPin.mode = 1;
    shared.cornerPin.corners = {4, 6, 74, 0, 0, 100, 80, 108};
    OutputRecord right = record;
    right.renderId = "OUT-C";
    right.area = std::array<float, 4>{112, 0, 80, 108};
    right.sourceRect = {960, 0, 960, 1080};
    right.edgeBlend.blocks[2] = {1, 0, 24.0f, 1.0f, 2.2f};
    shared.sharedAreas = {right};
    // A plain output of another size: fewer bands, and nothing to finish.
    OutputRecord plain = record;
    plain.renderId = "OUT-D";
    plain.mode.width = 96;
    plain.mode.height = 160;

    const std::vector<OutputRecord> outputs = {pinned, adjusted, plain, shared};
    engine->ConfigureOutputs(outputs);
    engine->RenderFrames(2);
    // Every row of the plain output was composed, in whichever band it fell: the canvas's
    // quadrants down both edges.
    for (int32_t y = 0; y < plain.mode.height; ++y) {
        const bool top = y < plain.mode.height / 2;
        EXPECT_TRUE(Near(At(1, y, "OUT-D"), top ? Rgb{255, 0, 0} : Rgb{0, 0, 255}, 0)) << y;
        EXPECT_TRUE(Near(At(94, y, "OUT-D"), top ? Rgb{0, 255, 0} : Rgb{255, 255, 255}, 0)) << y;
    }
    for (const OutputRecord& output : outputs) {
        SCOPED_TRACE(output.renderId);
        auto alone = SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(alone->Initialize(), 0);
        alone->SetLayerComposition(
            kLayer,
            {Quadrant(0, 0, {1, 0, 0, 1}), Quadrant(960, 0, {0, 1, 0, 1}),
             Quadrant(0, 540, {0, 0, 1, 1}), Quadrant(960, 540, {1, 1, 1, 1})},
            0.0);
        alone->ConfigureOutputs({output});
        alone->RenderFrames(2);
        int differing = 0;
        for (int32_t y = 0; y < output.mode.height; ++y) {
            for (int32_t x = 0; x < output.mode.width; ++x) {
                const auto together = At(x, y, output.renderId.c_str());
                const auto own = alone->SamplePixel(output.renderId, x, y);
                if (together != own && differing++ < 3) {
                    ADD_FAILURE() << "at " << x << "," << y << ": " << int(together[0]) << ","
                                  << int(together[1]) << "," << int(together[2]) << " alone "
                                  << int(own[0]) << "," << int(own[1]) << "," << int(own[2]);
                }
            }
        }
        EXPECT_EQ(differing, 0);
        // Not all black: the output shows its canvas.
        EXPECT_NE(alone->SamplePixel(output.renderId, 20, output.mode.height / 2),
                  (std::array<uint8_t, 4>{0, 0, 0, 255}));
        alone->Shutdown();
    }
}

// Finished in bands on the workers, outputs whose heights the bands do not divide show what one
// band over the whole picture shows: no row of a band's share left unfinished or done twice.
TEST_F(OutputFinishTest, BandsThatDoNotDivideAnOutputFinishEveryRow) {
    OutputRecord pinned = record;
    pinned.mode.height = 107;
    pinned.cornerPin.mode = 1;
    pinned.cornerPin.corners = {20, 10, 170, 4, 8, 100, 186, 103};
    OutputRecord adjusted = record;
    adjusted.renderId = "OUT-B";
    adjusted.mode.height = 250;
    adjusted.colorAdjustment = {1, 0.8f, 1.0f, 0.6f, 0.0f, 0.1f, 1.2f, 0.05f, 1.1f};
    adjusted.edgeBlend.blocks[0] = {1, 1, 30.0f, 1.0f, 2.2f};  // ramps the bottom rows
    const std::vector<OutputRecord> outputs = {pinned, adjusted};

    const auto render = [&](const char* workers) {
        ssRenderCreateOptions options;
        options.options = std::string("clock=manual;fps=60;workers=") + workers;
        auto e = std::make_unique<SoftwareEngine>(options);
        EXPECT_EQ(e->Initialize(), 0);
        e->SetLayerComposition(
            kLayer,
            {Quadrant(0, 0, {1, 0, 0, 1}), Quadrant(960, 0, {0, 1, 0, 1}),
             Quadrant(0, 540, {0, 0, 1, 1}), Quadrant(960, 540, {1, 1, 1, 1})},
            0.0);
        e->ConfigureOutputs(outputs);
        e->RenderFrames(2);
        return e;
    };
    auto shared = render("3");
    auto whole = render("0");
    for (const OutputRecord& output : outputs) {
        SCOPED_TRACE(output.renderId);
        int differing = 0;
        for (int32_t y = 0; y < output.mode.height; ++y) {
            for (int32_t x = 0; x < output.mode.width; ++x) {
                const auto banded = shared->SamplePixel(output.renderId, x, y);
                const auto one = whole->SamplePixel(output.renderId, x, y);
                if (banded != one && differing++ < 3) {
                    ADD_FAILURE() << "at " << x << "," << y << ": " << int(banded[0]) << ","
                                  << int(banded[1]) << "," << int(banded[2]) << ","
                                  << int(banded[3]) << " in one band " << int(one[0]) << ","
                                  << int(one[1]) << "," << int(one[2]) << "," << int(one[3]);
                }
            }
        }
        EXPECT_EQ(differing, 0);
        // The last row is finished too: adjusted or pinned, not the plain canvas.
        EXPECT_NE(shared->SamplePixel(output.renderId, output.mode.width / 2, output.mode.height - 1),
                  (std::array<uint8_t, 4>{255, 255, 255, 255}));
    }
    shared->Shutdown();
    whole->Shutdown();
}

TEST_F(OutputFinishTest, AReaderConvertingAFrameDoesNotHoldUpTheNextFrame) {
    Configure();
    std::atomic<bool> rendered{false};
    std::atomic<int> conversions{0};
    OutputFrames::SetConvertHookForTesting([&] {
        ++conversions;
        // While this read converts, another thread renders and publishes a frame.
        auto done = std::async(std::launch::async, [&] {
            engine->RenderFrames(1);
            rendered = true;
        });
        EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    });
    const uint64_t before = engine->DescribeOutput(kOut).frameCounter;
    int32_t width = 0;
    int32_t height = 0;
    const std::vector<uint8_t> pixels = engine->FramePixels(kOut, &width, &height);
    OutputFrames::SetConvertHookForTesting(nullptr);
    EXPECT_EQ(conversions.load(), 1);
    EXPECT_TRUE(rendered.load());
    EXPECT_EQ(engine->DescribeOutput(kOut).frameCounter, before + 1);
    ASSERT_EQ(width, kW);
    ASSERT_EQ(height, kH);
    EXPECT_EQ(pixels[0], 255);  // the red quadrant, straight
}

// Outputs change (sizes, pins on and off, areas) and the engine stops and starts again while
// another thread renders frames that compose and finish: no band outlives what it finishes.
TEST(OutputFinishTeardown, OutputsChangeAndTheEngineStopsWhileFramesFinish) {
    ssRenderCreateOptions options;
    options.options = "clock=manual;fps=60;workers=4";
    SoftwareEngine engine(options);
    ASSERT_EQ(engine.Initialize(), 0);
    engine.SetLayerComposition(kLayer, {Quadrant(0, 0, {1, 0, 0, 1}), Quadrant(960, 0, {0, 1, 0, 1}),
                                        Quadrant(0, 540, {0, 0, 1, 1}), Quadrant(960, 540, {1, 1, 1, 1})}, 0.0);
    OutputRecord pinned;
    pinned.renderId = "OUT-A";
    pinned.mode.width = 640;
    pinned.mode.height = 357;
    pinned.cornerPin.mode = 1;
    pinned.cornerPin.corners = {20, 10, 600, 4, 8, 340, 630, 350};
    pinned.colorAdjustment = {1, 0.8f, 1.0f, 0.6f, 0.0f, 0.1f, 1.2f, 0.05f, 1.1f};
    pinned.edgeBlend.blocks[3] = {1, 1, 40.0f, 1.0f, 2.2f};
    pinned.edgeBlend.blackLevel = 0.1f;
    OutputRecord small = pinned;
    small.mode.width = 333;
    small.mode.height = 201;
    small.cornerPin.mode = 0;
    small.edgeBlend.blocks[0] = {1, 0, 30.0f, 1.0f, 2.2f};
    OutputRecord shared = pinned;
    shared.renderId = "OUT-B";
    shared.area = std::array<float, 4>{0, 0, 300, 357};
    OutputRecord right = pinned;
    right.renderId = "OUT-B";
    right.area = std::array<float, 4>{320, 0, 320, 357};
    shared.sharedAreas = {right};
    const std::vector<std::vector<OutputRecord>> sets = {{pinned}, {small, shared}, {}, {shared}, {pinned, small}};
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread renderer([&] {
        while (!stop.load()) {
            engine.RenderFrames(1);
            frames.fetch_add(1);
        }
    });
    for (int i = 0; i < 120; ++i) {
        engine.ConfigureOutputs(sets[size_t(i) % sets.size()]);
        if (i % 7 == 0) {
            engine.PrepareFirstFrames();
        }
        if (i % 30 == 29) {
            engine.Shutdown();
            // Not ASSERT: the renderer thread must be joined below whatever happens.
            const int32_t started = engine.Initialize();
            EXPECT_EQ(started, 0);
            if (started != 0) {
                break;
            }
        }
        const int before = frames.load();
        while (frames.load() < before + 1) {
            std::this_thread::yield();
        }
    }
    stop = true;
    renderer.join();
    engine.ConfigureOutputs({small});
    engine.RenderFrames(2);
    EXPECT_NE(engine.SamplePixel("OUT-A", 10, 100), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    engine.Shutdown();
}

}  // namespace
}  // namespace reroz::output_finish_test
