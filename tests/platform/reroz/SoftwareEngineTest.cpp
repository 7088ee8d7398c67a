/*
 * Tests SoftwareEngine by reading back what it composes: a test submits commands, renders frames
 * to move the clock, then compares pixels, frame hashes or the command log with values worked out
 * by hand. The fixture runs on a manual clock, so a command shows only once the test renders
 * again. Its 192 × 108 output shows a 1920 × 1080 canvas, so one output pixel stands for ten
 * canvas units each way. Later tests build their own engines to cover the render thread, the band
 * workers and two threads rendering at once. Renderer and callback helpers report through atomic
 * counters that the tests own, which must live as long as the engine may still use them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/reroz/SoftwareEngine.h"

namespace reroz {
namespace {

constexpr const char* kOutput = "VIRTUAL-1";
constexpr int kSlideLayer = 2;
const std::array<float, 4> kRed{1, 0, 0, 1};
const std::array<float, 4> kBlue{0, 0, 1, 1};
// 0.2 × 255 = 51, which is why an empty screen is expected as (51, 51, 51) throughout.
const std::array<float, 4> kBackground{0.2f, 0.2f, 0.2f, 1};

::testing::AssertionResult Near(std::array<uint8_t, 4> got, std::array<int, 3> want,
                                int tolerance) {
    // Compares red, green and blue only; the fourth channel is neither checked nor printed. The
    // first channel out of tolerance ends the check, and the message shows all three.
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int(got[c]) - want[c]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "got (" << int(got[0]) << ", " << int(got[1]) << ", " << int(got[2])
                   << ") want (" << want[0] << ", " << want[1] << ", " << want[2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

ssTransition Dissolve(double seconds) {
    ssTransition t;
    t.effect.renderId = kDissolveRenderId;
    t.effect.name = "Dissolve";
    t.duration = seconds;
    return t;
}

// The direction travels as a named variable whose first float holds the value; the other three
// stay zero. A value of 2 brings the new picture in from the top.
ssTransition Push(double seconds, float directionBit) {
    ssTransition t;
    t.effect.renderId = kPushRenderId;
    t.effect.name = "Push";
    EffectVariableEntry direction;
    direction.name = "Direction";
    direction.kind = 3;
    direction.value = {directionBit, 0, 0, 0};
    t.effect.variables.push_back(direction);
    t.duration = seconds;
    return t;
}

// A manual-clock engine with one audience output of 192 × 108 showing the 1920 × 1080 canvas,
// and the slide layer placed over the whole canvas.
class SoftwareEngineTest : public ::testing::Test {
protected:
    // The order matters: the engine must be initialised before it takes an output, and the slide
    // layer needs a composition record before anything on it can be seen. The closing frame
    // applies that setup, so each test starts from a screen showing plain background.
    void SetUp() override {
        engine = SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord output;
        output.renderId = kOutput;
        output.name = "Main";
        output.mode.width = 192;
        output.mode.height = 108;
        output.backgroundColour = kBackground;
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(kSlideLayer, {CompositionRecord{}}, 0.0);
        engine->RenderFrames(1);
    }

    // Makes a new slide of the canvas size on each call, so two calls in one test give two
    // different pictures to move between. A failure is reported with EXPECT because the ASSERT
    // macros return void and cannot be used in a function that returns a value.
    Handle Slide() {
        const Handle h = engine->CreateSlideObject(1920, 1080, 0);
        EXPECT_NE(h, 0u);
        return h;
    }

    std::array<uint8_t, 4> Centre() { return engine->SamplePixel(kOutput, 96, 54); }
    double Now() { return engine->GetTime(); }

    std::unique_ptr<SoftwareEngine> engine;
};

TEST_F(SoftwareEngineTest, SolidSlideShowsHoldsAndClearsToTheScreenBackground) {
    EXPECT_TRUE(Near(Centre(), {51, 51, 51}, 0));
    ASSERT_EQ(engine->TriggerSlide(Slide(), kSlideLayer, 0, kRed, nullptr, 0.0), 0);
    engine->Advance(0.05);

    const auto layer = engine->DescribeLayer(kSlideLayer);
    ASSERT_EQ(layer.size(), 1u);
    EXPECT_EQ(layer[0].index, 0);
    EXPECT_EQ(layer[0].kind, "slide");
    EXPECT_TRUE(Near(Centre(), {255, 0, 0}, 0));
    // A held picture must give the same hash on the next frame while the frame counter still goes
    // up by one: the output keeps counting frames even when nothing on it changes.
    const uint64_t hash = engine->FrameHash(kOutput);
    const uint64_t counter = engine->DescribeOutput(kOutput).frameCounter;
    engine->RenderFrames(1);
    EXPECT_EQ(engine->FrameHash(kOutput), hash);
    EXPECT_EQ(engine->DescribeOutput(kOutput).frameCounter, counter + 1);

    engine->Clear(kSlideLayer, -1, 0.0, nullptr);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(Centre(), {51, 51, 51}, 0));
    EXPECT_TRUE(engine->DescribeLayer(kSlideLayer).empty());
    // Guards the equality above: if the hash ignored the picture, the held frame would match for
    // the wrong reason. Red and background must give different hashes.
    EXPECT_NE(engine->FrameHash(kOutput), hash);
}

// A host that fires cues for days: the engine keeps neither the slides nor a record of every
// command (the command log holds the latest ones, the newest last, applied ones marked).
TEST_F(SoftwareEngineTest, CuesFiredForLongKeepObjectsAndCommandRecordsBounded) {
    // Each round submits a trigger and a clear, so 2500 rounds make 5000 commands, more than the
    // 4096 records allowed below. The slides are never released by the test, so the engine itself
    // has to let go of each one after its clear.
    for (int i = 0; i < 2500; ++i) {
        const Handle slide = engine->CreateSlideObject(64, 36, 0);
        ASSERT_EQ(engine->TriggerSlide(slide, kSlideLayer, 0, kRed, nullptr, 0.0), 0);
        engine->Clear(kSlideLayer, -1, 0.0, nullptr);
        engine->RenderFrames(1);
    }
    EXPECT_LE(engine->ObjectCount(), 1);
    const auto log = engine->CommandLog();
    EXPECT_LE(log.size(), 4096u);
    ASSERT_FALSE(log.empty());
    // rfind with position 0 matches only at the start of the name, so this is a prefix test. The
    // clear was the last command submitted, and must therefore be the last record.
    EXPECT_EQ(log.back().name.rfind("Clear", 0), 0u) << log.back().name;
    EXPECT_GT(log.back().appliedAt, 0.0);
    EXPECT_TRUE(Near(Centre(), {51, 51, 51}, 0));
}

TEST_F(SoftwareEngineTest, HostDrawnSurfaceLiesOverTheSlideColour) {
    const Handle slide = Slide();
    // Left half opaque green, right half transparent, drawn as straight BGRA.
    ASSERT_EQ(engine->LockSurface(slide, 0, 0, 960, 1080, false, false,
                                  [](int32_t w, int32_t h, uint8_t* px) {
                                      // Writes only green (byte 1) and alpha (byte 3) of each
                                      // four-byte pixel. The pure green expected below relies on
                                      // the blue and red bytes being zero when the buffer is
                                      // handed over.
                                      for (int32_t i = 0; i < w * h; ++i) {
                                          px[i * 4 + 1] = 255;
                                          px[i * 4 + 3] = 255;
                                      }
                                  }),
              0);
    engine->TriggerSlide(slide, kSlideLayer, 0, kBlue, nullptr, 0.0);
    engine->RenderFrames(1);
    // Output column 20 is canvas column 200, inside the 960 columns drawn; column 170 is canvas
    // column 1700, where nothing was drawn and the slide's blue shows.
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 20, 54), {0, 255, 0}, 0));
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 170, 54), {0, 0, 255}, 0));
    // A lock reaching past the surface is refused and draws nothing.
    bool drawn = false;
    // 1000 + 960 = 1960, which is 40 columns past the slide's width of 1920. The refusal has to
    // come before the callback runs, which the flag checks.
    EXPECT_NE(engine->LockSurface(slide, 1000, 0, 960, 10, false, false,
                                  [&](int32_t, int32_t, uint8_t*) { drawn = true; }),
              0);
    EXPECT_FALSE(drawn);
}

// A slide prerolled layer by layer (its own picture, element layers locked, one faded, one
// waiting for its build) and shown at once: the first frame shows every element, a secondary
// slide repeats the same picture, and a layer drawn again while shown changes the next frame.
TEST_F(SoftwareEngineTest, PrerolledElementLayersAllShowOnTheFirstFrame) {
    // The two colours of a tile are in opposite byte order: bgr is what is written into the
    // surface, seen is red, green, blue as SamplePixel returns it. So {0, 0, 255} drawn is {255,
    // 0, 0} seen.
    struct Tile {
        std::array<uint8_t, 3> bgr;
        float opacity;
        bool hidden;
        std::array<int, 3> seen;  // through the output, over the slide's blue
    };
    const std::vector<Tile> tiles = {
        {{0, 0, 255}, 1.0f, false, {255, 0, 0}},
        {{0, 255, 0}, 1.0f, false, {0, 255, 0}},
        {{255, 255, 255}, 1.0f, false, {255, 255, 255}},
        {{0, 255, 255}, 1.0f, false, {255, 255, 0}},
        {{0, 0, 255}, 0.0f, false, {0, 0, 255}},  // faded out after its lock
        {{0, 255, 0}, 1.0f, true, {0, 0, 255}},   // waits for its build
    };
    const Handle slide = Slide();
    // The slide's own picture: a black band along the bottom, under every element.
    ASSERT_EQ(engine->LockSurface(slide, 0, 810, 1920, 270, false, false,
                                  [](int32_t w, int32_t h, uint8_t* px) {
                                      for (int32_t i = 0; i < w * h; ++i) {
                                          px[i * 4 + 3] = 255;
                                      }
                                  }),
              0);
    std::vector<Handle> layers;
    for (size_t k = 0; k < tiles.size(); ++k) {
        LayerProps props;
        // Six tiles of 320 fill the 1920 columns side by side, in the top half of the slide,
        // leaving the rows below 540 to the slide's own picture and colour.
        props.rect = {float(k) * 320.0f, 0, 320, 540};
        props.pixelWidth = 320;
        props.pixelHeight = 540;
        props.hiddenUntilBuild = tiles[k].hidden ? 1 : 0;
        const Handle layer = engine->CreateLayer(slide, props);
        ASSERT_NE(layer, 0u);
        const auto bgr = tiles[k].bgr;
        // The lock's origin is given in slide coordinates, not relative to the layer. Tile 5 locks
        // at column 1600 although its layer is only 320 wide, and this must succeed.
        ASSERT_EQ(engine->LockSurface(layer, int32_t(k) * 320, 0, 320, 540, false, false,
                                      [bgr](int32_t w, int32_t h, uint8_t* px) {
                                          for (int32_t i = 0; i < w * h; ++i) {
                                              std::copy(bgr.begin(), bgr.end(), px + i * 4);
                                              px[i * 4 + 3] = 255;
                                          }
                                      }),
                  0);
        // The opacity is set after the painting, so a tile at 0 has valid pixels that must still
        // not show: tile 4 is painted red but seen as the slide's blue.
        engine->SetLayerOpacity(layer, tiles[k].opacity);
        layers.push_back(layer);
    }
    const Handle secondary = engine->CreateSecondarySlideObject(slide);
    ASSERT_NE(secondary, 0u);
    // The layer above has no place on the screen until it gets a composition record; without this
    // the secondary would stay invisible and the hash comparison below would prove nothing.
    engine->SetLayerComposition(kSlideLayer + 1, {CompositionRecord{}}, 0.0);
    ASSERT_EQ(engine->TriggerSlide(slide, kSlideLayer, 0, kBlue, nullptr, 0.0), 0);
    engine->RenderFrames(1);
    for (size_t k = 0; k < tiles.size(); ++k) {
        // A tile is 32 output columns wide, so k × 32 + 16 is its middle: tile 2 is read at column
        // 80. Row 27 is canvas row 270, half way down the 540 rows of a tile.
        EXPECT_TRUE(Near(engine->SamplePixel(kOutput, int32_t(k) * 32 + 16, 27), tiles[k].seen, 0))
            << "tile " << k;
    }
    // Row 60 is canvas row 600, between the tiles (ending at 540) and the black band (starting at
    // 810), so the slide colour shows there. Row 100 is canvas row 1000, inside the band.
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 16, 60), {0, 0, 255}, 0));
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 16, 100), {0, 0, 0}, 0));
    const uint64_t primaryHash = engine->FrameHash(kOutput);

    // The secondary on the layer above shows the primary's picture, whole.
    ASSERT_EQ(engine->TriggerSlide(secondary, kSlideLayer + 1, 0, kRed, nullptr, 0.0), 0);
    engine->RenderFrames(1);
    // The secondary was triggered with red over a primary triggered with blue. An equal hash means
    // that no red shows, not even in the gap between tiles and band, and that nothing in the
    // picture is shifted or missing.
    EXPECT_EQ(engine->FrameHash(kOutput), primaryHash);
    engine->Clear(kSlideLayer + 1, -1, 0.0, nullptr);

    // Drawn again while shown, and a build that reveals the waiting tile.
    ASSERT_EQ(engine->LockSurface(layers[0], 0, 0, 320, 540, false, false,
                                  [](int32_t w, int32_t h, uint8_t* px) {
                                      // Only alpha is written, although this tile was red before.
                                      // Black is expected, so the lock must hand out cleared
                                      // pixels here, not the ones drawn earlier.
                                      for (int32_t i = 0; i < w * h; ++i) {
                                          px[i * 4 + 3] = 255;  // black
                                      }
                                  }),
              0);
    engine->TriggerLayerBuild(slide, layers[5], false, 0.0);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 16, 27), {0, 0, 0}, 0));
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 5 * 32 + 16, 27), {0, 255, 0}, 0));
    // A neighbour that was neither redrawn nor built must keep its picture.
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 1 * 32 + 16, 27), {0, 255, 0}, 0));
}

TEST_F(SoftwareEngineTest, DissolveFollowsTheLinearMix) {
    engine->TriggerSlide(Slide(), kSlideLayer, 0, kRed, nullptr, 0.0);
    engine->RenderFrames(1);
    // Scheduled a little ahead, by just under two frames of 1/60 s, so that the command is not
    // late and the mix can be measured from a known start.
    const double start = Now() + 0.032;
    const ssTransition dissolve = Dissolve(1.0);
    ASSERT_EQ(engine->TriggerSlide(Slide(), kSlideLayer, 0, kBlue, &dissolve, start), 0);
    for (double p : {0.25, 0.5, 0.75}) {
        engine->RenderUntil(start + p);
        // The share of blue equals the elapsed fraction of the one-second dissolve. At 0.25, 255 ×
        // 0.25 = 63.75 rounds to 64, so (191, 0, 64) is expected; the tolerance of 2 leaves room
        // for rounding in the engine.
        const int blue = int(std::lround(255 * p));
        EXPECT_TRUE(Near(Centre(), {255 - blue, 0, blue}, 2)) << "at " << p;
        // Both pictures are on screen during the dissolve, yet the layer must describe itself as
        // one entry that carries the mix.
        ASSERT_EQ(engine->DescribeLayer(kSlideLayer).size(), 1u);
        EXPECT_NEAR(engine->DescribeLayer(kSlideLayer)[0].mix, p, 1e-6);
    }
    engine->RenderUntil(start + 1.05);
    EXPECT_TRUE(Near(Centre(), {0, 0, 255}, 0));
    const auto layer = engine->DescribeLayer(kSlideLayer);
    ASSERT_EQ(layer.size(), 1u);
    // Once the duration has passed, the entry must no longer name a transition, and the old slide
    // must not remain as a second entry.
    EXPECT_TRUE(layer[0].transition.empty());
}

TEST_F(SoftwareEngineTest, ClearWithDissolveMixesToTheBackground) {
    engine->TriggerSlide(Slide(), kSlideLayer, 0, kRed, nullptr, 0.0);
    engine->RenderFrames(1);
    const double start = Now() + 0.032;
    const ssTransition dissolve = Dissolve(1.0);
    engine->Clear(kSlideLayer, 0, start, &dissolve);
    engine->RenderUntil(start + 0.5);
    // Half way, red is mixed with the background: (255 + 51) / 2 = 153 for red, and (0 + 51) / 2 =
    // 25.5, so 26, for green and blue.
    EXPECT_TRUE(Near(Centre(), {153, 26, 26}, 2));
    // While it fades, the cleared entry still exists and is marked as clearing; only after the
    // end, checked below, does the layer become empty.
    EXPECT_TRUE(engine->DescribeLayer(kSlideLayer)[0].clearing);
    engine->RenderUntil(start + 1.01);
    EXPECT_TRUE(Near(Centre(), {51, 51, 51}, 0));
    EXPECT_TRUE(engine->DescribeLayer(kSlideLayer).empty());
}

TEST_F(SoftwareEngineTest, PushMovesTheNewPictureInFromItsDirection) {
    engine->TriggerSlide(Slide(), kSlideLayer, 0, kRed, nullptr, 0.0);
    engine->RenderFrames(1);
    const double start = Now() + 0.032;
    const ssTransition push = Push(1.0, 2.0f);  // from the top
    engine->TriggerSlide(Slide(), kSlideLayer, 0, kBlue, &push, start);
    engine->RenderUntil(start + 0.5);
    // Half way through a push from the top, the new picture fills the upper 54 of the 108 rows and
    // the old one has moved down into the rest. Rows 20 and 90 lie well away from the seam at 54.
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 96, 20), {0, 0, 255}, 0));
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 96, 90), {255, 0, 0}, 0));
}

TEST_F(SoftwareEngineTest, CommandAppliesExactlyAtItsTime) {
    const double at = Now() + 0.5;
    engine->TriggerSlide(Slide(), kSlideLayer, 0, kRed, nullptr, at);
    // Half a frame at 60 fps before the due time, so an engine that rounded a command to the
    // nearest frame or applied it early would show red here.
    engine->RenderUntil(at - 1.0 / 120.0);
    EXPECT_TRUE(Near(Centre(), {51, 51, 51}, 0));
    engine->RenderUntil(at);
    EXPECT_TRUE(Near(Centre(), {255, 0, 0}, 0));
    const auto log = engine->CommandLog();
    ASSERT_FALSE(log.empty());
    // Both times are compared as exact doubles: RenderUntil has to compose a frame at precisely
    // the requested time, not at the nearest step of 1/60 s.
    EXPECT_EQ(log.back().time, at);
    EXPECT_EQ(log.back().appliedAt, at);
    EXPECT_FALSE(log.back().late);
    EXPECT_EQ(engine->LateCommands(), 0);
}

TEST_F(SoftwareEngineTest, LateCommandAppliesAtTheNextFrameAndIsReported) {
    const double past = Now() - 0.1;
    ASSERT_EQ(engine->TriggerSlide(Slide(), kSlideLayer, 0, kRed, nullptr, past), 0);
    // Lateness is counted when the command is submitted, before any frame runs. The trigger is
    // still accepted and returns 0.
    EXPECT_EQ(engine->LateCommands(), 1);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(Centre(), {255, 0, 0}, 0));
    const auto log = engine->CommandLog();
    EXPECT_TRUE(log.back().late);
    // The record keeps the time of the frame that applied the command, not the past time it asked
    // for.
    EXPECT_EQ(log.back().appliedAt, Now());
}

TEST_F(SoftwareEngineTest, CommandsApplyInTimeOrderThenSubmissionOrder) {
    const double at = Now() + 0.1;
    // Submitted first but later in time: applies after the red trigger.
    engine->TriggerSlide(Slide(), kSlideLayer, 0, kBlue, nullptr, at + 0.01);
    engine->TriggerSlide(Slide(), kSlideLayer, 0, kRed, nullptr, at);
    // Both commands are due by now, so one frame may apply them together. Sorted by time, red goes
    // first and blue replaces it; applied in submission order, red would be left showing.
    engine->RenderUntil(at + 0.01);
    EXPECT_TRUE(Near(Centre(), {0, 0, 255}, 0));
    // Same time: the clear submitted after the trigger wins.
    const double next = Now() + 0.1;
    engine->TriggerSlide(Slide(), kSlideLayer, 0, kRed, nullptr, next);
    // With equal times, submission order decides. Were the two swapped, the slide would land on
    // the layer after the clear and stay there.
    engine->Clear(kSlideLayer, -1, next, nullptr);
    engine->RenderUntil(next);
    EXPECT_TRUE(Near(Centre(), {51, 51, 51}, 0));
}

TEST_F(SoftwareEngineTest, TriggerGroupTakesEffectTogether) {
    engine->BeginTriggerGroup();
    engine->TriggerSlide(Slide(), kSlideLayer, 0, kRed, nullptr, 0.0);
    // A frame rendered while the group is open must not show the trigger, even though its time has
    // already come. Only closing the group releases it to the next frame.
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(Centre(), {51, 51, 51}, 0));
    engine->EndTriggerGroup();
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(Centre(), {255, 0, 0}, 0));
}

TEST_F(SoftwareEngineTest, CompositionFadeBringsALayerOntoTheScreen) {
    const int layer = 20;
    engine->TriggerSlide(Slide(), layer, 0, kRed, nullptr, 0.0);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(Centre(), {51, 51, 51}, 0));  // on no screen yet
    engine->SetLayerComposition(layer, {CompositionRecord{}}, 1.0);
    // This frame applies the new composition, so the one-second fade is counted from its time,
    // read just below. After 0.5 s red and background are mixed evenly: (255 + 51) / 2 = 153.
    engine->RenderFrames(1);
    const double start = Now();
    engine->RenderUntil(start + 0.5);
    EXPECT_TRUE(Near(Centre(), {153, 26, 26}, 2));
    engine->RenderUntil(start + 1.0);
    EXPECT_TRUE(Near(Centre(), {255, 0, 0}, 0));
    // Off the screen again, at once.
    engine->SetLayerComposition(layer, {}, 0.0);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(Centre(), {51, 51, 51}, 0));
}

TEST_F(SoftwareEngineTest, CompositionRecordPlacesTheLayerInItsRectangle) {
    CompositionRecord right;
    // The right half of the canvas, which is output columns 96 to 191. The slide is as large as
    // the whole canvas, so the record must confine it for column 20 to keep the background.
    right.rect = {960, 0, 960, 1080};
    engine->SetLayerComposition(kSlideLayer, {right}, 0.0);
    engine->TriggerSlide(Slide(), kSlideLayer, 0, kRed, nullptr, 0.0);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 20, 54), {51, 51, 51}, 0));
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 170, 54), {255, 0, 0}, 0));
}

// The effects an object is triggered with filter its own picture where it covers, not what lies
// beneath it: over a white slide, an opaque red pixel inverted turns cyan and the transparent
// one beside it leaves the white alone.
TEST_F(SoftwareEngineTest, AnObjectsEffectsFilterItsOwnPictureOnly) {
    engine->TriggerSlide(Slide(), kSlideLayer, 0, {1, 1, 1, 1}, nullptr, 0.0);
    engine->SetLayerComposition(3, {CompositionRecord{}}, 0.0);
    _prerollImageProps props;
    // Two pixels stretched over the whole output: the left one covers column 20 and the right one
    // column 170, so each sample reads a different source pixel.
    props.width = 2;
    props.height = 1;
    const Handle picture = engine->CreateImageObject(props);
    ASSERT_NE(picture, 0u);
    engine->LockSurface(picture, 0, 0, 1, 1, false, false, [](int32_t, int32_t, uint8_t* px) {
        px[2] = 255;  // straight BGRA: red
        px[3] = 255;
    });
    _triggerProps trigger;
    trigger.scaleMode = 3;
    ssTransition invert;
    invert.effect.name = "Background Invert";
    ASSERT_EQ(engine->TriggerObject(picture, 3, 0, trigger, nullptr, {invert}), 0);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 20, 54), {0, 255, 255}, 0));
    // If the inversion reached what lies beneath, the white slide would turn black here, where the
    // picture is transparent.
    EXPECT_TRUE(Near(engine->SamplePixel(kOutput, 170, 54), {255, 255, 255}, 0));
}

// An external renderer that draws one colour and checks, on release, that no engine lock is
// held (it calls back into the engine).
class ColourRenderer : public IExternalRenderer {
public:
    // Prepares a 4 × 4 green picture with a row stride of 16 bytes (4 pixels of 4 bytes). The
    // frame points into pixels_, so that vector must not be resized afterwards.
    ColourRenderer(SoftwareEngine* engine, std::atomic<int>* renders, std::atomic<int>* releases)
        : engine_(engine), renders_(renders), releases_(releases), pixels_(4 * 4 * 4, 0) {
        for (size_t i = 0; i < pixels_.size(); i += 4) {
            pixels_[i + 1] = 255;
            pixels_[i + 3] = 255;
        }
        frame_ = {4, 4, 16, pixels_.data()};
    }
    bool Init(int32_t, int32_t) override { return true; }
    const ExternalFrame* Render(double, int32_t) override {
        // Only the first call hands out a picture; null afterwards keeps it.
        return renders_->fetch_add(1) == 0 ? &frame_ : nullptr;
    }
    // These calls need the engine to be free. If the engine released the renderer while holding a
    // lock that they also take, the test would hang here instead of failing on a comparison.
    void ReleaseResources() override {
        engine_->DescribeLayer(kSlideLayer);
        engine_->GetTime();
        releases_->fetch_add(1);
    }
    void SetFrameCallback(FrameCallback) override {}

private:
    SoftwareEngine* engine_;
    std::atomic<int>* renders_;
    std::atomic<int>* releases_;
    std::vector<uint8_t> pixels_;
    ExternalFrame frame_;
};

TEST_F(SoftwareEngineTest, ExternalRendererIsDrawnKeptAndReleasedOutsideEngineLocks) {
    // The renderer keeps raw pointers to these counters, and the fixture's engine outlives the
    // test body. The clear further down makes the release happen while they still exist.
    std::atomic<int> renders{0};
    std::atomic<int> releases{0};
    const Handle h = engine->CreateExternalObject(
        std::make_unique<ColourRenderer>(engine.get(), &renders, &releases), 4, 4);
    ASSERT_NE(h, 0u);
    _triggerProps props;
    props.scaleMode = 3;
    engine->TriggerObject(h, kSlideLayer, 0, props, nullptr, {});
    engine->RenderFrames(3);
    // The renderer is asked on every frame, also after it returned null, so three frames make
    // three calls.
    EXPECT_EQ(renders.load(), 3);
    EXPECT_TRUE(Near(Centre(), {0, 255, 0}, 0));  // the null renders kept the first picture
    // Releasing the handle gives up only the host's hold. The object stays alive while its layer
    // shows it, and the clear applied by the next frame is what finally releases the renderer.
    engine->ReleaseObject(h);
    EXPECT_EQ(releases.load(), 0);  // still on its layer
    engine->Clear(kSlideLayer, -1, 0.0, nullptr);
    engine->RenderFrames(1);
    EXPECT_EQ(releases.load(), 1);
    EXPECT_TRUE(Near(Centre(), {51, 51, 51}, 0));
}

// On the steady clock, a renderer let go of by a clear is released by the render thread's next
// frames, not kept until the engine goes.
TEST(SoftwareEngineSteadyClock, ClearedExternalRendererIsReleasedByTheRenderThread) {
    ssRenderCreateOptions options;
    // Leaving out clock=manual gives an engine that renders on its own thread, so this test waits
    // for results instead of rendering frames itself.
    options.options = "fps=240;displays=V:64x36@240";
    SoftwareEngine engine(options);
    ASSERT_EQ(engine.Initialize(), 0);
    OutputRecord output;
    output.renderId = "V";
    output.mode.width = 64;
    output.mode.height = 36;
    engine.ConfigureOutputs({output});
    engine.SetLayerComposition(kSlideLayer, {CompositionRecord{}}, 0.0);
    std::atomic<int> renders{0};
    std::atomic<int> releases{0};
    const Handle h = engine.CreateExternalObject(
        std::make_unique<ColourRenderer>(&engine, &renders, &releases), 4, 4);
    ASSERT_NE(h, 0u);
    _triggerProps props;
    engine.TriggerObject(h, kSlideLayer, 0, props, nullptr, {});
    // Polls every millisecond for up to five seconds, so a passing run ends as soon as the
    // condition holds. The final call catches a condition that became true just as the time ran
    // out.
    const auto until = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    // The object has to be drawn at least once before it is let go, so that the release is that of
    // a renderer in use on a layer.
    ASSERT_TRUE(until([&] { return renders.load() > 0; }));
    engine.ReleaseObject(h);
    engine.Clear(kSlideLayer, -1, 0.0, nullptr);
    EXPECT_TRUE(until([&] { return releases.load() == 1; }));
    // The counters are declared after the engine and are therefore destroyed before it. Shutting
    // down here stops the render thread while they still exist.
    engine.Shutdown();
}

TEST_F(SoftwareEngineTest, TransitionImagesBlendAndRefuseBadInput) {
    const uint8_t red[8] = {0, 0, 255, 255, 0, 0, 255, 255};  // BGRA
    const uint8_t blue[8] = {255, 0, 0, 255, 255, 0, 0, 255};
    std::vector<uint8_t> out;
    ASSERT_TRUE(engine->GenerateTransitionImages(Dissolve(1.0), red, blue, 2, 1, 3, &out));
    // Three frames of two pixels at four bytes each: frame n starts at byte 8 × n. The mix runs
    // from 0 to 1 including both ends, so the middle frame is at 0.5, and 127.5 is rounded up to
    // 128.
    ASSERT_EQ(out.size(), 3u * 8u);
    EXPECT_EQ(out[2], 255);       // frame 0 red
    EXPECT_EQ(out[8 + 0], 128);   // frame 1 half blue
    EXPECT_EQ(out[8 + 2], 128);   // and half red
    EXPECT_EQ(out[16 + 0], 255);  // frame 2 blue
    EXPECT_EQ(out[16 + 2], 0);
    // A null picture, a frame count of zero and a negative width are each refused with false.
    EXPECT_FALSE(engine->GenerateTransitionImages(Dissolve(1.0), nullptr, blue, 2, 1, 3, &out));
    EXPECT_FALSE(engine->GenerateTransitionImages(Dissolve(1.0), red, blue, 2, 1, 0, &out));
    EXPECT_FALSE(engine->GenerateTransitionImages(Dissolve(1.0), red, blue, -2, 1, 3, &out));
}

TEST_F(SoftwareEngineTest, InjectedFailuresRefuseTheOperationThenRecover) {
    // Arms one failure for triggers only: the slide created next must still succeed, the first
    // trigger fails, and the same call repeated succeeds.
    engine->InjectFailure(SoftwareEngine::Operation::Trigger, 1);
    const Handle slide = Slide();
    EXPECT_NE(engine->TriggerSlide(slide, kSlideLayer, 0, kRed, nullptr, 0.0), 0);
    EXPECT_EQ(engine->TriggerSlide(slide, kSlideLayer, 0, kRed, nullptr, 0.0), 0);
    engine->InjectFailure(SoftwareEngine::Operation::CreateObject, 1);
    EXPECT_EQ(engine->CreateSlideObject(10, 10, 0), 0u);
    EXPECT_NE(engine->CreateSlideObject(10, 10, 0), 0u);
    // Unknown objects and bad layers are refused too.
    EXPECT_NE(engine->TriggerSlide(9999, kSlideLayer, 0, kRed, nullptr, 0.0), 0);
    EXPECT_NE(engine->TriggerSlide(slide, -1, 0, kRed, nullptr, 0.0), 0);

    auto other = SoftwareEngine::CreateManual();
    other->InjectFailure(SoftwareEngine::Operation::Initialize, 1);
    // A failed start must leave the engine not ready but still able to start, so the second call
    // on the same object succeeds.
    EXPECT_NE(other->Initialize(), 0);
    EXPECT_FALSE(other->IsReady());
    EXPECT_EQ(other->Initialize(), 0);
    EXPECT_TRUE(other->IsReady());
}

TEST_F(SoftwareEngineTest, SnapshotIsAReadablePng) {
    engine->TriggerSlide(Slide(), kSlideLayer, 0, kRed, nullptr, 0.0);
    engine->RenderFrames(1);
    const auto path = std::filesystem::temp_directory_path() /
                      ("reroz-snapshot-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(engine->SnapshotPng(kOutput, path.string()));
    std::ifstream file(path, std::ios::binary);
    char magic[8] = {};
    file.read(magic, 8);
    // A PNG file begins with eight signature bytes, of which the second to fourth spell PNG; the
    // first is not a letter and is skipped.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    std::filesystem::remove(path);
    EXPECT_FALSE(engine->SnapshotPng("NO-SUCH-OUTPUT", path.string()));
}

// Its address serves as both the owner handed to the callback and the key for removing it, so it
// must stay in place until the callback is removed.
struct StatusSink {
    SoftwareEngine* engine = nullptr;
    std::atomic<int> calls{0};
    bool removeInside = false;
};

void OnVideoStatus(void* owner, const VideoInputStatus&) {
    auto* sink = static_cast<StatusSink*>(owner);
    sink->calls.fetch_add(1);
    if (sink->removeInside) {
        sink->engine->RemoveVideoInputStatusCallback(sink);  // must not wait for itself
    }
}

TEST_F(SoftwareEngineTest, RemovedStatusCallbackIsNeverCalledAgain) {
    // Removes the callback once from outside and once from within its own call. In both rounds it
    // must be gone before the sink ends with the loop body.
    for (bool removeInside : {false, true}) {
        StatusSink sink;
        sink.engine = engine.get();
        sink.removeInside = removeInside;
        engine->AddVideoInputStatusCallback(&OnVideoStatus, &sink);
        engine->EmitVideoInputStatus({"dev", "text", 1, 2});
        // Draining waits for the emitted status to be delivered. Without it the counter could be
        // read too early, and the second check below could pass merely because a forbidden call
        // had not arrived yet.
        engine->DrainCallbacks();
        EXPECT_EQ(sink.calls.load(), 1);
        if (!removeInside) {
            engine->RemoveVideoInputStatusCallback(&sink);
        }
        engine->EmitVideoInputStatus({"dev", "text", 1, 2});
        engine->DrainCallbacks();
        EXPECT_EQ(sink.calls.load(), 1) << "removed inside: " << removeInside;
    }
}

struct DeviceSink {
    std::atomic<int> added{0};
    std::atomic<int> removed{0};
};

// Sorts a change by a single flag bit: set counts as added, and anything else counts as removed.
void OnDevice(void* owner, int32_t, const DeviceDescription&, uint32_t flags) {
    auto* sink = static_cast<DeviceSink*>(owner);
    (flags & 0x10 ? sink->added : sink->removed).fetch_add(1);
}

TEST_F(SoftwareEngineTest, VirtualDisplaysRaiseDeviceChanges) {
    DeviceSink sink;
    engine->SetDeviceChangeCallback(&OnDevice, &sink);
    engine->AddVirtualDisplay("VIRTUAL-2", 1280, 720, 60);
    engine->RemoveVirtualDisplay("VIRTUAL-2");
    engine->DrainCallbacks();
    EXPECT_EQ(sink.added.load(), 1);
    EXPECT_EQ(sink.removed.load(), 1);
    // Unregisters before the sink goes out of scope; the display added next must then leave its
    // counter unchanged.
    engine->SetDeviceChangeCallback(nullptr, nullptr);
    engine->AddVirtualDisplay("VIRTUAL-3", 1280, 720, 60);
    engine->DrainCallbacks();
    EXPECT_EQ(sink.added.load(), 1);
    // VIRTUAL-2 came and went, so the two left are VIRTUAL-3 and the display that was there from
    // the start.
    ASSERT_EQ(engine->GetDeviceDescriptions().size(), 2u);
}

TEST(SoftwareEngineStartTest, SteadyClockEngineRendersOnItsOwnThreadAndStops) {
    ssRenderCreateOptions options;
    options.options = "fps=200;displays=VIRTUAL-1:64x36@60";
    SoftwareEngine engine(options);
    EXPECT_FALSE(engine.IsManualClock());
    ASSERT_EQ(engine.Initialize(), 0);
    OutputRecord output;
    output.renderId = "VIRTUAL-1";
    output.mode.width = 64;
    output.mode.height = 36;
    engine.ConfigureOutputs({output});
    const Handle slide = engine.CreateSlideObject(64, 36, 0);
    engine.SetLayerComposition(2, {CompositionRecord{{0, 0, 1920, 1080}, {0, 0, 0, 0}}}, 0.0);
    engine.TriggerSlide(slide, 2, 0, kRed, nullptr, 0.0);
    // Bounded: the render thread ticks every 5 ms.
    for (int i = 0; i < 400 && engine.SamplePixel("VIRTUAL-1", 32, 18)[0] != 255; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(engine.SamplePixel("VIRTUAL-1", 32, 18)[0], 255);
    std::atomic<int> ended{0};
    // The hook is static, shared by all engines, and captures a local counter. It is set before
    // the shutdown that should fire it and removed before the counter goes.
    SoftwareEngine::SetRenderThreadEndHookForTesting([&] { ++ended; });
    engine.Shutdown();
    SoftwareEngine::SetRenderThreadEndHookForTesting(nullptr);
    EXPECT_FALSE(engine.IsRunning());
    // The render thread has returned with the shutdown: no frame can follow it.
    EXPECT_EQ(ended.load(), 1);
}

// One scene (a scaled host picture dissolving into a colour, a push, an inverting mask) composed
// by an engine with the given number of band workers; the frame hash at a few times.
std::vector<uint64_t> SceneHashes(int workers) {
    ssRenderCreateOptions options;
    options.options = "clock=manual;fps=60;workers=" + std::to_string(workers);
    SoftwareEngine engine(options);
    EXPECT_EQ(engine.Initialize(), 0);
    OutputRecord output;
    output.renderId = kOutput;
    output.mode.width = 200;
    output.mode.height = 357;  // rows that do not split evenly into bands
    output.backgroundColour = kBackground;
    engine.ConfigureOutputs({output});
    for (int layer = 2; layer <= 4; ++layer) {
        engine.SetLayerComposition(layer, {CompositionRecord{}}, 0.0);
    }
    // A 97 × 53 picture does not scale evenly to 200 × 357, and its varied colours and alpha of 64
    // to 213 make neighbouring pixels differ, so a sampling error at a band's edge would change
    // the hash.
    const Handle picture = engine.CreateSlideObject(97, 53, 0);
    engine.LockSurface(picture, 0, 0, 97, 53, false, false, [](int32_t w, int32_t h, uint8_t* px) {
        for (int32_t i = 0; i < w * h; ++i) {
            px[i * 4 + 0] = uint8_t(i * 7);
            px[i * 4 + 1] = uint8_t(i / w * 5);
            px[i * 4 + 2] = uint8_t(i % w * 3);
            px[i * 4 + 3] = uint8_t(64 + i % 150);
        }
    });
    engine.TriggerSlide(picture, 2, 0, {0, 0.5f, 0, 0.5f}, nullptr, 0.0);
    engine.TriggerSlide(engine.CreateSlideObject(1920, 1080, 0), 3, 0, kRed, nullptr, 0.0);
    // Puts the first pictures on their layers, so that the dissolve and push started next have
    // something to move away from.
    engine.RenderFrames(1);
    const ssTransition dissolve = Dissolve(1.0);
    const ssTransition push = Push(1.0, 2);
    engine.TriggerSlide(engine.CreateSlideObject(1920, 1080, 0), 2, 0, kBlue, &dissolve, 0.0);
    engine.TriggerSlide(engine.CreateSlideObject(1920, 1080, 0), 3, 0, {0, 1, 0, 0.5f}, &push, 0.0);
    _prerollImageProps props;
    props.width = 3;
    props.height = 2;
    const Handle mask = engine.CreateImageObject(props);
    // Byte 3 is the alpha of pixel 0, and byte 19 = 4 × 4 + 3 that of pixel 4, the middle one of
    // the second row. One is opaque, one partly transparent and the rest empty, so the inversion
    // meets full, partial and no cover.
    engine.LockSurface(mask, 0, 0, 3, 2, false, false,
                       [](int32_t, int32_t, uint8_t* px) { px[3] = 255, px[19] = 200; });
    _triggerProps trigger;
    trigger.scaleMode = 3;
    ssTransition invert;
    invert.effect.name = "Background Invert";
    engine.TriggerObject(mask, 4, 0, trigger, nullptr, {invert});
    std::vector<uint64_t> hashes;
    for (int step = 0; step < 4; ++step) {
        // Three jumps of 0.2 s and four frames at 60 fps add up to about 0.67 s, so both
        // one-second transitions are still running in every hashed frame.
        engine.SetTime(engine.GetTime() + (step == 0 ? 0.0 : 0.2));
        engine.RenderFrames(1);
        hashes.push_back(engine.FrameHash(kOutput));
    }
    return hashes;
}

TEST(SoftwareEngineBandTest, BandsComposeTheSameBytesAsOneBand) {
    // Zero workers gives the reference; other worker counts must match it byte for byte, since a
    // hash allows no tolerance.
    const std::vector<uint64_t> single = SceneHashes(0);
    // The frames differ over time, so equal hashes are not equal blank frames.
    EXPECT_NE(single[1], single[2]);
    EXPECT_EQ(SceneHashes(3), single);
    EXPECT_EQ(SceneHashes(7), single);
}

TEST(SoftwareEngineBandTest, ShutdownWhileComposingEndsAndTheEngineStartsAgain) {
    ssRenderCreateOptions options;
    options.options = "clock=manual;fps=60;workers=4";
    SoftwareEngine engine(options);
    ASSERT_EQ(engine.Initialize(), 0);
    OutputRecord output;
    output.renderId = kOutput;
    output.mode.width = 640;
    output.mode.height = 360;
    engine.ConfigureOutputs({output});
    engine.SetLayerComposition(kSlideLayer, {CompositionRecord{}}, 0.0);
    engine.TriggerSlide(engine.CreateSlideObject(1920, 1080, 0), kSlideLayer, 0, kRed, nullptr,
                        0.0);
    engine.RenderFrames(1);
    const ssTransition dissolve = Dissolve(1e6);  // every frame composes
    engine.TriggerSlide(engine.CreateSlideObject(1920, 1080, 0), kSlideLayer, 0, kBlue, &dissolve,
                        0.0);
    std::atomic<int> frames{0};
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        while (!stop.load()) {
            engine.RenderFrames(1);
            frames.fetch_add(1);
        }
    });
    // Waits until frames are being composed, so that the shutdown below meets a busy engine and
    // not an idle one.
    while (frames.load() < 2) {
        std::this_thread::yield();
    }
    for (int round = 0; round < 3; ++round) {
        engine.Shutdown();  // frames keep composing on the calling thread
        const int before = frames.load();
        // One frame may already have been under way when the shutdown returned. Waiting for two
        // proves that at least one was begun and finished with the workers gone.
        while (frames.load() < before + 2) {
            std::this_thread::yield();
        }
        ASSERT_EQ(engine.Initialize(), 0);
    }
    stop = true;
    // Joined before the last frame and the pixel check, so that no other thread is rendering then,
    // and before the captured counters go out of scope.
    renderer.join();
    engine.RenderFrames(1);
    // Still red, because the dissolve lasts a million seconds: even after 1000 s of clock time
    // only 0.1 % of blue is mixed in, about a quarter of one level.
    EXPECT_TRUE(Near(engine.SamplePixel(kOutput, 320, 180), {255, 0, 0}, 1));
}

// An external renderer that notes overlapping calls and hands out a picture whose green level
// is the frame time's hundredths, so the newest frame can be told apart.
class OverlapRenderer : public IExternalRenderer {
public:
    explicit OverlapRenderer(std::atomic<int>* overlaps) : overlaps_(overlaps) {}
    bool Init(int32_t, int32_t) override { return true; }
    const ExternalFrame* Render(double time, int32_t) override {
        // fetch_add returns the count from before this call, so anything but zero means that
        // another call has not left yet. The matching fetch_sub comes once the pixels and the
        // frame are written.
        if (inside_.fetch_add(1) != 0) {
            overlaps_->fetch_add(1);
        }
        // At 10.41 s the level is 1041 % 256 = 17. Levels repeat only after 2.56 s, so frames
        // close in time can be told apart.
        const uint8_t level = uint8_t(std::lround(time * 100.0) % 256);
        for (size_t i = 0; i < pixels_.size(); i += 4) {
            pixels_[i + 1] = level;
            pixels_[i + 3] = 255;
        }
        // Two pixels of four bytes make a stride of 8. The same buffer is rewritten by each call,
        // so overlapping calls would also mix two frames' levels.
        frame_ = {2, 2, 8, pixels_.data()};
        inside_.fetch_sub(1);
        return &frame_;
    }
    void ReleaseResources() override {}
    void SetFrameCallback(FrameCallback) override {}

private:
    std::atomic<int>* overlaps_;
    std::atomic<int> inside_{0};
    std::vector<uint8_t> pixels_ = std::vector<uint8_t>(16, 0);
    ExternalFrame frame_;
};

TEST(SoftwareEngineBandTest, TwoRenderingThreadsKeepTimeForwardAndCallRenderersOneAtATime) {
    ssRenderCreateOptions options;
    options.options = "clock=manual;fps=100;workers=3";
    SoftwareEngine engine(options);
    ASSERT_EQ(engine.Initialize(), 0);
    // Starts the clock away from zero. At 100 fps each frame is one hundredth of a second, which
    // is exactly one green level.
    engine.SetTime(10.0);
    OutputRecord output;
    output.renderId = kOutput;
    output.mode.width = 320;
    output.mode.height = 180;
    engine.ConfigureOutputs({output});
    engine.SetLayerComposition(kSlideLayer, {CompositionRecord{}}, 0.0);
    std::atomic<int> overlaps{0};
    _triggerProps props;
    props.scaleMode = 3;
    engine.TriggerObject(
        engine.CreateExternalObject(std::make_unique<OverlapRenderer>(&overlaps), 2, 2),
        kSlideLayer, 0, props, nullptr, {});
    std::thread a([&] { engine.RenderFrames(40); });
    std::thread b([&] { engine.RenderFrames(40); });
    a.join();
    b.join();
    EXPECT_EQ(overlaps.load(), 0);
    const auto described = engine.DescribeOutput(kOutput);
    // Two threads with 40 frames each: the total must be exactly 80, so no frame is lost or
    // counted twice when they compete.
    EXPECT_EQ(described.frameCounter, 80u);
    // The shown time is the latest frame's, whatever order the frames ended in.
    EXPECT_NEAR(described.frameTime, engine.GetTime(), 1e-9);
    engine.RenderFrames(1);
    const int level = int(std::lround(engine.GetTime() * 100.0) % 256);
    // With a tolerance of 0, a picture even one frame old would be one level off and fail.
    EXPECT_TRUE(Near(engine.SamplePixel(kOutput, 160, 90), {0, level, 0}, 0));
}

}  // namespace
}  // namespace reroz
