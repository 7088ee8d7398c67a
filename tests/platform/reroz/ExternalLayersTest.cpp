// Element layers drawn outside the engine, on the manual clock: a renderer attached to a plain
// element layer and renderers attached to the segments of a scrolling layer, their release with
// the layer and with the engine.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/reroz/SoftwareEngine.h"
#include "support/reroz/ElementPainting.h"

namespace reroz {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExternalLayersMain = "VIRTUAL-1";
constexpr int32_t kExternalLayersSlideLayer = 2;
const std::array<float, 4> kExternalLayersRed{1, 0, 0, 1};

using Counters = elementtest::RendererCounters;
using elementtest::SolidRenderer;

// Hands over the same buffer every frame; the test repaints it in place between frames, as a
// renderer drawing into a texture it keeps does.
class RepaintedRenderer final : public IExternalRenderer {
public:
    RepaintedRenderer(int32_t width, int32_t height, std::shared_ptr<std::vector<uint8_t>> pixels)
        : pixels_(std::move(pixels)), frame_{width, height, width * 4, pixels_->data()} {}
    bool Init(int32_t, int32_t) override { return true; }
    const ExternalFrame* Render(double, int32_t) override { return &frame_; }
    void ReleaseResources() override {}
    void SetFrameCallback(FrameCallback) override {}

private:
    std::shared_ptr<std::vector<uint8_t>> pixels_;
    ExternalFrame frame_;
};

// Hands over a frame the test owns and changes between frames: its pixels, its generation and
// its alpha kind.
class SharedFrameRenderer final : public IExternalRenderer {
public:
    explicit SharedFrameRenderer(std::shared_ptr<ExternalFrame> frame) : frame_(std::move(frame)) {}
    bool Init(int32_t, int32_t) override { return true; }
    const ExternalFrame* Render(double, int32_t) override { return frame_.get(); }
    void ReleaseResources() override {}
    void SetFrameCallback(FrameCallback) override {}

private:
    std::shared_ptr<ExternalFrame> frame_;
};

void Paint(std::vector<uint8_t>& pixels, std::array<uint8_t, 4> bgra) {
    for (size_t i = 0; i < pixels.size(); i += 4) {
        std::copy(bgra.begin(), bgra.end(), pixels.begin() + long(i));
    }
}

bool Near(const std::array<uint8_t, 4>& px, std::array<int, 3> rgb) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int(px[size_t(c)]) - rgb[size_t(c)]) > 8) {
            return false;
        }
    }
    return true;
}

class ExternalLayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = SoftwareEngine::CreateManual(50.0);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord main;
        main.renderId = kExternalLayersMain;
        main.mode.width = 192;
        main.mode.height = 108;
        engine->ConfigureOutputs({main});
        engine->SetLayerComposition(kExternalLayersSlideLayer, {CompositionRecord{}}, 0.0);
        engine->RenderFrames(1);
        slide = engine->CreateSlideObject(192, 108, 0);
        ASSERT_NE(slide, 0u);
    }

    static LayerProps Props(std::array<float, 4> rect) {
        LayerProps props;
        props.rect = rect;
        props.pixelWidth = int32_t(rect[2]);
        props.pixelHeight = int32_t(rect[3]);
        return props;
    }

    std::unique_ptr<IExternalRenderer> Solid(int32_t w, int32_t h, std::array<uint8_t, 4> bgra) {
        return std::make_unique<SolidRenderer>(&counters, w, h, bgra);
    }

    std::array<uint8_t, 4> Main(int32_t x, int32_t y) {
        return engine->SamplePixel(kExternalLayersMain, x, y);
    }

    Counters counters;
    std::unique_ptr<SoftwareEngine> engine;
    Handle slide = 0;
};

// A green renderer on the slide's top-left quarter; the rest keeps the slide's red.
TEST_F(ExternalLayersTest, PlainLayerShowsTheRenderersPicture) {
    const Handle layer = engine->CreateLayer(slide, Props({0, 0, 96, 54}));
    ASSERT_NE(layer, 0u);
    ASSERT_TRUE(engine->AttachExternalRenderer(layer, Solid(96, 54, {0, 255, 0, 255}), 0));
    ASSERT_EQ(
        engine->TriggerSlide(slide, kExternalLayersSlideLayer, 0, kExternalLayersRed, nullptr, 0.0),
        0);
    engine->RenderFrames(2);
    EXPECT_TRUE(Near(Main(48, 27), {0, 255, 0}));
    EXPECT_TRUE(Near(Main(150, 80), {255, 0, 0}));
    const fs::path png = fs::temp_directory_path() / "zel-external-element-layer.png";
    EXPECT_TRUE(engine->SnapshotPng(kExternalLayersMain, png.string()));
    const int before = counters.renders.load();
    engine->RenderFrames(3);
    EXPECT_EQ(counters.renders.load(), before + 3) << "one picture per frame while shown";

    // Attaching again replaces (and releases) the first renderer.
    ASSERT_TRUE(engine->AttachExternalRenderer(layer, Solid(96, 54, {255, 0, 0, 255}), 0));
    EXPECT_EQ(counters.released.load(), 1);
    EXPECT_EQ(counters.destroyed.load(), 1);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(Main(48, 27), {0, 0, 255}));
    EXPECT_EQ(engine->AttachedExternalRenderers(), 1);
}

// A renderer that keeps handing over the same buffer: every repaint reaches the output, on a plain
// layer and on a scrolling segment, and so does a return to an earlier picture.
TEST_F(ExternalLayersTest, RepaintsOfTheSameBufferAreFollowed) {
    const Handle plain = engine->CreateLayer(slide, Props({0, 0, 96, 54}));
    EngineScrollRecord scroll;
    scroll.rate = 0.0;
    scroll.segmentSizes = {96, 96};
    const Handle strip = engine->CreateMultiSegmentLayer(slide, Props({0, 54, 192, 54}), scroll);
    ASSERT_NE(plain, 0u);
    ASSERT_NE(strip, 0u);
    auto plainPixels = std::make_shared<std::vector<uint8_t>>(size_t(96) * 54 * 4);
    auto stripPixels = std::make_shared<std::vector<uint8_t>>(size_t(96) * 54 * 4);
    ASSERT_TRUE(engine->AttachExternalRenderer(
        plain, std::make_unique<RepaintedRenderer>(96, 54, plainPixels), 0));
    ASSERT_TRUE(engine->AttachExternalRenderer(
        strip, std::make_unique<RepaintedRenderer>(96, 54, stripPixels), 0));
    ASSERT_EQ(
        engine->TriggerSlide(slide, kExternalLayersSlideLayer, 0, kExternalLayersRed, nullptr, 0.0),
        0);
    const struct Step {
        std::array<uint8_t, 4> bgra;
        std::array<int, 3> rgb;
    } steps[] = {{{0, 255, 0, 255}, {0, 255, 0}},
                 {{255, 0, 0, 255}, {0, 0, 255}},
                 {{255, 0, 0, 255}, {0, 0, 255}},
                 {{0, 255, 0, 255}, {0, 255, 0}},
                 {{255, 255, 255, 255}, {255, 255, 255}}};
    int index = 0;
    for (const Step& step : steps) {
        Paint(*plainPixels, step.bgra);
        Paint(*stripPixels, step.bgra);
        engine->RenderFrames(2);
        EXPECT_TRUE(Near(Main(48, 27), step.rgb)) << "plain layer, step " << index;
        EXPECT_TRUE(Near(Main(48, 81), step.rgb)) << "segment, step " << index;
        EXPECT_TRUE(Near(Main(150, 27), {255, 0, 0})) << "the slide's own colour, step " << index;
        ++index;
    }
}

// A renderer that names its content by a generation is taken at its word: a new generation shows
// in the very next frame and recomposes the slide once; the same generation is neither read nor
// recomposed, even over pixels that changed under it; a frame without one is compared as before.
TEST_F(ExternalLayersTest, GenerationsDecideWhenALayerIsTakenOver) {
    const Handle layer = engine->CreateLayer(slide, Props({0, 0, 96, 54}));
    ASSERT_NE(layer, 0u);
    auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(96) * 54 * 4);
    auto frame = std::make_shared<ExternalFrame>(ExternalFrame{96, 54, 96 * 4, pixels->data()});
    frame->premultiplied = true;
    ASSERT_TRUE(
        engine->AttachExternalRenderer(layer, std::make_unique<SharedFrameRenderer>(frame), 0));
    ASSERT_EQ(
        engine->TriggerSlide(slide, kExternalLayersSlideLayer, 0, kExternalLayersRed, nullptr, 0.0),
        0);
    const struct Step {
        std::array<uint8_t, 4> bgra;  // premultiplied
        uint64_t generation;
        int frames;
        std::array<int, 3> rgb;  // shown after the frames
        uint64_t compositions;   // the slide made again during them
    } steps[] = {
        {{0, 255, 0, 255}, 1, 1, {0, 255, 0}, 1},
        {{0, 255, 0, 255}, 1, 5, {0, 255, 0}, 0},    // unchanged: never recomposed
        {{255, 0, 0, 255}, 1, 3, {0, 255, 0}, 0},    // the generation is trusted over the pixels
        {{255, 0, 0, 255}, 2, 1, {0, 0, 255}, 1},    // a new one shows in the next frame
        {{0, 128, 0, 128}, 3, 1, {127, 128, 0}, 1},  // half-transparent green over the red slide
        {{0, 128, 0, 128}, 0, 1, {127, 128, 0}, 1},  // no generation: compared, taken once
        {{0, 128, 0, 128}, 0, 4, {127, 128, 0}, 0},  // then found equal
        {{0, 0, 0, 0}, 0, 1, {255, 0, 0}, 1},        // and found changed
        {{0, 0, 0, 0}, 4, 1, {255, 0, 0}, 1},        // a generation again
    };
    engine->RenderFrames(1);
    int index = 0;
    for (const Step& step : steps) {
        Paint(*pixels, step.bgra);
        frame->generation = step.generation;
        const uint64_t before = engine->SlideCompositions();
        engine->RenderFrames(step.frames);
        EXPECT_EQ(engine->SlideCompositions() - before, step.compositions) << "step " << index;
        const auto shown = Main(48, 27);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(int(shown[size_t(c)]), step.rgb[size_t(c)]) << "step " << index << " " << c;
        }
        EXPECT_EQ(Main(150, 80), (std::array<uint8_t, 4>{255, 0, 0, 255})) << "step " << index;
        ++index;
    }
}

// Refusals still take (and release) the renderer.
TEST_F(ExternalLayersTest, UnknownLayerOrSegmentIsRefused) {
    const Handle plain = engine->CreateLayer(slide, Props({0, 0, 96, 54}));
    EngineScrollRecord scroll;
    scroll.segmentSizes = {40, 60};
    const Handle scrolling =
        engine->CreateMultiSegmentLayer(slide, Props({0, 54, 192, 54}), scroll);
    ASSERT_NE(plain, 0u);
    ASSERT_NE(scrolling, 0u);
    const struct Case {
        const char* name;
        Handle layer;
        uint32_t segment;
    } cases[] = {{"no such layer", 9999, 0},
                 {"the slide itself", slide, 0},
                 {"plain layer, segment 1", plain, 1},
                 {"past the segments", scrolling, 2}};
    int refused = 0;
    for (const Case& c : cases) {
        EXPECT_FALSE(
            engine->AttachExternalRenderer(c.layer, Solid(8, 8, {0, 0, 0, 255}), c.segment))
            << c.name;
        ++refused;
        EXPECT_EQ(counters.destroyed.load(), refused) << c.name;
    }
    EXPECT_FALSE(engine->AttachExternalRenderer(plain, nullptr, 0));
    EXPECT_EQ(engine->AttachedExternalRenderers(), 0);
}

// Two segments drawn outside scroll as one strip: white, then green.
TEST_F(ExternalLayersTest, SegmentsOfAScrollingLayer) {
    EngineScrollRecord scroll;
    scroll.direction = 0;
    scroll.rate = 0.0;  // still, so that the strip stays where it starts
    scroll.startPosition = 0.0;
    scroll.segmentSizes = {48, 48};
    const Handle layer = engine->CreateMultiSegmentLayer(slide, Props({0, 54, 192, 54}), scroll);
    ASSERT_NE(layer, 0u);
    ASSERT_TRUE(engine->AttachExternalRenderer(layer, Solid(48, 54, {255, 255, 255, 255}), 0));
    ASSERT_TRUE(engine->AttachExternalRenderer(layer, Solid(48, 54, {0, 255, 0, 255}), 1));
    ASSERT_EQ(
        engine->TriggerSlide(slide, kExternalLayersSlideLayer, 0, kExternalLayersRed, nullptr, 0.0),
        0);
    engine->RenderFrames(3);
    const fs::path png = fs::temp_directory_path() / "zel-external-segments.png";
    EXPECT_TRUE(engine->SnapshotPng(kExternalLayersMain, png.string()));
    EXPECT_TRUE(Near(Main(24, 81), {255, 255, 255}));
    EXPECT_TRUE(Near(Main(72, 81), {0, 255, 0}));
    EXPECT_TRUE(Near(Main(150, 81), {255, 0, 0}));
    EXPECT_TRUE(Near(Main(24, 27), {255, 0, 0}));
}

// Releasing the slide takes its layers; their renderers are released at the next frame. The
// engine releases what is still attached when it goes.
TEST_F(ExternalLayersTest, RenderersGoWithTheirLayerAndTheEngine) {
    const Handle gone = engine->CreateLayer(slide, Props({0, 0, 96, 54}));
    ASSERT_TRUE(engine->AttachExternalRenderer(gone, Solid(96, 54, {0, 255, 0, 255}), 0));
    ASSERT_EQ(
        engine->TriggerSlide(slide, kExternalLayersSlideLayer, 0, kExternalLayersRed, nullptr, 0.0),
        0);
    engine->RenderFrames(2);
    engine->Clear(kExternalLayersSlideLayer, -1, 0.0, nullptr);
    engine->ReleaseObject(slide);
    engine->RenderFrames(3);
    EXPECT_EQ(engine->AttachedExternalRenderers(), 0);
    EXPECT_EQ(counters.released.load(), 1);
    EXPECT_EQ(counters.destroyed.load(), 1);

    const Handle other = engine->CreateSlideObject(192, 108, 0);
    const Handle kept = engine->CreateLayer(other, Props({0, 0, 96, 54}));
    ASSERT_TRUE(engine->AttachExternalRenderer(kept, Solid(96, 54, {0, 255, 0, 255}), 0));
    engine.reset();
    EXPECT_EQ(counters.released.load(), 2);
    EXPECT_EQ(counters.destroyed.load(), 2);
}

// A triggered slide is the engine's to drop once nothing shows it (its owner releases only slides
// that never reached a layer). However a slide leaves the screen, its object, its element layers
// and their renderers go; the slide on screen keeps all of them.
TEST_F(ExternalLayersTest, TriggeredSlidesGoWhenTheyLeaveTheScreen) {
    const ssTransition dissolve = [] {
        ssTransition t;
        t.effect.renderId = kDissolveRenderId;
        t.effect.name = "Dissolve";
        t.duration = 0.1;  // five frames
        return t;
    }();
    const struct Case {
        const char* name;
        const ssTransition* replace;  // how each slide takes the previous one's place
        const ssTransition* clear;    // how the last one leaves
        bool clearMidway;             // cleared while its own transition still runs
    } cases[] = {{"cut, clear cut", nullptr, nullptr, false},
                 {"dissolve, clear dissolve", &dissolve, &dissolve, false},
                 {"dissolve, clear dissolve during the dissolve", &dissolve, &dissolve, true},
                 {"dissolve, clear cut during the dissolve", &dissolve, nullptr, true}};
    constexpr int kSlides = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        counters.released = 0;
        const int32_t baseline = engine->ObjectCount();
        for (int i = 0; i < kSlides; ++i) {
            const Handle next = engine->CreateSlideObject(192, 108, 0);
            const Handle layer = engine->CreateLayer(next, Props({0, 0, 96, 54}));
            ASSERT_TRUE(engine->AttachExternalRenderer(layer, Solid(96, 54, {0, 255, 0, 255}), 0));
            ASSERT_EQ(engine->TriggerSlide(next, kExternalLayersSlideLayer, 0, kExternalLayersRed,
                                           c.replace, 0.0),
                      0);
            engine->RenderFrames(c.clearMidway && i == kSlides - 1 ? 2 : 8);
            EXPECT_TRUE(Near(Main(150, 80), {255, 0, 0})) << "slide " << i;
            EXPECT_TRUE(Near(Main(48, 27), {0, 255, 0})) << "slide " << i;
            if (!c.clearMidway || i < kSlides - 1) {
                EXPECT_EQ(engine->ObjectCount(), baseline + 2) << "slide " << i;
                EXPECT_EQ(engine->AttachedExternalRenderers(), 1) << "slide " << i;
                EXPECT_EQ(counters.released.load(), i) << "slide " << i;
            }
        }
        engine->Clear(kExternalLayersSlideLayer, -1, 0.0, c.clear);
        engine->RenderFrames(8);
        EXPECT_TRUE(engine->DescribeLayer(kExternalLayersSlideLayer).empty());
        EXPECT_EQ(engine->ObjectCount(), baseline);
        EXPECT_EQ(engine->AttachedExternalRenderers(), 0);
        EXPECT_EQ(counters.released.load(), kSlides);
    }
}

// A secondary draws its primary's picture: the primary stays while a secondary of it exists, even
// after the primary itself left its layer before the secondary came on, and goes with the last
// secondary.
TEST_F(ExternalLayersTest, PrimaryStaysWhileItsSecondaryExists) {
    constexpr int32_t kStageLayer = kExternalLayersSlideLayer + 1;
    engine->SetLayerComposition(kStageLayer, {CompositionRecord{}}, 0.0);
    const int32_t baseline = engine->ObjectCount();
    const Handle primary = engine->CreateSlideObject(192, 108, 0);
    const Handle layer = engine->CreateLayer(primary, Props({0, 0, 96, 54}));
    ASSERT_TRUE(engine->AttachExternalRenderer(layer, Solid(96, 54, {0, 255, 0, 255}), 0));
    const Handle secondary = engine->CreateSecondarySlideObject(primary);
    ASSERT_NE(secondary, 0u);
    ASSERT_EQ(engine->TriggerSlide(primary, kExternalLayersSlideLayer, 0, kExternalLayersRed,
                                   nullptr, 0.0),
              0);
    engine->RenderFrames(2);
    engine->Clear(kExternalLayersSlideLayer, -1, 0.0, nullptr);
    engine->RenderFrames(2);
    EXPECT_EQ(engine->ObjectCount(), baseline + 3);
    EXPECT_EQ(engine->AttachedExternalRenderers(), 1);

    ASSERT_EQ(engine->TriggerSlide(secondary, kStageLayer, 0, kExternalLayersRed, nullptr, 0.0), 0);
    engine->RenderFrames(2);
    EXPECT_TRUE(Near(Main(48, 27), {0, 255, 0})) << "the secondary shows the primary's picture";
    EXPECT_TRUE(Near(Main(150, 80), {255, 0, 0}));

    engine->Clear(kStageLayer, -1, 0.0, nullptr);
    engine->RenderFrames(2);
    EXPECT_EQ(engine->ObjectCount(), baseline);
    EXPECT_EQ(engine->AttachedExternalRenderers(), 0);
    EXPECT_EQ(counters.released.load(), 1);

    // A secondary that never came on is released by its owner: the primary goes with it.
    const Handle another = engine->CreateSlideObject(192, 108, 0);
    const Handle unshown = engine->CreateSecondarySlideObject(another);
    ASSERT_EQ(engine->TriggerSlide(another, kExternalLayersSlideLayer, 0, kExternalLayersRed,
                                   nullptr, 0.0),
              0);
    engine->RenderFrames(2);
    engine->Clear(kExternalLayersSlideLayer, -1, 0.0, nullptr);
    engine->RenderFrames(2);
    EXPECT_EQ(engine->ObjectCount(), baseline + 2);
    engine->ReleaseObject(unshown);
    EXPECT_EQ(engine->ObjectCount(), baseline);
}

}  // namespace
}  // namespace reroz
