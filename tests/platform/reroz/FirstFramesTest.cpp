// Preparing the first frames: after PrepareFirstFrames, the frames that put up a slide with a
// dissolve make no output- or slide-sized picture of their own, and they draw the same pixels as
// frames of an engine that was never prepared.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "common/BlockPool.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/reroz/ElementPainting.h"

namespace reroz {
namespace {

constexpr int kFirstLayer = 2;

// `pinned`: each output's corners are pulled in a little (projection), which draws the finished
// picture into scratch of its own. `idle`: the engine shows an idle first frame before any cue;
// without it the outputs have published nothing when they are prepared.
std::unique_ptr<SoftwareEngine> StartedEngine(const std::vector<const char*>& outputs,
                                              bool pinned = false, bool idle = true) {
    auto engine = SoftwareEngine::CreateManual(60.0);
    EXPECT_EQ(engine->Initialize(), 0);
    std::vector<OutputRecord> records;
    for (const char* id : outputs) {
        OutputRecord output;
        output.renderId = id;
        output.mode.width = 320;
        output.mode.height = 180;
        if (pinned) {
            output.cornerPin.mode = 1;
            output.cornerPin.corners = {8, 4, 310, 2, 4, 172, 316, 176};
        }
        records.push_back(output);
    }
    engine->ConfigureOutputs(records);
    engine->SetLayerComposition(kFirstLayer, {CompositionRecord{}}, 0.0);
    if (idle) {
        engine->RenderFrames(1);
    }
    return engine;
}

// A slide at the output's size with a white element layer in its top left corner, as a lyric
// slide has its text: it is shown as a composite of the two.
Handle SlideWithLayer(SoftwareEngine& engine) {
    const Handle slide = engine.CreateSlideObject(320, 180, 0);
    LayerProps props;
    props.rect = {0, 0, 32, 18};
    props.pixelWidth = 32;
    props.pixelHeight = 18;
    const Handle layer = engine.CreateLayer(slide, props);
    EXPECT_NE(layer, 0u);
    EXPECT_EQ(engine.LockSurface(layer, 0, 0, 32, 18, true, false,
                                 [](int32_t w, int32_t h, uint8_t* pixels) {
                                     std::fill(pixels, pixels + size_t(w) * h * 4, uint8_t{255});
                                 }),
              0);
    return slide;
}

// Two slides, the second dissolving over the first: the first cue and a first transition.
void PutUpTwoSlides(SoftwareEngine& engine, Handle* replaced = nullptr) {
    ssTransition dissolve;
    dissolve.effect.renderId = kDissolveRenderId;
    dissolve.effect.name = "Dissolve";
    dissolve.duration = 0.5;
    const Handle first = SlideWithLayer(engine);
    const Handle second = SlideWithLayer(engine);
    ASSERT_EQ(engine.TriggerSlide(first, kFirstLayer, 0, {1, 0, 0, 1}, nullptr, 0.0), 0);
    engine.RenderFrames(2);
    ASSERT_EQ(engine.TriggerSlide(second, kFirstLayer, 0, {0, 0, 1, 1}, &dissolve, 0.0), 0);
    engine.RenderFrames(15);  // half way through the dissolve
    if (replaced != nullptr) {
        *replaced = first;
    }
}

TEST(FirstFramesTest, PreparedOutputsComposeTheFirstSlidesWithoutMakingPictures) {
    struct Case {
        const char* name;
        std::vector<const char*> outputs;
        bool pinned = false;
        bool idle = true;
    };
    const Case cases[] = {
        {"one output", {"VIRTUAL-1"}},
        {"two outputs of one size", {"VIRTUAL-1", "VIRTUAL-2"}},
        // The pinned picture is drawn into scratch of its own, which is prepared too.
        {"two corner-pinned outputs", {"VIRTUAL-1", "VIRTUAL-2"}, true},
        // Prepared before any frame: the first slide's picture stays on show while the second
        // frame is composed, and nothing came back to compose it into.
        {"prepared before the first frame", {"VIRTUAL-1", "VIRTUAL-2"}, false, false},
        {"corner-pinned, prepared before the first frame", {"VIRTUAL-1"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cold = StartedEngine(c.outputs, c.pinned, c.idle);
        auto prepared = StartedEngine(c.outputs, c.pinned, c.idle);
        prepared->PrepareFirstFrames();
        prepared->PrepareFirstFrames();  // a second preparation keeps what the first made

        const uint64_t coldBefore = cold->ComposedSurfacesMade();
        const uint64_t preparedBefore = prepared->ComposedSurfacesMade();
        PutUpTwoSlides(*cold);
        PutUpTwoSlides(*prepared);
        // Without preparation the first slide takes a new picture per output, each slide a
        // composite and the dissolve its two scratch pictures: what the preparation is for.
        EXPECT_GE(cold->ComposedSurfacesMade() - coldBefore, c.outputs.size() + 4);
        EXPECT_EQ(prepared->ComposedSurfacesMade(), preparedBefore);

        for (const char* id : c.outputs) {
            int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
            const std::vector<uint8_t> coldPixels = cold->FramePixels(id, &w1, &h1);
            const std::vector<uint8_t> preparedPixels = prepared->FramePixels(id, &w2, &h2);
            ASSERT_EQ(w1, 320);
            ASSERT_EQ(h1, 180);
            EXPECT_EQ(w2, w1);
            EXPECT_EQ(h2, h1);
            EXPECT_TRUE(coldPixels == preparedPixels) << id;
            // Mid-dissolve from red to blue: both colours show in the centre.
            const uint8_t* centre = coldPixels.data() + (size_t(90) * 320 + 160) * 4;
            EXPECT_GT(centre[0], 60) << id;
            EXPECT_GT(centre[2], 60) << id;
        }
    }
}

// An engine without outputs has nothing to prepare; a frame composing while preparation runs
// keeps what it holds (preparation takes only spare pictures and a job nobody holds).
TEST(FirstFramesTest, PreparationWithoutOutputsOrWhileFramesRunIsHarmless) {
    auto bare = SoftwareEngine::CreateManual(60.0);
    ASSERT_EQ(bare->Initialize(), 0);
    bare->ConfigureOutputs({});
    bare->PrepareFirstFrames();
    EXPECT_EQ(bare->ComposedSurfacesMade(), 0u);

    auto engine = StartedEngine({"VIRTUAL-1"});
    std::thread preparing([&] {
        for (int i = 0; i < 20; ++i) {
            engine->PrepareFirstFrames();
        }
    });
    PutUpTwoSlides(*engine);
    preparing.join();
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> pixels = engine->FramePixels("VIRTUAL-1", &w, &h);
    ASSERT_EQ(pixels.size(), size_t(320) * 180 * 4);
    EXPECT_GT(pixels[(size_t(90) * 320 + 160) * 4 + 2], 60);
}

// A released slide leaves its composite to the next slide (an engine never prepared, so the
// spare can only be the released one's).
TEST(FirstFramesTest, AReleasedSlidesCompositeIsTheNextSlides) {
    auto engine = StartedEngine({"VIRTUAL-1"});
    Handle first = 0;
    PutUpTwoSlides(*engine, &first);
    engine->RenderFrames(30);  // the dissolve ends; the first slide is no longer shown
    engine->ReleaseObject(first);
    engine->RenderFrames(1);
    const uint64_t made = engine->ComposedSurfacesMade();
    const Handle third = SlideWithLayer(*engine);
    ASSERT_EQ(engine->TriggerSlide(third, kFirstLayer, 0, {0, 1, 0, 1}, nullptr, 0.0), 0);
    engine->RenderFrames(1);
    EXPECT_EQ(engine->ComposedSurfacesMade(), made);
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> green = engine->FramePixels("VIRTUAL-1", &w, &h);
    ASSERT_EQ(green.size(), size_t(320) * 180 * 4);
    EXPECT_EQ(green[(size_t(90) * 320 + 160) * 4 + 1], 255);
    EXPECT_EQ(green[(size_t(90) * 320 + 160) * 4 + 2], 0);
    EXPECT_EQ(green[(size_t(5) * 320 + 5) * 4 + 2], 255) << "the slide's white layer";
}

// The engine's copy of a first slide's element picture comes from memory the preparation made
// (with its pages touched) instead of fresh memory on the frame thread.
TEST(FirstFramesTest, PreparedEngineCopiesTheFirstElementPictureIntoMemoryMadeAhead) {
    common::BlockPool& pool = common::BlockPool::Shared();
    for (const bool prepare : {false, true}) {
        SCOPED_TRACE(prepare ? "prepared" : "cold");
        pool.Release();
        auto engine = SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord output;
        output.renderId = "VIRTUAL-1";
        output.mode.width = 1280;
        output.mode.height = 720;
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(kFirstLayer, {CompositionRecord{}}, 0.0);
        engine->RenderFrames(1);
        if (prepare) {
            engine->PrepareFirstFrames();
        }
        const Handle slide = engine->CreateSlideObject(1280, 720, 0);
        LayerProps props;
        props.rect = {0, 0, 640, 360};
        props.pixelWidth = 640;
        props.pixelHeight = 360;
        const Handle layer = engine->CreateLayer(slide, props);
        ASSERT_TRUE(engine->AttachExternalRenderer(
            layer,
            std::make_unique<elementtest::SolidRenderer>(nullptr, 640, 360,
                                                         std::array<uint8_t, 4>{0, 255, 0, 255}, 1),
            0));
        const size_t made = pool.BlocksMade();
        ASSERT_EQ(engine->TriggerSlide(slide, kFirstLayer, 0, {1, 0, 0, 1}, nullptr, 0.0), 0);
        engine->RenderFrames(2);
        if (prepare) {
            EXPECT_EQ(pool.BlocksMade(), made);
        } else {
            EXPECT_GT(pool.BlocksMade(), made);  // what the preparation is for
        }
        const auto inside = engine->SamplePixel("VIRTUAL-1", 320, 180);
        const auto outside = engine->SamplePixel("VIRTUAL-1", 960, 540);
        EXPECT_EQ(inside[1], 255);
        EXPECT_EQ(inside[0], 0);
        EXPECT_EQ(outside[0], 255);
        EXPECT_EQ(outside[1], 0);
    }
    pool.Release();
}

}  // namespace
}  // namespace reroz
