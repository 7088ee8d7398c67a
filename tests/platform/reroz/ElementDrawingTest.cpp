// How the software engine draws a slide's element layers, on the manual clock and by pixels:
// position, turn, flip and opacity; builds through their transition; background effects over
// what lies beneath; pictures of an attached renderer masking media and live content.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/reroz/Catalogue.h"
#include "platform/reroz/SoftwareEngine.h"
#include "platform/reroz/SyntheticDevices.h"
#include "support/media/MediaFixtures.h"
#include "support/reroz/ElementPainting.h"

namespace reroz::element_drawing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOut = "VIRTUAL-1";
constexpr int32_t kLayer = 2;
const std::array<float, 4> kRedBackground{1, 0, 0, 1};

using elementtest::Effect;
using elementtest::Paint;
using elementtest::Rgb;
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kYellow{255, 255, 0};

bool Near(const std::array<uint8_t, 4>& px, const Rgb& rgb, int tolerance = 10) {
    for (size_t c = 0; c < 3; ++c) {
        if (std::abs(int(px[c]) - rgb[c]) > tolerance) {
            return false;
        }
    }
    return true;
}

std::string Show(const std::array<uint8_t, 4>& px) {
    return "(" + std::to_string(px[0]) + ", " + std::to_string(px[1]) + ", " +
           std::to_string(px[2]) + ")";
}

// Four quarters, one colour each, so that every turn and flip shows where each corner went.
Rgb Quarters(int32_t x, int32_t y, int32_t w, int32_t h) {
    const bool right = x >= w / 2;
    const bool bottom = y >= h / 2;
    return bottom ? (right ? kYellow : kBlue) : (right ? kGreen : kWhite);
}

// A 192 × 108 output showing layer 2; slides are its size, so slide pixels are output pixels.
class ElementDrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ssRenderCreateOptions options;
        options.options = "clock=manual;fps=60;inputs=synthetic:bars";
        engine = std::make_unique<SoftwareEngine>(options);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord out;
        out.renderId = kOut;
        out.screenUuid = "11111111-0000-0000-0000-000000000001";
        out.mode.width = 192;
        out.mode.height = 108;
        out.backgroundColour = {0, 0, 0, 1};
        engine->ConfigureOutputs({out});
        engine->SetLayerComposition(kLayer, {CompositionRecord{}}, 0.0);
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

    // A plain layer filled by `paint` where its rectangle lies.
    Handle Layer(const LayerProps& props, const LockDrawFunction& paint) {
        const Handle layer = engine->CreateLayer(slide, props);
        EXPECT_NE(layer, 0u);
        EXPECT_EQ(engine->LockSurface(layer, int32_t(props.rect[0]), int32_t(props.rect[1]),
                                      props.pixelWidth, props.pixelHeight, true, false, paint),
                  0);
        return layer;
    }

    void ShowSlide() {
        ASSERT_EQ(engine->TriggerSlide(slide, kLayer, 0, kRedBackground, nullptr, 0.0), 0);
        engine->RenderFrames(2);
    }

    std::array<uint8_t, 4> At(int32_t x, int32_t y) { return engine->SamplePixel(kOut, x, y); }

    void Snapshot(const std::string& name) {
        EXPECT_TRUE(engine->SnapshotPng(kOut, (fs::temp_directory_path() / name).string()));
    }

    std::unique_ptr<SoftwareEngine> engine;
    Handle slide = 0;
};

// A 40 × 20 layer of four quarters centred at (96, 54), drawn as its element asks.
TEST_F(ElementDrawingTest, TransformsPlaceTheCorners) {
    struct Probe {
        int32_t x, y;
        Rgb colour;
    };
    struct Case {
        const char* name;
        float rotation;
        int32_t flip;
        float opacity;
        std::array<float, 2> anchor;                 // at creation
        std::optional<std::array<float, 2>> moveTo;  // a later anchor (SetLayerPosition)
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases = {
        {"plain",
         0,
         0,
         1,
         {0, 0},
         {},
         {{78, 46, kWhite},
          {113, 46, kGreen},
          {78, 61, kBlue},
          {113, 61, kYellow},
          {74, 54, kRed},
          {118, 54, kRed}}},
        {"flip horizontal",
         0,
         2,
         1,
         {0, 0},
         {},
         {{78, 46, kGreen}, {113, 46, kWhite}, {78, 61, kYellow}, {113, 61, kBlue}}},
        {"flip vertical",
         0,
         1,
         1,
         {0, 0},
         {},
         {{78, 46, kBlue}, {113, 46, kYellow}, {78, 61, kWhite}, {113, 61, kGreen}}},
        // Turned by minus the angle: a quarter turn brings the right edge up.
        {"rotation 90",
         90,
         0,
         1,
         {0, 0},
         {},
         {{88, 36, kGreen},
          {104, 36, kYellow},
          {88, 72, kWhite},
          {104, 72, kBlue},
          {78, 46, kRed},
          {113, 61, kRed}}},
        {"rotation 45",
         45,
         0,
         1,
         {0, 0},
         {},
         {{101, 42, kGreen}, {84, 59, kWhite}, {77, 45, kRed}, {115, 63, kRed}}},
        {"rotation 90 and flip",
         90,
         2,
         1,
         {0, 0},
         {},
         {{88, 36, kWhite}, {104, 36, kBlue}, {88, 72, kGreen}, {104, 72, kYellow}}},
        {"half opacity",
         0,
         0,
         0.5f,
         {0, 0},
         {},
         {{78, 46, {255, 128, 128}}, {113, 46, {128, 128, 0}}}},
        // The anchor vector says where the element's centre lies: moving it moves the layer.
        {"moved",
         0,
         0,
         1,
         {0, 0},
         std::array<float, 2>{-80, 0},
         {{118, 46, kWhite}, {153, 61, kYellow}, {78, 46, kRed}}},
        // A half turn about an element centre 40 pixels to the left of the layer's.
        {"turned about its element",
         180,
         0,
         1,
         {-80, 0},
         {},
         {{2, 46, kYellow}, {34, 62, kWhite}, {96, 54, kRed}}},
    };
    for (const Case& c : cases) {
        SetUp();
        LayerProps props = Props({76, 44, 40, 20});
        props.rotation = c.rotation;
        props.flipMode = c.flip;
        props.opacity = c.opacity;
        props.anchorOffset = c.anchor;
        const Handle layer = Layer(props, Paint(Quarters));
        if (c.moveTo) {
            engine->SetLayerPosition(layer, (*c.moveTo)[0], (*c.moveTo)[1]);
        }
        ShowSlide();
        Snapshot(std::string("zel-element-transform-") + std::to_string(&c - cases.data()) +
                 ".png");
        for (const Probe& p : c.probes) {
            EXPECT_TRUE(Near(At(p.x, p.y), p.colour, 12))
                << c.name << " at " << p.x << ", " << p.y << ": " << Show(At(p.x, p.y));
        }
    }
}

// A build in dissolves the hidden layer in over its transition; a build out pushes it away.
TEST_F(ElementDrawingTest, BuildsPlayTheirTransition) {
    std::vector<ssTransition> transitions = catalogue::Transitions();
    ssTransition dissolve = transitions[0];
    dissolve.duration = 1.0;
    ssTransition push = transitions[1];
    push.duration = 1.0;
    push.effect.variables[0].value[0] = 32;  // from the right: out to the left
    LayerProps props = Props({76, 44, 40, 20});
    props.hiddenUntilBuild = 1;
    props.transitionIn = dissolve;
    props.transitionOut = push;
    const Handle layer = Layer(props, Paint([](auto...) { return kWhite; }));
    ShowSlide();
    EXPECT_TRUE(Near(At(96, 54), kRed)) << "hidden until its build";

    const double start = engine->GetTime() + 0.1;
    engine->TriggerLayerBuild(slide, layer, false, start);
    engine->RenderUntil(start);
    EXPECT_TRUE(Near(At(96, 54), kRed)) << "at 0: " << Show(At(96, 54));
    engine->RenderUntil(start + 0.5);
    Snapshot("zel-element-build-half.png");
    EXPECT_TRUE(Near(At(96, 54), {255, 128, 128})) << "at 1/2: " << Show(At(96, 54));
    engine->RenderUntil(start + 1.02);
    EXPECT_TRUE(Near(At(96, 54), kWhite)) << "at the end: " << Show(At(96, 54));
    EXPECT_EQ(engine->LateCommands(), 0);

    const double out = engine->GetTime() + 0.1;
    engine->TriggerLayerBuild(slide, layer, true, out);
    engine->RenderUntil(out + 0.5);
    Snapshot("zel-element-build-out-half.png");
    // Half a slide width to the left: from x 76 to -20.
    EXPECT_TRUE(Near(At(10, 54), kWhite)) << Show(At(10, 54));
    EXPECT_TRUE(Near(At(96, 54), kRed)) << Show(At(96, 54));
    engine->RenderUntil(out + 1.02);
    EXPECT_TRUE(Near(At(10, 54), kRed));
    EXPECT_TRUE(Near(At(96, 54), kRed));

    // A build without a transition cuts.
    LayerProps plain = Props({0, 0, 20, 20});
    plain.hiddenUntilBuild = 1;
    const Handle cut = Layer(plain, Paint([](auto...) { return kBlue; }));
    engine->TriggerLayerBuild(slide, cut, false, 0.0);
    engine->RenderFrames(1);
    EXPECT_TRUE(Near(At(10, 10), kBlue));
}

// Sum of the differences between neighbours along a row, over the green channel.
int64_t EdgeEnergy(SoftwareEngine& engine, int32_t y, int32_t x0, int32_t x1) {
    int64_t sum = 0;
    for (int32_t x = x0; x < x1; ++x) {
        sum += std::abs(int(engine.SamplePixel(kOut, x + 1, y)[1]) -
                        int(engine.SamplePixel(kOut, x, y)[1]));
    }
    return sum;
}

// An invert band over the red background and a green element; a blur band over black and white
// stripes. Outside the bands the picture is untouched.
TEST_F(ElementDrawingTest, BackgroundEffectsFilterWhatLiesBeneath) {
    Layer(Props({0, 0, 96, 54}), Paint([](auto...) { return kGreen; }));
    LayerProps invert = Props({48, 10, 96, 30});
    invert.effects = {Effect("Background Invert")};
    const Handle band = engine->CreateLayer(slide, invert);
    ASSERT_NE(band, 0u);
    Layer(Props({0, 54, 192, 54}), Paint([](int32_t x, auto...) {
              return (x / 4) % 2 == 0 ? kWhite : Rgb{0, 0, 0};
          }));
    LayerProps blur = Props({0, 70, 96, 30});
    blur.effects = {Effect("Background Blur", 1.0f)};
    ASSERT_NE(engine->CreateLayer(slide, blur), 0u);
    ShowSlide();
    Snapshot("zel-element-background-effects.png");

    EXPECT_TRUE(Near(At(60, 20), {255, 0, 255})) << "green inverted: " << Show(At(60, 20));
    EXPECT_TRUE(Near(At(120, 20), {0, 255, 255})) << "red inverted: " << Show(At(120, 20));
    EXPECT_TRUE(Near(At(30, 20), kGreen)) << "left of the band";
    EXPECT_TRUE(Near(At(160, 20), kRed)) << "right of the band";
    EXPECT_TRUE(Near(At(120, 45), kRed)) << "below the band";

    const int64_t sharp = EdgeEnergy(*engine, 85, 110, 180);
    const int64_t blurred = EdgeEnergy(*engine, 85, 10, 80);
    EXPECT_GT(sharp, 2000);
    EXPECT_LT(blurred * 5, sharp) << blurred << " against " << sharp;
    EXPECT_GT(EdgeEnergy(*engine, 60, 10, 80), 2000) << "above the blur band";
}

// An attached renderer's picture of a media layer is the element's shape: white where the
// content shows. The video must show there on every frame at 60 Hz, never the white shape.
TEST_F(ElementDrawingTest, AttachedShapeMasksTheVideoOnEveryFrame) {
    const fs::path dir =
        fs::temp_directory_path() / ("zel-element-drawing-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string error;
    zel::testing::ClipFormat clip;
    ASSERT_TRUE(zel::testing::MakeVideo((dir / "counter.mkv").string(), clip, &error)) << error;

    EngineMediaLayerRecord record;
    record.layer = Props({96, 0, 96, 54});
    record.path = (dir / "counter.mkv").string();
    record.mediaRect = {0, 0, 96, 54};
    const Handle layer = engine->CreateMediaLayer(slide, record, {});
    ASSERT_NE(layer, 0u);

    // The shape: the left half of the layer.
    class Shape final : public IExternalRenderer {
    public:
        Shape() : pixels_(96 * 54 * 4, 0) {
            for (int32_t y = 0; y < 54; ++y) {
                std::fill_n(pixels_.begin() + long(y * 96 * 4), 48 * 4, uint8_t(255));
            }
            frame_ = {96, 54, 96 * 4, pixels_.data()};
        }
        bool Init(int32_t, int32_t) override { return true; }
        const ExternalFrame* Render(double, int32_t) override { return &frame_; }
        void ReleaseResources() override {}
        void SetFrameCallback(FrameCallback) override {}

    private:
        std::vector<uint8_t> pixels_;
        ExternalFrame frame_;
    };
    ASSERT_TRUE(engine->AttachExternalRenderer(layer, std::make_unique<Shape>(), 0));
    ShowSlide();
    int32_t last = -1;
    for (int32_t k = 0; k < 30; ++k) {
        engine->RenderFrames(1);
        const auto inside = At(120, 27);
        ASSERT_FALSE(Near(inside, kWhite, 20)) << "frame " << k << ": " << Show(inside);
        ASSERT_TRUE(inside[0] == inside[1] && inside[1] == inside[2])
            << "frame " << k << ": " << Show(inside);
        const int32_t index = zel::testing::CounterIndex(inside[0]);
        EXPECT_GE(index, last) << "frame " << k;
        last = index;
        ASSERT_TRUE(Near(At(170, 27), kRed)) << "outside the shape, frame " << k;
    }
    EXPECT_GT(last, 5) << "the clip plays";
    Snapshot("zel-element-media-shape.png");
    engine.reset();
    fs::remove_all(dir);
}

// A white 48-pixel ticker moving left at 120 pixels a second from the right edge; the next slide
// carries the same ticker, linked to this one, and carries on where it was instead of starting
// again. Unlinked, it starts again from the right edge.
TEST_F(ElementDrawingTest, TickerMovesOverFramesAndCarriesOnIntoTheNextSlide) {
    EngineScrollRecord scroll;
    scroll.direction = 0;
    scroll.rate = 0.2;
    scroll.startPosition = 1.0;
    scroll.repeats = true;
    scroll.repeatDistance = 100;
    scroll.segmentSizes = {48};
    const auto white = [](int32_t w, int32_t h, uint8_t* px) {
        std::fill(px, px + size_t(w) * size_t(h) * 4, uint8_t(255));
    };
    const auto leadingEdge = [&] {
        for (int32_t x = 0; x < 192; ++x) {
            if (Near(At(x, 81), kWhite, 40)) {
                return x;
            }
        }
        return -1;
    };
    for (const bool linked : {true, false}) {
        SetUp();
        const Handle first =
            engine->CreateMultiSegmentLayer(slide, Props({0, 54, 192, 54}), scroll);
        ASSERT_NE(first, 0u);
        engine->LockSegment(first, 0, white);
        engine->ApplySegmentUpdate(first);
        ASSERT_EQ(engine->TriggerSlide(slide, kLayer, 0, kRedBackground, nullptr, 0.0), 0);
        engine->RenderFrames(1);
        const double on = engine->GetTime();
        for (const double t : {0.25, 0.5, 0.75, 1.0}) {
            engine->RenderUntil(on + t);
            EXPECT_NEAR(leadingEdge(), 192 - 120 * t, 2) << "at " << t;
        }
        const Handle next = engine->CreateSlideObject(192, 108, 0);
        EngineScrollRecord carried = scroll;
        carried.linked = linked ? first : 0;
        const Handle second =
            engine->CreateMultiSegmentLayer(next, Props({0, 54, 192, 54}), carried);
        ASSERT_NE(second, 0u);
        engine->LockSegment(second, 0, white);
        engine->ApplySegmentUpdate(second);
        ASSERT_EQ(engine->TriggerSlide(next, kLayer, 0, kRedBackground, nullptr, 0.0), 0);
        engine->RenderFrames(1);
        const double switched = engine->GetTime();
        for (const double t : {0.1, 0.3}) {
            engine->RenderUntil(switched + t);
            const double expected = linked ? 192 - 120 * (switched + t - on) : 192 - 120 * t;
            EXPECT_NEAR(leadingEdge(), expected, 2)
                << (linked ? "linked" : "unlinked") << " at " << t;
        }
        if (linked) {
            Snapshot("zel-element-ticker-carried.png");
        }
    }
}

// A live-video layer shows the engine's synthetic bars from the input list's entry.
TEST_F(ElementDrawingTest, LiveVideoLayerShowsTheInput) {
    VideoInputDescription bars;
    bars.deviceId = SyntheticDevices::kBarsInput;
    engine->AddVideoInput(bars, 0);
    EngineLiveVideoLayerRecord record;
    record.layer = Props({0, 0, 96, 54});
    record.inputIndex = 0;
    ASSERT_NE(engine->CreateLiveVideoLayer(slide, record, {}, true), 0u);
    EngineLiveVideoLayerRecord missing = record;
    missing.layer = Props({96, 54, 96, 54});
    missing.inputIndex = 3;  // nothing listed there: the layer holds its place
    ASSERT_NE(engine->CreateLiveVideoLayer(slide, missing, {}, true), 0u);
    ShowSlide();
    Snapshot("zel-element-live-video.png");
    EXPECT_TRUE(Near(At(3, 27), kWhite)) << Show(At(3, 27));    // the first bar
    EXPECT_TRUE(Near(At(92, 27), kBlue)) << Show(At(92, 27));   // the last
    EXPECT_TRUE(Near(At(140, 80), kRed)) << Show(At(140, 80));  // no input
}

void CountVideoInputOpen(void* owner, const VideoInputStatus&) {
    ++*static_cast<std::atomic<int>*>(owner);
}

// A device is captured once: the layer that is an input's first user opens it (the host hears
// the input's status), and a layer that is not shows that same capture without opening the
// device again. A layer that is not the first user of an input no layer holds opens it itself,
// so that it never shows nothing.
TEST_F(ElementDrawingTest, LiveVideoLayersShareTheirFirstUsersCapture) {
    VideoInputDescription bars;
    bars.deviceId = SyntheticDevices::kBarsInput;
    engine->AddVideoInput(bars, 0);
    std::atomic<int> opened{0};
    engine->AddVideoInputStatusCallback(&CountVideoInputOpen, &opened);
    struct Step {
        float x;
        bool first;
        int openedAfter;
    };
    // Left to right: nobody holds the input yet; its first user; a later user.
    const Step steps[] = {{0, false, 1}, {64, true, 2}, {128, false, 2}};
    for (const Step& step : steps) {
        EngineLiveVideoLayerRecord record;
        record.layer = Props({step.x, 0, 64, 54});
        record.inputIndex = 0;
        ASSERT_NE(engine->CreateLiveVideoLayer(slide, record, {}, step.first), 0u);
        engine->DrainCallbacks();
        EXPECT_EQ(opened.load(), step.openedAfter) << step.x;
    }
    ShowSlide();
    for (const Step& step : steps) {
        const auto x = int32_t(step.x);
        EXPECT_TRUE(Near(At(x + 2, 27), kWhite)) << x << " " << Show(At(x + 2, 27));
        EXPECT_TRUE(Near(At(x + 61, 27), kBlue)) << x << " " << Show(At(x + 61, 27));
    }
    engine->RemoveVideoInputStatusCallback(&opened);
}

// A still of four quarters (white, green / blue, yellow), written through a snapshot of a slide
// showing them.
void WriteQuartersPng(const std::string& path, int32_t width, int32_t height) {
    ssRenderCreateOptions options;
    options.options = "clock=manual;fps=60";
    SoftwareEngine painter(options);
    ASSERT_EQ(painter.Initialize(), 0);
    OutputRecord out;
    out.renderId = "PAINT";
    out.mode.width = width;
    out.mode.height = height;
    painter.ConfigureOutputs({out});
    painter.SetLayerComposition(kLayer, {CompositionRecord{}}, 0.0);
    const Handle picture = painter.CreateSlideObject(width, height, 0);
    LayerProps props;
    props.rect = {0, 0, float(width), float(height)};
    props.pixelWidth = width;
    props.pixelHeight = height;
    const Handle layer = painter.CreateLayer(picture, props);
    ASSERT_EQ(painter.LockSurface(layer, 0, 0, width, height, true, false, Paint(Quarters)), 0);
    ASSERT_EQ(painter.TriggerSlide(picture, kLayer, 0, {0, 0, 0, 1}, nullptr, 0.0), 0);
    painter.RenderFrames(2);
    ASSERT_TRUE(painter.SnapshotPng("PAINT", path));
}

class ElementMediaTest : public ElementDrawingTest {
protected:
    void SetUp() override {
        ElementDrawingTest::SetUp();
        dir = fs::temp_directory_path() / ("zel-element-media-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        engine.reset();
        fs::remove_all(dir);
    }
    fs::path dir;
};

// A 40 × 20 still of four quarters in an 80 × 80 element at (56, 14). The records are filled as
// the bridge fills them: the media's place already mirrored by the media's flip and the element's.
TEST_F(ElementMediaTest, StillsAreCutTurnedFlippedAndFilteredAsTheirRecordSays) {
    const std::string still = (dir / "quarters.png").string();
    WriteQuartersPng(still, 40, 20);
    struct Probe {
        int32_t x, y;
        Rgb colour;
    };
    struct Case {
        const char* name;
        std::array<float, 4> mediaRect;
        int32_t mediaFlip = 0;  // the record's layer flip: the media's own
        int32_t elementFlip = 0;
        std::array<float, 4> crop{};
        float nativeRotation = 0;
        float mediaRotation = 0;
        bool invert = false;
        std::vector<Probe> probes;
    };
    const Rgb kBlack{0, 0, 0};
    const Rgb kMagenta{255, 0, 255};
    const std::vector<Case> cases = {
        {"plain",
         {0, 0, 40, 20},
         0,
         0,
         {},
         0,
         0,
         false,
         {{66, 19, kWhite}, {86, 19, kGreen}, {66, 29, kBlue}, {86, 29, kYellow}, {116, 54, kRed}}},
        // Mirrored once, not twice: at the top right, its quarters swapped.
        {"media flipped across",
         {40, 0, 40, 20},
         2,
         0,
         {},
         0,
         0,
         false,
         {{106, 19, kGreen},
          {126, 19, kWhite},
          {106, 29, kYellow},
          {126, 29, kBlue},
          {66, 19, kRed}}},
        {"element flipped across",
         {40, 0, 40, 20},
         0,
         2,
         {},
         0,
         0,
         false,
         {{106, 19, kGreen},
          {126, 19, kWhite},
          {106, 29, kYellow},
          {126, 29, kBlue},
          {66, 19, kRed}}},
        {"both flipped across",
         {0, 0, 40, 20},
         2,
         2,
         {},
         0,
         0,
         false,
         {{66, 19, kWhite}, {86, 19, kGreen}, {66, 29, kBlue}, {86, 29, kYellow}}},
        {"element flipped upside down",
         {0, 60, 40, 20},
         0,
         1,
         {},
         0,
         0,
         false,
         {{66, 79, kBlue}, {86, 79, kYellow}, {66, 89, kWhite}, {86, 89, kGreen}, {66, 19, kRed}}},
        {"cut to its right half",
         {0, 0, 40, 40},
         0,
         0,
         {20, 0, 40, 20},
         0,
         0,
         false,
         {{66, 24, kGreen}, {86, 24, kGreen}, {66, 44, kYellow}, {86, 44, kYellow}}},
        // The file's own quarter turn, clockwise: the left column comes to the top.
        {"native rotation 90",
         {0, 0, 20, 40},
         0,
         0,
         {},
         90,
         0,
         false,
         {{61, 24, kBlue}, {71, 24, kWhite}, {61, 44, kYellow}, {71, 44, kGreen}, {86, 24, kRed}}},
        // Turned in the element by minus the angle, as layers are: the right edge comes up.
        {"media turned 90",
         {20, 30, 40, 20},
         0,
         0,
         {},
         0,
         90,
         false,
         {{88, 36, kGreen},
          {104, 36, kYellow},
          {88, 72, kWhite},
          {104, 72, kBlue},
          {78, 46, kRed}}},
        // An effect of the media filters the media itself, as its thumbnails show it: each
        // quarter inverted; the slide beside it (and beneath it) untouched.
        {"invert effect",
         {0, 0, 40, 20},
         0,
         0,
         {},
         0,
         0,
         true,
         {{66, 19, kBlack},
          {86, 19, kMagenta},
          {66, 29, kYellow},
          {86, 29, kBlue},
          {116, 54, kRed}}},
    };
    int32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slide = engine->CreateSlideObject(192, 108, 0);
        EngineMediaLayerRecord record;
        record.layer = Props({56, 14, 80, 80});
        record.layer.flipMode = c.mediaFlip;
        record.elementFlip = c.elementFlip;
        record.path = still;
        record.mediaRect = c.mediaRect;
        record.cropRect = c.crop;
        record.nativeRotation = c.nativeRotation;
        record.mediaRotation = c.mediaRotation;
        std::vector<ssEffect> effects;
        if (c.invert) {
            effects.push_back(Effect("Background Invert"));
        }
        ASSERT_NE(engine->CreateMediaLayer(slide, record, effects), 0u);
        ShowSlide();
        Snapshot("zel-element-media-" + std::to_string(index++) + ".png");
        for (const Probe& p : c.probes) {
            EXPECT_TRUE(Near(At(p.x, p.y), p.colour))
                << "at " << p.x << ", " << p.y << ": " << Show(At(p.x, p.y));
        }
    }
}

// A media fitted over a blurred copy of itself: the copy fills the element where the fitted
// picture leaves the slide showing. The 40 × 20 quarters fitted into an 80 × 80 element.
TEST_F(ElementMediaTest, ABlurredFitFillsTheElementAroundTheFittedPicture) {
    const std::string still = (dir / "quarters.png").string();
    WriteQuartersPng(still, 40, 20);
    for (const bool blurred : {false, true}) {
        SCOPED_TRACE(blurred);
        slide = engine->CreateSlideObject(192, 108, 0);
        EngineMediaLayerRecord record;
        record.layer = Props({56, 14, 80, 80});
        record.path = still;
        record.mediaRect = {0, 20, 80, 40};
        record.blurredFit = blurred ? 1 : 0;
        ASSERT_NE(engine->CreateMediaLayer(slide, record, {}), 0u);
        ShowSlide();
        Snapshot(std::string("zel-element-blurred-fit-") + (blurred ? "on" : "off") + ".png");
        // The fitted picture itself.
        EXPECT_TRUE(Near(At(66, 40), kWhite)) << Show(At(66, 40));
        EXPECT_TRUE(Near(At(66, 68), kBlue)) << Show(At(66, 68));
        // Above and below it: the copy, four times the picture's size, or the slide's red.
        EXPECT_TRUE(Near(At(66, 20), blurred ? kWhite : kRed, 40)) << Show(At(66, 20));
        EXPECT_TRUE(Near(At(66, 88), blurred ? kBlue : kRed, 40)) << Show(At(66, 88));
    }
}

// Moving media takes the same arrangement through its player: a bars video (white, yellow,
// cyan, green, magenta, red, blue, black) cut to its left half and flipped by its element, and
// the live input's bars (white to blue) flipped likewise.
TEST_F(ElementMediaTest, MovingMediaIsCutAndFlippedLikeStills) {
    std::string error;
    zel::testing::ClipFormat clip;
    clip.width = 160;
    clip.height = 90;
    clip.bars = true;
    clip.counter = false;
    const std::string video = (dir / "bars.mkv").string();
    ASSERT_TRUE(zel::testing::MakeVideo(video, clip, &error)) << error;
    EngineMediaLayerRecord record;
    record.layer = Props({0, 0, 96, 54});
    record.elementFlip = 2;
    record.path = video;
    record.mediaRect = {0, 0, 96, 54};
    record.cropRect = {0, 0, 80, 90};
    ASSERT_NE(engine->CreateMediaLayer(slide, record, {}), 0u);

    VideoInputDescription bars;
    bars.deviceId = SyntheticDevices::kBarsInput;
    engine->AddVideoInput(bars, 0);
    EngineLiveVideoLayerRecord live;
    live.layer = Props({96, 54, 96, 54});
    live.inputIndex = 0;
    live.elementFlip = 2;
    live.mediaRect = {0, 0, 96, 54};
    ASSERT_NE(engine->CreateLiveVideoLayer(slide, live, {}, true), 0u);
    ShowSlide();
    engine->RenderFrames(2);
    Snapshot("zel-element-media-moving.png");
    // Four bars left: green, cyan, yellow, white from the left.
    EXPECT_TRUE(Near(At(12, 27), kGreen, 24)) << Show(At(12, 27));
    EXPECT_TRUE(Near(At(36, 27), {0, 255, 255}, 24)) << Show(At(36, 27));
    EXPECT_TRUE(Near(At(60, 27), kYellow, 24)) << Show(At(60, 27));
    EXPECT_TRUE(Near(At(84, 27), kWhite, 24)) << Show(At(84, 27));
    EXPECT_TRUE(Near(At(99, 81), kBlue)) << Show(At(99, 81));
    EXPECT_TRUE(Near(At(188, 81), kWhite)) << Show(At(188, 81));
}

// The next slide carries the same video: whether it carries on where the first slide's was or
// starts again follows its retrigger setting (1 always, 2 never, 3 automatic: when it loops).
TEST_F(ElementMediaTest, TheSameVideoOnTheNextSlideCarriesOnAsItsRetriggerSays) {
    std::string error;
    zel::testing::ClipFormat clip;
    clip.seconds = 4.0;
    const std::string video = (dir / "counter.mkv").string();
    ASSERT_TRUE(zel::testing::MakeVideo(video, clip, &error)) << error;
    struct Case {
        const char* name;
        int32_t retrigger;
        int32_t behavior;  // 0 plays once, 1 loops
        bool carriesOn;
    };
    const std::vector<Case> cases = {
        {"always, looping", 1, 1, false},
        {"automatic, looping", 3, 1, true},
        {"automatic, once", 3, 0, false},
        {"never, once", 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineMediaLayerRecord record;
        record.layer = Props({0, 0, 96, 54});
        record.path = video;
        record.mediaRect = {0, 0, 96, 54};
        record.retrigger = c.retrigger;
        record.playback.playbackBehavior = c.behavior;
        slide = engine->CreateSlideObject(192, 108, 0);
        ASSERT_NE(engine->CreateMediaLayer(slide, record, {}), 0u);
        ShowSlide();
        engine->RenderFrames(60);  // a second: picture 25 of 25 a second
        const int32_t before = zel::testing::CounterIndex(At(48, 27)[0]);
        EXPECT_GE(before, 22);
        slide = engine->CreateSlideObject(192, 108, 0);
        ASSERT_NE(engine->CreateMediaLayer(slide, record, {}), 0u);
        ShowSlide();
        const int32_t after = zel::testing::CounterIndex(At(48, 27)[0]);
        if (c.carriesOn) {
            EXPECT_GE(after, before) << "carries on";
        } else {
            EXPECT_LE(after, 3) << "starts again";
        }
    }
}

// A slide whose ticker moves every frame is made again only where the ticker lies. Every frame
// must equal the same slide made again whole (a second engine in step, made to recompose all of
// it each frame): with layers over and under the ticker, a turned one among them, and a blur
// band either clear of the ticker or reading it.
TEST_F(ElementDrawingTest, AMovingTickerRecomposesItsBandLikeTheWholeSlide) {
    struct Case {
        const char* name;
        std::array<float, 4> ticker;
        float tickerTurn;
        std::array<float, 4> blur;
    };
    const std::vector<Case> cases = {
        {"blur clear of the ticker", {0, 70, 192, 24}, 0, {0, 10, 192, 24}},
        {"blur reading the ticker", {0, 40, 192, 24}, 0, {0, 24, 192, 20}},
        {"turned ticker", {20, 66, 150, 24}, 12, {0, 4, 192, 20}},
    };
    const auto stripes =
        Paint([](int32_t x, int32_t, int32_t, int32_t) { return x % 8 < 4 ? kWhite : kBlue; });
    // Returns a layer whose opacity, set again to what it is, makes the whole slide stale.
    const auto build = [&](SoftwareEngine& e, Handle on, const Case& c) {
        LayerProps under = Props({10, 30, 60, 60});
        under.rotation = 30;
        const Handle poke = e.CreateLayer(on, under);
        e.LockSurface(poke, 10, 30, 60, 60, true, false, Paint(Quarters));
        LayerProps band = Props(c.blur);
        band.effects = {Effect("Background Blur", 0.3f)};
        e.CreateLayer(on, band);
        LayerProps strip = Props(c.ticker);
        strip.rotation = c.tickerTurn;
        EngineScrollRecord scroll;
        scroll.rate = 0.1;
        scroll.repeats = true;
        scroll.repeatDistance = 30;
        scroll.segmentSizes = {40, 40};
        const Handle ticker = e.CreateMultiSegmentLayer(on, strip, scroll);
        e.LockSegment(ticker, 0, stripes);
        e.LockSegment(ticker, 1, Paint(Quarters));
        e.ApplySegmentUpdate(ticker);
        LayerProps over = Props({120, 50, 50, 40});
        over.opacity = 0.6f;
        const Handle top = e.CreateLayer(on, over);
        e.LockSurface(top, 120, 50, 50, 40, true, false, Paint(Quarters));
        EXPECT_EQ(e.TriggerSlide(on, kLayer, 0, kRedBackground, nullptr, 0.0), 0);
        return std::pair{poke, under.opacity};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::unique_ptr<SoftwareEngine> whole = std::move(engine);
        const Handle wholeSlide = slide;
        SetUp();
        build(*engine, slide, c);
        const auto [poke, opacity] = build(*whole, wholeSlide, c);
        int32_t differing = 0;
        for (int32_t frame = 0; frame < 40; ++frame) {
            whole->SetLayerOpacity(poke, opacity);
            whole->RenderFrames(1);
            engine->RenderFrames(1);
            if (whole->FrameHash(kOut) != engine->FrameHash(kOut)) {
                ++differing;
            }
        }
        EXPECT_EQ(differing, 0);
        Snapshot(std::string("zel-element-ticker-band-") + c.name + ".png");
    }
}

}  // namespace
}  // namespace reroz::element_drawing
