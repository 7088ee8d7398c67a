// A slide's background-effect layers filter what lies under them on the output: the engine
// layers under the slide (another slide, a video) as well as the slide's own layers under the
// effect; layers above an effect and everything outside its band stay as they are.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reroz/Catalogue.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"
#include "support/reroz/ElementPainting.h"

namespace reroz::slide_effects {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOut = "VIRTUAL-1";
constexpr int32_t kLower = 1;
constexpr int32_t kUpper = 2;
constexpr int32_t kW = 192;
constexpr int32_t kH = 108;

using elementtest::Effect;
using elementtest::Paint;
using elementtest::Rgb;

LayerProps Props(std::array<float, 4> rect) {
    LayerProps props;
    props.rect = rect;
    props.pixelWidth = int32_t(rect[2]);
    props.pixelHeight = int32_t(rect[3]);
    return props;
}

// Squared differences between neighbours along a row, all three channels: a blur spreads each
// step over several pixels, which keeps the sum of the differences but not of their squares.
int64_t EdgeEnergy(SoftwareEngine& engine, int32_t y) {
    int64_t sum = 0;
    for (int32_t x = 0; x + 1 < kW; ++x) {
        const auto a = engine.SamplePixel(kOut, x, y);
        const auto b = engine.SamplePixel(kOut, x + 1, y);
        for (int c = 0; c < 3; ++c) {
            const int64_t d = int(a[size_t(c)]) - int(b[size_t(c)]);
            sum += d * d;
        }
    }
    return sum;
}

class SlideEffectsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("zel-slide-effects-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    void SetUp() override {
        ssRenderCreateOptions options;
        options.options = "clock=manual;fps=60";
        engine = std::make_unique<SoftwareEngine>(options);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord out;
        out.renderId = kOut;
        out.mode.width = kW;
        out.mode.height = kH;
        out.backgroundColour = {0, 0, 0, 1};
        engine->ConfigureOutputs({out});
        engine->SetLayerComposition(kLower, {CompositionRecord{}}, 0.0);
        engine->SetLayerComposition(kUpper, {CompositionRecord{}}, 0.0);
        engine->RenderFrames(1);
    }

    // A transparent slide on the upper layer: a green square, an invert band over it (rows
    // 10-34), a blue square above the band, a blur band (rows 60-84).
    void ShowEffectSlide() {
        const Handle slide = engine->CreateSlideObject(kW, kH, 0);
        ASSERT_NE(slide, 0u);
        const auto square = [&](std::array<float, 4> rect, Rgb colour) {
            const Handle layer = engine->CreateLayer(slide, Props(rect));
            ASSERT_NE(layer, 0u);
            EXPECT_EQ(engine->LockSurface(layer, int32_t(rect[0]), int32_t(rect[1]),
                                          int32_t(rect[2]), int32_t(rect[3]), true, false,
                                          Paint([=](auto...) { return colour; })),
                      0);
        };
        square({100, 15, 20, 15}, {0, 255, 0});
        LayerProps invert = Props({0, 10, kW, 25});
        invert.effects = {Effect("Background Invert")};
        ASSERT_NE(engine->CreateLayer(slide, invert), 0u);
        square({150, 15, 20, 15}, {0, 0, 255});
        LayerProps blur = Props({0, 60, kW, 25});
        blur.effects = {Effect("Background Blur", 1.0f)};
        ASSERT_NE(engine->CreateLayer(slide, blur), 0u);
        ASSERT_EQ(engine->TriggerSlide(slide, kUpper, 0, {0, 0, 0, 0}, nullptr, 0.0), 0);
        engine->RenderFrames(3);
    }

    std::array<uint8_t, 4> At(int32_t x, int32_t y) { return engine->SamplePixel(kOut, x, y); }

    static inline fs::path dir;
    std::unique_ptr<SoftwareEngine> engine;
};

// Under the slide: a slide of coloured stripes, or a bars video, both changing only across.
TEST_F(SlideEffectsTest, EffectsFilterTheEngineLayersUnderTheSlide) {
    struct Case {
        const char* name;
        std::function<void(SoftwareEngine&)> lower;
    };
    const Case cases[] = {
        {"stripes slide",
         [](SoftwareEngine& e) {
             const Handle under = e.CreateSlideObject(kW, kH, 0);
             ASSERT_NE(under, 0u);
             ASSERT_EQ(
                 e.LockSurface(under, 0, 0, kW, kH, true, false, Paint([](int32_t x, auto...) {
                                   return (x / 6) % 3 == 0   ? Rgb{255, 40, 0}
                                          : (x / 6) % 3 == 1 ? Rgb{30, 60, 220}
                                                             : Rgb{250, 230, 20};
                               })),
                 0);
             ASSERT_EQ(e.TriggerSlide(under, kLower, 0, {0, 0, 0, 1}, nullptr, 0.0), 0);
         }},
        {"bars video",
         [](SoftwareEngine& e) {
             zel::testing::ClipFormat clip;
             clip.width = kW;
             clip.height = kH;
             clip.bars = true;
             clip.counter = false;
             std::string error;
             const std::string path = (dir / "bars.mkv").string();
             ASSERT_TRUE(zel::testing::MakeVideo(path, clip, &error)) << error;
             _prerollVideoProps props;
             props.path = path;
             const Handle video = e.PrerollVideo(props, nullptr);
             ASSERT_NE(video, 0u);
             _triggerProps trigger;
             trigger.scaleMode = 3;
             ASSERT_EQ(e.TriggerObject(video, kLower, 0, trigger, nullptr, {}), 0);
             e.RenderFrames(3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.lower(*engine);
        ShowEffectSlide();
        EXPECT_TRUE(engine->SnapshotPng(
            kOut, (fs::temp_directory_path() / (std::string("zel-slide-effects-") +
                                                (c.name[0] == 's' ? "stripes" : "video") + ".png"))
                      .string()));

        // What lies under the slide, untouched: the rows between and outside the bands.
        int32_t inverted = 0;
        for (int32_t x = 2; x < kW - 2; x += 5) {
            const auto below = At(x, 50);
            EXPECT_EQ(At(x, 4), below) << "above the invert band at " << x;
            EXPECT_EQ(At(x, 104), below) << "under the blur band at " << x;
            if (x >= 98 && x < 122) {
                continue;  // the green square, inverted there
            }
            if (x >= 148 && x < 172) {
                EXPECT_EQ(At(x, 22), (std::array<uint8_t, 4>{0, 0, 255, 255}))
                    << "the square above the band is not inverted at " << x;
                continue;
            }
            const auto in = At(x, 22);
            bool all = true;
            for (size_t k = 0; k < 3; ++k) {
                all = all && std::abs(int(in[k]) - (255 - int(below[k]))) <= 2;
            }
            inverted += all ? 1 : 0;
            EXPECT_TRUE(all) << "inverted at " << x << ": " << int(in[0]) << ", " << int(in[1])
                             << ", " << int(in[2]) << " over " << int(below[0]) << ", "
                             << int(below[1]) << ", " << int(below[2]);
        }
        EXPECT_GT(inverted, 20);
        EXPECT_EQ(At(110, 22), (std::array<uint8_t, 4>{255, 0, 255, 255}))
            << "the slide's square under the band is inverted too";

        const int64_t sharp = EdgeEnergy(*engine, 50);
        const int64_t blurred = EdgeEnergy(*engine, 72);
        EXPECT_GT(sharp, 100000);
        EXPECT_LT(blurred * 4, sharp) << blurred << " against " << sharp;
    }
}

// A blur band over a still picture is not blurred again while nothing under it changes; once
// the picture under it changes, the band shows the new picture blurred, never the old one.
TEST_F(SlideEffectsTest, ABlurBandFollowsWhatChangesUnderIt) {
    const Handle under = engine->CreateSlideObject(kW, kH, 0);
    ASSERT_NE(under, 0u);
    const auto paint = [&](Rgb a, Rgb b) {
        ASSERT_EQ(engine->LockSurface(
                      under, 0, 0, kW, kH, true, false,
                      Paint([=](int32_t x, auto...) { return (x / 4) % 2 == 0 ? a : b; })),
                  0);
    };
    paint({255, 255, 255}, {0, 0, 0});
    ASSERT_EQ(engine->TriggerSlide(under, kLower, 0, {0, 0, 0, 1}, nullptr, 0.0), 0);
    ShowEffectSlide();
    const auto grey = At(96, 72);
    EXPECT_NEAR(int(grey[0]), 128, 20) << "stripes blurred to grey";
    engine->RenderFrames(2);
    EXPECT_EQ(At(96, 72), grey) << "a still picture blurs the same";

    paint({0, 0, 255}, {0, 0, 255});
    engine->RenderFrames(1);
    EXPECT_EQ(At(96, 72), (std::array<uint8_t, 4>{0, 0, 255, 255})) << "the new picture blurred";
    EXPECT_EQ(At(96, 50), (std::array<uint8_t, 4>{0, 0, 255, 255}));
}

// A slide dissolving in and out: an invert band of a slide without a background fades with it
// over what lies beneath (half way: half green, half inverted green), where it used to filter
// nothing until the dissolve ended. The slide comes onto an empty layer: that dissolve runs too
// (from nothing), and so does the dissolve of a clear.
TEST_F(SlideEffectsTest, EffectsFadeWithTheirSlidesDissolve) {
    const Handle under = engine->CreateSlideObject(kW, kH, 0);
    ASSERT_NE(under, 0u);
    ASSERT_EQ(engine->LockSurface(under, 0, 0, kW, kH, true, false, Paint([](auto...) {
                                      return Rgb{0, 255, 0};
                                  })),
              0);
    ASSERT_EQ(engine->TriggerSlide(under, kLower, 0, {0, 0, 0, 1}, nullptr, 0.0), 0);
    engine->RenderFrames(2);
    const Handle slide = engine->CreateSlideObject(kW, kH, 0);
    ASSERT_NE(slide, 0u);
    LayerProps band = Props({0, 10, kW, 25});
    band.effects = {Effect("Background Invert")};
    ASSERT_NE(engine->CreateLayer(slide, band), 0u);
    ssTransition dissolve;
    dissolve.effect.renderId = kDissolveRenderId;
    dissolve.effect.name = "Dissolve";
    dissolve.duration = 1.0;

    // Red: a mix of green (0) and magenta (255) says how far the band has come.
    const auto red = [&] { return int(At(96, 22)[0]); };
    const double t0 = engine->GetTime();
    ASSERT_EQ(engine->TriggerSlide(slide, kUpper, 0, {0, 0, 0, 0}, &dissolve, 0.0), 0);
    engine->RenderUntil(t0 + 0.25);
    const int quarter = red();
    engine->RenderUntil(t0 + 0.5);
    const int half = red();
    engine->RenderUntil(t0 + 0.75);
    const int threeQuarters = red();
    EXPECT_GT(quarter, 25);
    EXPECT_LT(quarter, half);
    EXPECT_NEAR(half, 128, 25);
    EXPECT_LT(half, threeQuarters);
    EXPECT_LT(threeQuarters, 230);
    const auto mixed = At(96, 22);
    EXPECT_NEAR(int(mixed[0]) + int(mixed[1]), 255, 2) << "green and magenta mixed";
    EXPECT_EQ(At(96, 50), (std::array<uint8_t, 4>{0, 255, 0, 255})) << "outside the band";
    engine->RenderUntil(t0 + 1.1);
    EXPECT_EQ(At(96, 22), (std::array<uint8_t, 4>{255, 0, 255, 255}));

    const double t1 = engine->GetTime();
    engine->Clear(kUpper, -1, 0.0, &dissolve);
    engine->RenderUntil(t1 + 0.5);
    EXPECT_NEAR(red(), 128, 25) << "fading out";
    engine->RenderUntil(t1 + 1.1);
    EXPECT_EQ(At(96, 22), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

// A slide triggered with a dissolve onto an empty layer fades in over what lies beneath instead
// of cutting in: every frame between both ends shows it part way.
TEST_F(SlideEffectsTest, ASlideOntoAnEmptyLayerRunsItsTransition) {
    ssTransition dissolve;
    dissolve.effect.renderId = kDissolveRenderId;
    dissolve.effect.name = "Dissolve";
    dissolve.duration = 1.0;
    const Handle slide = engine->CreateSlideObject(kW, kH, 0);
    ASSERT_NE(slide, 0u);
    const double t0 = engine->GetTime();
    ASSERT_EQ(engine->TriggerSlide(slide, kUpper, 0, {0, 0, 1, 1}, &dissolve, 0.0), 0);
    std::vector<int> blues;
    for (const double at : {0.25, 0.5, 0.75, 1.1}) {
        engine->RenderUntil(t0 + at);
        blues.push_back(int(At(96, 54)[2]));
    }
    EXPECT_GT(blues[0], 20) << "the dissolve began";
    EXPECT_LT(blues[0], blues[1]);
    EXPECT_NEAR(blues[1], 128, 25);
    EXPECT_LT(blues[1], blues[2]);
    EXPECT_LT(blues[2], 255);
    EXPECT_EQ(blues[3], 255);
}

}  // namespace
}  // namespace reroz::slide_effects
