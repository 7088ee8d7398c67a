// Element layers whose picture moves, on the manual clock: a media file playing inside its
// element, another screen's picture, scrolling segments and a live input this engine lacks.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"

namespace reroz {
namespace {

namespace fs = std::filesystem;
using zel::testing::CounterIndex;

constexpr const char* kMain = "VIRTUAL-1";
constexpr const char* kSide = "VIRTUAL-2";
constexpr int32_t kElementLayersSlideLayer = 2;
constexpr int32_t kSideLayer = 3;
const std::array<float, 4> kElementLayersRed{1, 0, 0, 1};
const std::array<float, 4> kGreen{0, 1, 0, 1};

bool IsRed(const std::array<uint8_t, 4>& px) {
    return px[0] > 200 && px[1] < 40 && px[2] < 40;
}
bool IsWhite(const std::array<uint8_t, 4>& px) {
    return px[0] > 200 && px[1] > 200 && px[2] > 200;
}

// Two outputs of 192 × 108: the main one reads the canvas at 0, the side one the canvas to its
// right; the slide layer lies on the main screen, a second layer on the side screen.
class ElementLayersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("zel-element-layers-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string error;
        zel::testing::ClipFormat clip;  // 2 s, 25 fps, a grey counter per picture
        ASSERT_TRUE(zel::testing::MakeVideo((dir / "counter.mkv").string(), clip, &error)) << error;
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    void SetUp() override {
        engine = SoftwareEngine::CreateManual(50.0);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord main;
        main.renderId = kMain;
        main.screenUuid = "11111111-0000-0000-0000-000000000001";
        main.mode.width = 192;
        main.mode.height = 108;
        main.backgroundColour = {0, 0, 1, 1};
        OutputRecord side = main;
        side.renderId = kSide;
        side.name = "Side";
        side.screenUuid = "22222222-0000-0000-0000-000000000002";
        side.sourceRect = {1920, 0, 1920, 1080};
        engine->ConfigureOutputs({main, side});
        engine->SetLayerComposition(kElementLayersSlideLayer, {CompositionRecord{}}, 0.0);
        CompositionRecord sideRecord;
        sideRecord.rect = {1920, 0, 1920, 1080};
        engine->SetLayerComposition(kSideLayer, {sideRecord}, 0.0);
        engine->RenderFrames(1);
        // The slide is the output's size, so slide pixels are output pixels.
        slide = engine->CreateSlideObject(192, 108, 0);
        ASSERT_NE(slide, 0u);
    }

    static LayerProps Props(std::array<float, 4> rect, int32_t pixelWidth, int32_t pixelHeight) {
        LayerProps props;
        props.rect = rect;
        props.pixelWidth = pixelWidth;
        props.pixelHeight = pixelHeight;
        return props;
    }

    void Show() {
        ASSERT_EQ(engine->TriggerSlide(slide, kElementLayersSlideLayer, 0, kElementLayersRed,
                                       nullptr, 0.0),
                  0);
    }

    std::array<uint8_t, 4> Main(int32_t x, int32_t y) { return engine->SamplePixel(kMain, x, y); }

    void Snapshot(const std::string& name) {
        const fs::path path = fs::temp_directory_path() / name;
        EXPECT_TRUE(engine->SnapshotPng(kMain, path.string()));
    }

    static inline fs::path dir;
    std::unique_ptr<SoftwareEngine> engine;
    Handle slide = 0;
};

// The counter video fills the slide's top-right quarter and plays at its own rate from the
// frame its slide comes on; the rest of the slide keeps its colour.
TEST_F(ElementLayersTest, MediaLayerPlaysInsideItsElement) {
    EngineMediaLayerRecord record;
    record.layer = Props({96, 0, 96, 54}, 96, 54);
    record.path = (dir / "counter.mkv").string();
    record.mediaRect = {0, 0, 96, 54};
    const Handle layer = engine->CreateMediaLayer(slide, record, {});
    ASSERT_NE(layer, 0u);
    engine->RenderFrames(3);  // not shown yet: the media waits at its first picture
    Show();
    for (int32_t k = 0; k < 40; ++k) {
        engine->RenderFrames(1);
        ASSERT_EQ(CounterIndex(Main(144, 27)[0]), k / 2) << "output frame " << k;
        ASSERT_TRUE(IsRed(Main(48, 81))) << "output frame " << k;
    }
    Snapshot("zel-element-media-layer.png");

    // A file that is not media is refused: no layer, and the slide is unchanged.
    EngineMediaLayerRecord bad = record;
    bad.path = (dir / "missing.mkv").string();
    EXPECT_EQ(engine->CreateMediaLayer(slide, bad, {}), 0u);
    bad.path.clear();
    EXPECT_EQ(engine->CreateMediaLayer(slide, bad, {}), 0u);

    // Releasing the slide takes its media layer with it.
    engine->Clear(kElementLayersSlideLayer, -1, 0.0, nullptr);
    engine->ReleaseObject(slide);
    engine->RenderFrames(2);
    EXPECT_FALSE(IsRed(Main(48, 81)));
}

// A media layer that reaches its out point goes to its end colour; a looping one wraps.
TEST_F(ElementLayersTest, MediaLayerEndsOnItsColourOrLoops) {
    EngineMediaLayerRecord ending;
    ending.layer = Props({0, 0, 96, 54}, 96, 54);
    ending.path = (dir / "counter.mkv").string();
    ending.outPoint = 0.2;
    ending.endBehavior = {1, 0.1f, {0, 1, 0, 1}};
    ASSERT_NE(engine->CreateMediaLayer(slide, ending, {}), 0u);
    EngineMediaLayerRecord looping = ending;
    looping.layer = Props({96, 0, 96, 54}, 96, 54);
    looping.playback.playbackBehavior = 1;
    ASSERT_NE(engine->CreateMediaLayer(slide, looping, {}), 0u);
    Show();
    engine->RenderFrames(1);
    engine->Advance(0.1);
    EXPECT_EQ(CounterIndex(Main(48, 27)[0]), 2);
    engine->Advance(0.3);  // 0.4 s: ended 0.2 s ago, faded over 0.1 s
    const auto ended = Main(48, 27);
    EXPECT_TRUE(ended[1] > 200 && ended[0] < 40) << int(ended[0]) << " " << int(ended[1]);
    engine->Advance(0.1);  // 0.5 s into 0.2 s laps: 0.1 s into the third
    EXPECT_EQ(CounterIndex(Main(144, 27)[0]), 2);
}

// An engine torn down while a media layer plays (its slide never released) joins the player's
// worker; the same while a second thread renders frames.
TEST_F(ElementLayersTest, TeardownWhileAMediaLayerPlays) {
    EngineMediaLayerRecord record;
    record.layer = Props({0, 0, 96, 54}, 96, 54);
    record.path = (dir / "counter.mkv").string();
    ASSERT_NE(engine->CreateMediaLayer(slide, record, {}), 0u);
    Show();
    engine->RenderFrames(5);
    EXPECT_GT(CounterIndex(Main(48, 27)[0]), 0);
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        while (!stop.load()) {
            engine->RenderFrames(1);
        }
    });
    engine->RenderFrames(3);
    stop.store(true);
    renderer.join();
    engine.reset();
}

// The layer shows the side screen's previous frame, fitted into its rectangle.
TEST_F(ElementLayersTest, OutputScreenLayerShowsTheOtherScreen) {
    const Handle green = engine->CreateSlideObject(192, 108, 0);
    ASSERT_EQ(engine->TriggerSlide(green, kSideLayer, 0, kGreen, nullptr, 0.0), 0);
    EngineScreenInfo screen;
    screen.uuid = "22222222-0000-0000-0000-000000000002";
    ASSERT_NE(engine->CreateOutputScreenLayer(slide, Props({0, 0, 96, 54}, 96, 54), screen), 0u);
    Show();
    engine->RenderFrames(3);
    Snapshot("zel-element-output-screen.png");
    const auto inside = Main(48, 27);
    EXPECT_TRUE(inside[1] > 200 && inside[0] < 40) << int(inside[0]) << " " << int(inside[1]);
    EXPECT_TRUE(IsRed(Main(150, 81)));

    // A screen found by neither UUID nor name shows nothing: the slide's colour stays.
    EngineScreenInfo nowhere;
    nowhere.uuid = "33333333-0000-0000-0000-000000000003";
    nowhere.name = "Nowhere";
    const Handle other = engine->CreateSlideObject(192, 108, 0);
    ASSERT_NE(engine->CreateOutputScreenLayer(other, Props({0, 0, 96, 54}, 96, 54), nowhere), 0u);
    ASSERT_EQ(
        engine->TriggerSlide(other, kElementLayersSlideLayer, 0, kElementLayersRed, nullptr, 0.0),
        0);
    engine->RenderFrames(3);
    EXPECT_TRUE(IsRed(Main(48, 27)));
}

// A white 48-pixel segment enters from the right and moves left at the rate's speed (0.2: 120
// layer pixels a second); without repeat it leaves, with repeat the next copy follows.
TEST_F(ElementLayersTest, ScrollingSegmentsMoveAtTheirRate) {
    const struct Case {
        const char* name;
        bool repeats;
        double seconds;
        std::vector<int32_t> white;  // output x of the bottom half showing the segment
        std::vector<int32_t> red;
    } cases[] = {
        {"entering", false, 0.5, {135, 175}, {100, 185}},
        {"halfway", false, 1.0, {75, 115}, {60, 130}},
        {"gone", false, 2.5, {}, {10, 60, 100, 150}},
        {"repeated", true, 2.5, {45, 85}, {10, 100}},
    };
    for (const Case& c : cases) {
        SetUp();
        EngineScrollRecord scroll;
        scroll.direction = 0;
        scroll.rate = 0.2;
        scroll.startPosition = 1.0;  // starts off screen
        scroll.repeats = c.repeats;
        scroll.repeatDistance = 100;
        scroll.segmentSizes = {48};
        const Handle layer =
            engine->CreateMultiSegmentLayer(slide, Props({0, 54, 192, 54}, 192, 54), scroll);
        ASSERT_NE(layer, 0u) << c.name;
        bool drawn = false;
        engine->LockSegment(layer, 1, [&](int32_t, int32_t, uint8_t*) { drawn = true; });
        EXPECT_FALSE(drawn) << "a segment the record does not have";
        engine->LockSegment(layer, 0, [&](int32_t w, int32_t h, uint8_t* px) {
            EXPECT_EQ(w, 48);
            EXPECT_EQ(h, 54);
            std::fill(px, px + size_t(w) * size_t(h) * 4, uint8_t(255));
        });
        Show();
        engine->RenderFrames(1);  // the slide comes on
        engine->Advance(c.seconds);
        if (std::string(c.name) == "halfway") {
            Snapshot("zel-element-scroll.png");
        }
        for (const int32_t x : c.white) {
            EXPECT_TRUE(IsWhite(Main(x, 81))) << c.name << " x " << x;
        }
        for (const int32_t x : c.red) {
            EXPECT_TRUE(IsRed(Main(x, 81))) << c.name << " x " << x;
        }
        EXPECT_TRUE(IsRed(Main(96, 27))) << c.name;  // above the layer
    }
}

// A still strip as wide as the layer fades in over the left quarter and out over the right
// eighth.
TEST_F(ElementLayersTest, ScrollFadesTheEdges) {
    EngineScrollRecord scroll;
    scroll.segmentSizes = {192};
    scroll.hasFade = true;
    scroll.fadeLeft = 0.25;
    scroll.fadeRight = 0.125;
    const Handle layer =
        engine->CreateMultiSegmentLayer(slide, Props({0, 54, 192, 54}, 192, 54), scroll);
    ASSERT_NE(layer, 0u);
    engine->LockSegment(layer, 0, [&](int32_t w, int32_t h, uint8_t* px) {
        std::fill(px, px + size_t(w) * size_t(h) * 4, uint8_t(255));
    });
    Show();
    engine->RenderFrames(2);
    Snapshot("zel-element-scroll-fade.png");
    EXPECT_TRUE(IsRed(Main(0, 81)));         // faded out
    EXPECT_NEAR(Main(24, 81)[1], 128, 12);   // half way through the left fade
    EXPECT_TRUE(IsWhite(Main(96, 81)));      // full
    EXPECT_NEAR(Main(180, 81)[1], 128, 12);  // half way through the right fade
    EXPECT_TRUE(IsRed(Main(191, 81)));
}

// This engine has no video inputs: the layer is made and holds its place, showing nothing.
TEST_F(ElementLayersTest, LiveVideoLayerHoldsItsPlace) {
    EngineLiveVideoLayerRecord record;
    record.layer = Props({0, 0, 96, 54}, 96, 54);
    record.inputName = "Camera";
    EXPECT_NE(engine->CreateLiveVideoLayer(slide, record, {}, true), 0u);
    EXPECT_EQ(engine->CreateLiveVideoLayer(12345, record, {}, true), 0u);  // no such slide
    Show();
    engine->RenderFrames(2);
    EXPECT_TRUE(IsRed(Main(48, 27)));
}

}  // namespace
}  // namespace reroz
