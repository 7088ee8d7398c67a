// Frame reads of media files: the picture shown at a time, and crops, turns and flips of a
// still whose halves differ.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/ImageInfo.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"

namespace reroz {
namespace {

namespace fs = std::filesystem;
using zel::testing::CounterIndex;

class MediaFramesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("zel-media-frames-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string error;
        zel::testing::ClipFormat clip;  // 2 s, 25 fps, a grey counter per picture
        ASSERT_TRUE(zel::testing::MakeVideo((dir / "counter.mkv").string(), clip, &error)) << error;
        // A still of 192 × 108: the left half red, the right half green.
        auto engine = SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord output;
        output.renderId = "OUT";
        output.mode.width = 192;
        output.mode.height = 108;
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(2, {CompositionRecord{}}, 0.0);
        const Handle slide = engine->CreateSlideObject(192, 108, 0);
        engine->LockSurface(slide, 0, 0, 96, 108, false, false,
                            [](int32_t w, int32_t h, uint8_t* px) {
                                for (int32_t i = 0; i < w * h; ++i) {
                                    px[i * 4 + 2] = 255;  // BGRA red
                                    px[i * 4 + 3] = 255;
                                }
                            });
        engine->TriggerSlide(slide, 2, 0, {0, 1, 0, 1}, nullptr, 0.0);
        engine->RenderFrames(2);
        ASSERT_TRUE(engine->SnapshotPng("OUT", (dir / "halves.png").string()));
    }
    static void TearDownTestSuite() {
        if (std::getenv("ZEL_KEEP_PICTURES") == nullptr) {
            fs::remove_all(dir);
        }
    }

    void SetUp() override {
        engine = SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine->Initialize(), 0);
    }

    // BGRA pixel (x, y) of a read of `width`.
    static std::array<uint8_t, 4> At(const std::vector<uint8_t>& bgra, int32_t width, int32_t x,
                                     int32_t y) {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {bgra[i], bgra[i + 1], bgra[i + 2], bgra[i + 3]};
    }
    static bool Red(const std::array<uint8_t, 4>& p) { return p[2] > 200 && p[1] < 40; }
    static bool Green(const std::array<uint8_t, 4>& p) { return p[1] > 200 && p[2] < 40; }

    static inline fs::path dir;
    std::unique_ptr<SoftwareEngine> engine;
};

TEST_F(MediaFramesTest, MovingFileShowsThePictureOfTheTime) {
    const struct {
        double time;
        int32_t index;
    } cases[] = {{0.0, 0}, {0.5, 12}, {1.0, 25}, {1.99, 49}, {5.0, 49}};
    for (const auto& c : cases) {
        ssKXRender::MediaFrameRequest request;
        request.path = (dir / "counter.mkv").string();
        request.time = c.time;
        request.width = 80;
        request.height = 45;
        std::vector<uint8_t> bgra;
        ASSERT_TRUE(engine->ReadMediaFrame(request, &bgra)) << c.time;
        ASSERT_EQ(bgra.size(), size_t(80 * 45 * 4));
        EXPECT_EQ(CounterIndex(At(bgra, 80, 40, 22)[2]), c.index) << c.time;
        EXPECT_EQ(At(bgra, 80, 40, 22)[3], 255);
    }
}

TEST_F(MediaFramesTest, StillIsCroppedTurnedAndFlipped) {
    const struct Case {
        const char* name;
        int32_t rotation;
        int32_t flip;
        std::array<float, 4> crop;  // top, bottom, left, right
        int32_t width;
        int32_t height;
        bool firstRed;  // left (or top when turned) is red
        bool secondRed;
    } cases[] = {
        {"as it is", 0, 0, {}, 96, 54, true, false},
        {"flipped", 0, 2, {}, 96, 54, false, true},
        {"turned 90", 90, 0, {}, 54, 96, true, false},
        {"turned 270", 270, 0, {}, 54, 96, false, true},
        {"turned 180 and flipped", 180, 2, {}, 96, 54, true, false},
        {"red half cropped off", 0, 0, {0, 0, 96, 0}, 96, 54, false, false},
        // The insets count on the picture as turned and flipped.
        {"turned 90, its red top cropped off", 90, 0, {96, 0, 0, 0}, 54, 48, false, false},
        {"flipped, its green left half cropped off", 0, 2, {0, 0, 96, 0}, 96, 108, true, true},
    };
    for (const Case& c : cases) {
        ssKXRender::MediaFrameRequest request;
        request.path = (dir / "halves.png").string();
        request.width = c.width;
        request.height = c.height;
        request.rotation = c.rotation;
        request.flip = c.flip;
        request.crop = c.crop;
        std::vector<uint8_t> bgra;
        ASSERT_TRUE(engine->ReadMediaFrame(request, &bgra)) << c.name;
        const bool turned = c.rotation == 90 || c.rotation == 270;
        const auto first =
            turned ? At(bgra, c.width, c.width / 2, 5) : At(bgra, c.width, 5, c.height / 2);
        const auto second = turned ? At(bgra, c.width, c.width / 2, c.height - 6)
                                   : At(bgra, c.width, c.width - 6, c.height / 2);
        EXPECT_EQ(Red(first), c.firstRed) << c.name;
        EXPECT_EQ(Green(first), !c.firstRed) << c.name;
        EXPECT_EQ(Red(second), c.secondRed) << c.name;
        EXPECT_EQ(Green(second), !c.secondRed) << c.name;
    }
}

TEST_F(MediaFramesTest, FrameReadsAndThumbnailsDrawTheMediasEffects) {
    ssEffect invert;
    invert.name = "Background Invert";
    ssEffect blur;
    blur.name = "Background Blur";
    struct Case {
        const char* name;
        std::vector<ssEffect> effects;
        std::array<uint8_t, 4> left;  // BGRA well inside the red half
        bool edgeMixed;               // the halves run into each other at the middle
    } cases[] = {
        {"none", {}, {0, 0, 255, 255}, false},
        {"invert", {invert}, {255, 255, 0, 255}, false},
        {"blur", {blur}, {0, 0, 255, 255}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ssKXRender::MediaFrameRequest request;
        request.path = (dir / "halves.png").string();
        request.width = 192;
        request.height = 108;
        request.effects = c.effects;
        std::vector<uint8_t> bgra;
        ASSERT_TRUE(engine->ReadMediaFrame(request, &bgra));
        const auto left = At(bgra, 192, 5, 54);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(left[k], c.left[k], 3) << "channel " << k;
        }
        const auto edge = At(bgra, 192, 95, 54);  // the last red column
        EXPECT_EQ(edge[1] > 40 && edge[2] > 40, c.edgeMixed)
            << int(edge[0]) << " " << int(edge[1]) << " " << int(edge[2]);
        // A thumbnail is the same read, written as a PNG.
        std::vector<uint8_t> png;
        ASSERT_TRUE(engine->EncodeMediaFramePng(request, &png));
        const fs::path file = dir / (std::string("effect-") + c.name + ".png");
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(png.data(), 1, png.size(), out);
        std::fclose(out);
    }
}

// The preview snapshot of a media object shows the effects it is shown with, as frame reads do,
// and follows an update of them.
TEST_F(MediaFramesTest, PreviewSnapshotsDrawTheEffectsTheMediaIsShownWith) {
    ssTransition invert;
    invert.effect.name = "Background Invert";
    ssTransition blur;
    blur.effect.name = "Background Blur";
    const struct Case {
        const char* name;
        int32_t layer;
        std::vector<ssTransition> effects;
        std::array<uint8_t, 4> left;  // BGRA well inside the red half
        bool edgeMixed;
    } cases[] = {
        {"none", kLayerIndexInspector, {}, {0, 0, 255, 255}, false},
        {"invert", kLayerIndexInspector, {invert}, {255, 255, 0, 255}, false},
        {"blur", kLayerIndexInspector, {blur}, {0, 0, 255, 255}, true},
        {"invert on a show layer", 2, {invert}, {255, 255, 0, 255}, false},
    };
    _prerollVideoProps props;
    props.path = (dir / "halves.png").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Handle media = engine->PrerollVideo(props, nullptr);
        ASSERT_NE(media, 0u);
        _triggerProps trigger;
        trigger.scaleMode = 3;
        ASSERT_EQ(engine->TriggerObject(media, c.layer, 0, trigger, nullptr, c.effects), 0);
        engine->RenderFrames(1);
        SoftwareEngine::PreviewSnapshotRequest request;
        request.width = 192;
        request.height = 108;
        std::vector<uint8_t> bgra;
        ASSERT_TRUE(engine->SnapshotPreview(media, request, &bgra));
        const auto left = At(bgra, 192, 5, 54);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(left[k], c.left[k], 3) << "channel " << k;
        }
        const auto edge = At(bgra, 192, 95, 54);
        EXPECT_EQ(edge[1] > 40 && edge[2] > 40, c.edgeMixed)
            << int(edge[0]) << " " << int(edge[1]) << " " << int(edge[2]);
        const kxgfx::Pixmap pixmap(kxgfx::ImageInfo::Make(192, 108, kxgfx::ColorType::BGRA8888,
                                                          kxgfx::AlphaType::Unpremul),
                                   bgra.data(), 192 * 4);
        const kxgfx::DataPtr png = kxgfx::EncodePng(pixmap);
        ASSERT_TRUE(png);
        const fs::path file = dir / (std::string("snapshot-") + c.name + ".png");
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(png->bytes(), 1, png->size(), out);
        std::fclose(out);

        // Effects taken away: the plain picture again.
        engine->UpdateMediaEffects(media, {}, engine->GetTime());
        engine->RenderFrames(1);
        ASSERT_TRUE(engine->SnapshotPreview(media, request, &bgra));
        EXPECT_TRUE(Red(At(bgra, 192, 5, 54)));
        engine->Clear(c.layer, -1, 0.0, nullptr);
        engine->RenderFrames(1);
        engine->ReleaseObject(media);
    }
}

// In the inspector a still is turned as the host's snapshot asks, flipped as it is shown (by its
// trigger, then by the transport) and cut as the snapshot asks, on the picture so turned and
// flipped.
TEST_F(MediaFramesTest, InspectorSnapshotsOfAStillAreCutTurnedAndFlipped) {
    const struct Case {
        const char* name;
        int32_t triggerFlip;
        int32_t transportFlip;      // -1: none
        int32_t rotation;           // the host's
        std::array<float, 4> crop;  // the host's: top, bottom, left, right
        bool firstRed;              // left (top when turned) is red
        bool secondRed;
    } cases[] = {
        {"as it is", 0, -1, 0, {}, true, false},
        {"flipped by its trigger", 2, -1, 0, {}, false, true},
        {"flipped back by the transport", 2, 0, 0, {}, true, false},
        {"flipped by the transport", 0, 2, 0, {}, false, true},
        {"flipped upside down", 0, 1, 0, {}, true, false},
        {"turned 90", 0, -1, 90, {}, true, false},
        {"turned 270 and flipped upside down", 1, -1, 270, {}, true, false},
        {"red half cropped off", 0, -1, 0, {0, 0, 96, 0}, false, false},
        // The host's insets count on the picture as turned and flipped as it is shown.
        {"turned 90, its red top cropped off", 0, -1, 90, {96, 0, 0, 0}, false, false},
        {"flipped by its trigger, its green left half cropped off",
         2,
         -1,
         0,
         {0, 0, 96, 0},
         true,
         true},
    };
    _prerollVideoProps props;
    props.path = (dir / "halves.png").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Handle still = engine->PrerollVideo(props, nullptr);
        ASSERT_NE(still, 0u);
        _triggerProps trigger;
        trigger.flipBits = c.triggerFlip;
        ASSERT_EQ(engine->TriggerObject(still, kLayerIndexInspector, 0, trigger, nullptr, {}), 0);
        if (c.transportFlip >= 0) {
            engine->Transport(kLayerIndexInspector, -1,
                              TransportCommand{TransportOp::Flip, double(c.transportFlip), 0, {}});
        }
        engine->RenderFrames(1);
        const bool turned = c.rotation == 90 || c.rotation == 270;
        SoftwareEngine::PreviewSnapshotRequest request;
        request.width = turned ? 54 : 96;
        request.height = turned ? 96 : 54;
        request.rotation = c.rotation;
        request.crop = c.crop;
        std::vector<uint8_t> bgra;
        ASSERT_TRUE(engine->SnapshotPreview(still, request, &bgra));
        const int32_t w = request.width;
        const int32_t h = request.height;
        const auto first = turned ? At(bgra, w, w / 2, 5) : At(bgra, w, 5, h / 2);
        const auto second = turned ? At(bgra, w, w / 2, h - 6) : At(bgra, w, w - 6, h / 2);
        EXPECT_EQ(Red(first), c.firstRed);
        EXPECT_EQ(Green(first), !c.firstRed);
        EXPECT_EQ(Red(second), c.secondRed);
        EXPECT_EQ(Green(second), !c.secondRed);
        engine->Clear(kLayerIndexInspector, -1, 0.0, nullptr);
        engine->RenderFrames(1);
        engine->ReleaseObject(still);
    }
}

// A snapshot asked before the trigger lands at a frame (a host asks at once after inspecting)
// shows the picture flipped as its trigger says, as it is about to be shown (a snapshot cuts
// only by the host's own request).
TEST_F(MediaFramesTest, AnInspectorSnapshotBeforeAFrameShowsTheTriggersFlip) {
    _prerollVideoProps props;
    props.path = (dir / "halves.png").string();
    const Handle still = engine->PrerollVideo(props, nullptr);
    ASSERT_NE(still, 0u);
    _triggerProps trigger;
    trigger.flipBits = 2;
    // The bridge's layout for 48 pixels off the left of the flipped picture (green, red).
    trigger.cropRect = {0, 0, 144, 108};
    ASSERT_EQ(engine->TriggerObject(still, kLayerIndexInspector, 0, trigger, nullptr, {}), 0);
    SoftwareEngine::PreviewSnapshotRequest request;
    request.width = 72;
    request.height = 54;
    std::vector<uint8_t> bgra;
    ASSERT_TRUE(engine->SnapshotPreview(still, request, &bgra));
    // What is left: a third green on the left, the rest red.
    EXPECT_TRUE(Green(At(bgra, 72, 5, 27)));
    EXPECT_TRUE(Red(At(bgra, 72, 66, 27)));
    engine->RenderFrames(1);
    engine->Clear(kLayerIndexInspector, -1, 0.0, nullptr);
    engine->RenderFrames(1);
    engine->ReleaseObject(still);
}

TEST_F(MediaFramesTest, UnreadableFilesAndSizesAreRefused) {
    ssKXRender::MediaFrameRequest request;
    request.path = (dir / "missing.mkv").string();
    request.width = 10;
    request.height = 10;
    std::vector<uint8_t> bgra;
    EXPECT_FALSE(engine->ReadMediaFrame(request, &bgra));
    request.path = (dir / "counter.mkv").string();
    request.width = 0;
    EXPECT_FALSE(engine->ReadMediaFrame(request, &bgra));
    request.width = 20000;
    EXPECT_FALSE(engine->ReadMediaFrame(request, &bgra));

    _prerollVideoProps props;
    props.path = (dir / "counter.mkv").string();
    const Handle media = engine->PrerollVideo(props, nullptr);
    EXPECT_TRUE(engine->IsMediaReady(media));
    EXPECT_FALSE(engine->IsMediaReady(media + 1000));
    engine->ReleaseObject(media);
    EXPECT_FALSE(engine->IsMediaReady(media));
}

}  // namespace
}  // namespace reroz
