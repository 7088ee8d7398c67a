// How media looks on the software engine's output. Colours against FFmpeg's own decode of the
// same file, turned into RGB with the textbook equations of the matrix the file is tagged with
// (or, untagged, the one players assume for its size); then a bars video cropped, flipped,
// turned, faded and with an effect, and a still whose alpha is premultiplied, by pixels.

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"

namespace reroz {
namespace {

namespace fs = std::filesystem;

constexpr const char* kColourOutput = "VIRTUAL-1";
constexpr int32_t kColourLayer = 1;
constexpr int32_t kBt709 = 1;
constexpr int32_t kBt601 = 6;

class MediaColourTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("zel-media-colour-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    static void TearDownTestSuite() {
        if (std::getenv("ZEL_KEEP_PICTURES") == nullptr) {
            fs::remove_all(dir);
        }
    }
    static inline fs::path dir;
};

TEST_F(MediaColourTest, PicturesShowTheColoursTheirMatrixCodes) {
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        int32_t matrix;  // coded with
        bool tagged;
    };
    const Case cases[] = {
        {"hd-bt709-tagged", 1280, 720, kBt709, true},
        {"hd-bt709-untagged", 1280, 720, kBt709, false},
        {"sd-bt601-untagged", 640, 360, kBt601, false},
        {"sd-bt601-tagged", 640, 360, kBt601, true},
        {"pal-bt601-untagged", 720, 576, kBt601, false},
        {"sd-bt709-tagged", 640, 360, kBt709, true},
        {"hd-bt601-tagged", 1280, 720, kBt601, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zel::testing::ClipFormat clip;
        clip.width = c.width;
        clip.height = c.height;
        clip.seconds = 0.2;
        clip.bars = true;
        clip.matrix = c.matrix;
        clip.tagged = c.tagged;
        const std::string path = (dir / (std::string(c.name) + ".mkv")).string();
        std::string error;
        ASSERT_TRUE(zel::testing::MakeVideo(path, clip, &error)) << error;
        zel::testing::ReferencePicture reference;
        ASSERT_TRUE(zel::testing::DecodeReference(path, 0, &reference, &error)) << error;
        EXPECT_EQ(reference.matrix, c.matrix) << "the reference reads the coded matrix";

        auto engine = SoftwareEngine::CreateManual(25.0);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord output;
        output.renderId = kColourOutput;
        output.mode.width = c.width;
        output.mode.height = c.height;
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(kColourLayer, {CompositionRecord{}}, 0.0);
        _prerollVideoProps props;
        props.path = path;
        const Handle media = engine->PrerollVideo(props, nullptr);
        ASSERT_NE(media, 0u);
        _triggerProps trigger;
        trigger.scaleMode = 3;
        ASSERT_EQ(engine->TriggerObject(media, kColourLayer, 0, trigger, nullptr, {}), 0);
        engine->RenderFrames(2);
        int32_t width = 0;
        int32_t height = 0;
        const std::vector<uint8_t> rgba = engine->FramePixels(kColourOutput, &width, &height);
        ASSERT_EQ(width, c.width);
        ASSERT_EQ(height, c.height);
        std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
        for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i) {
            std::copy_n(&rgba[i * 4], 3, &rgb[i * 3]);
        }
        EXPECT_GT(zel::testing::Psnr(rgb, reference.rgb), 40.0);
        // The middle of every bar is the colour it was coded from.
        for (int32_t bar = 0; bar < 8; ++bar) {
            uint8_t want[3];
            zel::testing::BarColour(bar, want);
            const int32_t x = (2 * bar + 1) * width / 16;
            const uint8_t* got = &rgb[(size_t(height / 2) * size_t(width) + size_t(x)) * 3];
            for (int32_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(got[k], want[k], 4) << "bar " << bar << " channel " << k;
            }
        }
        engine.reset();
    }
}

// A wide-gamut file's colours land on the output's BT.709 primaries. Expected colours from the
// published BT.2020-to-BT.709 matrix in linear light, with negative results clipped.
TEST_F(MediaColourTest, Bt2020PicturesAreConvertedToTheOutputsPrimaries) {
    constexpr double kTo709[3][3] = {
        {1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}};
    auto linear = [](double v) {
        return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1.0 / 0.45);
    };
    auto encoded = [](double l) {
        l = std::clamp(l, 0.0, 1.0);
        return 255.0 * (l < 0.018 ? l * 4.5 : 1.099 * std::pow(l, 0.45) - 0.099);
    };
    constexpr int32_t kLevel = 160;  // bars at 160 of 255: most colours inside BT.709
    zel::testing::ClipFormat clip;
    clip.width = 640;
    clip.height = 360;
    clip.seconds = 0.2;
    clip.bars = true;
    clip.matrix = 9;     // BT.2020 non-constant luminance
    clip.primaries = 9;  // BT.2020
    clip.barLevel = kLevel;
    const std::string path = (dir / "bt2020.mkv").string();
    std::string error;
    ASSERT_TRUE(zel::testing::MakeVideo(path, clip, &error)) << error;

    auto engine = SoftwareEngine::CreateManual(25.0);
    ASSERT_EQ(engine->Initialize(), 0);
    OutputRecord output;
    output.renderId = kColourOutput;
    output.mode.width = clip.width;
    output.mode.height = clip.height;
    engine->ConfigureOutputs({output});
    engine->SetLayerComposition(kColourLayer, {CompositionRecord{}}, 0.0);
    _prerollVideoProps props;
    props.path = path;
    const Handle media = engine->PrerollVideo(props, nullptr);
    ASSERT_NE(media, 0u);
    _triggerProps trigger;
    trigger.scaleMode = 3;
    ASSERT_EQ(engine->TriggerObject(media, kColourLayer, 0, trigger, nullptr, {}), 0);
    engine->RenderFrames(2);
    for (int32_t bar = 0; bar < 8; ++bar) {
        uint8_t coded[3];
        zel::testing::BarColour(bar, coded);
        double lin[3];
        for (int32_t k = 0; k < 3; ++k) {
            lin[k] = linear(coded[k] * kLevel / 255.0 / 255.0);
        }
        const int32_t x = (2 * bar + 1) * clip.width / 16;
        const std::array<uint8_t, 4> got = engine->SamplePixel(kColourOutput, x, clip.height / 2);
        for (int32_t k = 0; k < 3; ++k) {
            const double want =
                encoded(kTo709[k][0] * lin[0] + kTo709[k][1] * lin[1] + kTo709[k][2] * lin[2]);
            EXPECT_NEAR(got[size_t(k)], want, 4.0) << "bar " << bar << " channel " << k;
        }
    }
    ASSERT_TRUE(engine->SnapshotPng(kColourOutput, (dir / "bt2020.png").string()));
    // The red bar is redder than its coded value: unconverted it would read 160.
    EXPECT_GT(engine->SamplePixel(kColourOutput, 5 * clip.width / 8 + 20, clip.height / 2)[0], 200);
    engine.reset();
}

// A 640 × 360 bars video (white on the left, black on the right) on a 640 × 360 output with a
// blue background, stretched.
class MediaArrangementTest : public MediaColourTest {
protected:
    void SetUp() override {
        path = (dir / "bars.mkv").string();
        if (!fs::exists(path)) {
            zel::testing::ClipFormat clip;
            clip.width = 640;
            clip.height = 360;
            clip.seconds = 2.0;
            clip.bars = true;
            clip.matrix = kBt601;
            std::string error;
            ASSERT_TRUE(zel::testing::MakeVideo(path, clip, &error)) << error;
        }
        engine = SoftwareEngine::CreateManual(25.0);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord output;
        output.renderId = kColourOutput;
        output.mode.width = 640;
        output.mode.height = 360;
        output.backgroundColour = {0, 0, 1, 1};
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(kColourLayer, {CompositionRecord{}}, 0.0);
    }
    void Play(_prerollVideoProps props, _triggerProps trigger) {
        props.path = path;
        const Handle media = engine->PrerollVideo(props, nullptr);
        ASSERT_NE(media, 0u);
        trigger.scaleMode = 3;
        ASSERT_EQ(engine->TriggerObject(media, kColourLayer, 0, trigger, nullptr, {}), 0);
        engine->RenderFrames(1);
    }
    std::array<uint8_t, 4> At(int32_t x, int32_t y) {
        return engine->SamplePixel(kColourOutput, x, y);
    }
    static void Near(const std::array<uint8_t, 4>& got, std::array<int, 3> want, int tolerance,
                     const char* where) {
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[k], want[k], tolerance) << where << " channel " << k;
        }
    }
    void Look(const std::string& name) {
        ASSERT_TRUE(engine->SnapshotPng(kColourOutput, (dir / (name + ".png")).string()));
    }

    std::string path;
    std::unique_ptr<SoftwareEngine> engine;
};

TEST_F(MediaArrangementTest, CropFlipAndTurnFromTheTriggerAndTheTransport) {
    _triggerProps trigger;
    trigger.flipBits = 2;
    Play({}, trigger);
    Look("flipped");
    Near(At(5, 180), {0, 0, 0}, 6, "flipped left edge: the black bar");
    Near(At(634, 180), {255, 255, 255}, 6, "flipped right edge: the white bar");

    // The transport flips it back and turns it a quarter clockwise: the left bar comes on top.
    engine->Transport(kColourLayer, -1, TransportCommand{TransportOp::Flip, 0.0, 0.0, {}});
    engine->Transport(kColourLayer, -1, TransportCommand{TransportOp::Rotation, 90.0, 0.0, {}});
    engine->RenderFrames(1);
    Look("turned");
    Near(At(320, 5), {255, 255, 255}, 6, "turned top: the white bar");
    Near(At(320, 354), {0, 0, 0}, 6, "turned bottom: the black bar");
}

TEST_F(MediaArrangementTest, ACropShowsItsRectangleOnly) {
    _triggerProps trigger;
    trigger.cropRect = {320, 0, 640, 360};  // the right half: magenta, red, blue, black
    Play({}, trigger);
    Look("cropped");
    Near(At(20, 180), {255, 0, 255}, 6, "left edge: magenta");
    Near(At(260, 180), {255, 0, 0}, 6, "second quarter: red");
    Near(At(620, 180), {0, 0, 0}, 6, "right edge: black");
}

TEST_F(MediaArrangementTest, AFadeInPassesBetweenBlackAndThePicture) {
    _prerollVideoProps props;
    props.fadeIn = 1.0;
    Play(props, {});
    Near(At(40, 180), {0, 0, 0}, 6, "black at the start");
    engine->Advance(0.5);
    Look("half-faded");
    Near(At(40, 180), {128, 128, 128}, 10, "half way: white at half");
    Near(At(600, 180), {0, 0, 0}, 6, "black stays black");
    engine->Advance(0.6);
    Near(At(40, 180), {255, 255, 255}, 6, "faded in");
}

// The media's effects filter the media's own picture, as its thumbnails show it: inverted, the
// bars are their own opposites (not the background inverted where they cover it); blurred, the
// edges between the bars go soft while the bars keep their colours.
TEST_F(MediaArrangementTest, EffectsSetByTheTransportFilterTheMediaItself) {
    Play({}, {});
    Near(At(40, 180), {255, 255, 255}, 6, "plain: the white bar");
    Near(At(600, 180), {0, 0, 0}, 6, "plain: the black bar");
    EXPECT_GT(At(76, 180)[2], 240) << "plain: the white bar's edge is sharp";
    ssTransition invert;
    invert.effect.name = "Background Invert";
    engine->Transport(kColourLayer, -1,
                      TransportCommand{TransportOp::SetEffects, 0.0, 0.0, {invert}});
    engine->RenderFrames(1);
    Look("inverted");
    Near(At(40, 180), {0, 0, 0}, 6, "white inverted");
    Near(At(600, 180), {255, 255, 255}, 6, "black inverted");
    Near(At(200, 180), {255, 0, 0}, 8, "cyan inverted");

    // The video moves on: each new picture is filtered.
    engine->Advance(0.5);
    Near(At(40, 180), {0, 0, 0}, 6, "still inverted");

    ssTransition blur;
    blur.effect.name = "Background Blur";
    engine->Transport(kColourLayer, -1,
                      TransportCommand{TransportOp::SetEffects, 0.0, 0.0, {blur}});
    engine->RenderFrames(1);
    Look("blurred");
    Near(At(40, 180), {255, 255, 255}, 6, "the white bar's middle stays white");
    const auto edge = At(76, 180);
    EXPECT_LT(edge[2], 225) << "the yellow bar's missing blue runs into the white one";
    EXPECT_GT(edge[2], 100);

    engine->Transport(kColourLayer, -1, TransportCommand{TransportOp::SetEffects, 0.0, 0.0, {}});
    engine->RenderFrames(1);
    Near(At(40, 180), {255, 255, 255}, 6, "effects cleared");
    EXPECT_GT(At(76, 180)[2], 240) << "effects cleared: sharp again";
}

// A moving video is filtered picture by picture: a counter clip (one flat grey a picture)
// inverted shows the opposite of the grey of the picture due at each time.
TEST_F(MediaArrangementTest, AMovingVideoIsInvertedPictureByPicture) {
    const std::string counter = (dir / "counter.mkv").string();
    zel::testing::ClipFormat clip;
    clip.width = 64;
    clip.height = 36;
    clip.seconds = 2.0;
    std::string error;
    ASSERT_TRUE(zel::testing::MakeVideo(counter, clip, &error)) << error;
    _prerollVideoProps props;
    props.path = counter;
    const Handle media = engine->PrerollVideo(props, nullptr);
    ASSERT_NE(media, 0u);
    _triggerProps trigger;
    trigger.scaleMode = 3;
    ssTransition invert;
    invert.effect.name = "Background Invert";
    ASSERT_EQ(engine->TriggerObject(media, kColourLayer, 0, trigger, nullptr, {invert}), 0);
    engine->RenderFrames(1);
    std::vector<int32_t> shown;
    for (int32_t step = 0; step < 4; ++step) {
        engine->Advance(0.2);
        const auto got = At(320, 180);
        EXPECT_EQ(got[0], got[1]);
        shown.push_back(zel::testing::CounterIndex(255 - got[0]));
    }
    // Five pictures (0.2 s at 25 a second) further each time: each is inverted, not the first.
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_NEAR(shown[i] - shown[i - 1], 5, 1) << i;
    }
}

// A still is shown as a video is: cut by its trigger's crop (counted on the picture as its file's
// own turn and the trigger's flip show it), turned by its file's own turn and
// the transport's, flipped both ways by the trigger and the transport, and filtered by its own
// effects. The still's quadrants: red, green over magenta, white.
TEST_F(MediaArrangementTest, StillsAreCutTurnedFlippedAndFilteredAsVideosAre) {
    const std::string quadrants = (dir / "quadrants.png").string();
    ASSERT_TRUE(zel::testing::MakeQuadrantsPng(quadrants, 64, 36));
    using Rgb = std::array<int, 3>;
    const Rgb red{255, 0, 0};
    const Rgb green{0, 255, 0};
    const Rgb magenta{255, 0, 255};
    const Rgb white{255, 255, 255};
    const Rgb cyan{0, 255, 255};
    const Rgb black{0, 0, 0};
    ssTransition invert;
    invert.effect.name = "Background Invert";
    ssTransition blur;
    blur.effect.name = "Background Blur";
    struct Case {
        const char* name;
        int32_t nativeRotation;  // the preroll's
        int32_t flipBits;        // the trigger's
        std::array<float, 4> crop;
        std::vector<TransportCommand> transport;
        std::vector<ssTransition> effects;
        std::array<Rgb, 4> quarters;  // top left, top right, bottom left, bottom right
    };
    const Case cases[] = {
        {"as it is", 0, 0, {}, {}, {}, {red, green, magenta, white}},
        {"flipped across", 0, 2, {}, {}, {}, {green, red, white, magenta}},
        {"flipped upside down", 0, 1, {}, {}, {}, {magenta, white, red, green}},
        {"left half cropped off", 0, 0, {32, 0, 64, 36}, {}, {}, {green, green, white, white}},
        // The crops the bridge lays out for a document cutting 32 pixels off the left: mirrored
        // by the media's flip, laid out for its turn. They count on the picture as turned and
        // flipped: what is left of it is that picture's right part.
        {"left half cropped off, flipped across",
         0,
         2,
         {0, 0, 32, 36},
         {},
         {},
         {red, red, magenta, magenta}},
        {"left half cropped off, turned 90",
         90,
         0,
         {0, 0, 4, 64},
         {},
         {},
         {red, red, green, green}},
        {"left half cropped off, turned 270",
         270,
         0,
         {32, 0, 36, 64},
         {},
         {},
         {white, white, magenta, magenta}},
        {"turned 90", 90, 0, {}, {}, {}, {magenta, red, white, green}},
        {"turned 180", 180, 0, {}, {}, {}, {white, magenta, green, red}},
        {"turned 270", 270, 0, {}, {}, {}, {green, white, red, magenta}},
        {"turned 90 by the transport",
         0,
         0,
         {},
         {{TransportOp::Rotation, 90.0, 0.0, {}}},
         {},
         {magenta, red, white, green}},
        {"flipped both ways by the transport",
         0,
         2,
         {},
         {{TransportOp::Flip, 3.0, 0.0, {}}},
         {},
         {white, magenta, green, red}},
        // The effects filter the still itself: each quadrant inverted, or blurred (the middles
        // keep their colours; the edges are checked below).
        {"invert", 0, 0, {}, {}, {invert}, {cyan, magenta, green, black}},
        {"blur", 0, 0, {}, {}, {blur}, {red, green, magenta, white}},
        {"invert set by the transport",
         0,
         0,
         {},
         {{TransportOp::SetEffects, 0.0, 0.0, {invert}}},
         {},
         {cyan, magenta, green, black}},
        {"turned 90 and inverted", 90, 0, {}, {}, {invert}, {green, cyan, black, magenta}},
    };
    int32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _prerollVideoProps props;
        props.path = quadrants;
        props.nativeRotation = c.nativeRotation;
        const Handle still = engine->PrerollVideo(props, nullptr);
        ASSERT_NE(still, 0u);
        _triggerProps trigger;
        trigger.scaleMode = 3;
        trigger.flipBits = c.flipBits;
        trigger.cropRect = c.crop;
        ASSERT_EQ(engine->TriggerObject(still, kColourLayer, index, trigger, nullptr, c.effects),
                  0);
        for (const TransportCommand& command : c.transport) {
            engine->Transport(kColourLayer, index, command);
        }
        engine->RenderFrames(1);
        Look("still-" + std::to_string(index));
        Near(At(160, 90), c.quarters[0], 6, "top left");
        Near(At(480, 90), c.quarters[1], 6, "top right");
        Near(At(160, 270), c.quarters[2], 6, "bottom left");
        Near(At(480, 270), c.quarters[3], 6, "bottom right");
        // Ten output pixels a picture pixel: 10 px left of the red-green edge the plain picture
        // is still red, the blurred one already takes green from across the edge.
        const auto nearEdge = At(310, 90);
        if (c.effects.size() == 1 && c.effects[0].effect.name == blur.effect.name) {
            EXPECT_GT(nearEdge[1], 30) << "blurred across the edge";
            EXPECT_GT(nearEdge[0], 100);
        } else if (c.nativeRotation == 0 && c.crop[2] == 0 && c.transport.empty()) {
            EXPECT_NEAR(nearEdge[1], c.quarters[0][1], 8) << "a sharp edge";
        }
        engine->Clear(kColourLayer, index, engine->GetTime(), nullptr);
        engine->RenderFrames(1);
        engine->ReleaseObject(still);
        ++index;
    }
}

// Scale mode 4 fits the picture over a blurred copy of it that fills the output; mode 0 leaves
// the sides to what lies beneath. A tall still, red over green.
TEST_F(MediaArrangementTest, ABlurredFitFillsTheSidesWithABlurredCopy) {
    const std::string tall = (dir / "tall.png").string();
    ASSERT_TRUE(zel::testing::MakePicturePng(
        tall, 18, 36, [](int32_t, int32_t y) -> std::array<uint8_t, 4> {
            return y < 18 ? std::array<uint8_t, 4>{255, 0, 0, 255}
                          : std::array<uint8_t, 4>{0, 255, 0, 255};
        }));
    for (const int32_t mode : {0, 4}) {
        SCOPED_TRACE(mode);
        _prerollVideoProps props;
        props.path = tall;
        const Handle still = engine->PrerollVideo(props, nullptr);
        ASSERT_NE(still, 0u);
        _triggerProps trigger;
        trigger.scaleMode = mode;
        ASSERT_EQ(engine->TriggerObject(still, kColourLayer, mode, trigger, nullptr, {}), 0);
        engine->RenderFrames(1);
        Look("fit-" + std::to_string(mode));
        // The fitted picture itself is sharp: 180 pixels wide in the middle.
        Near(At(320, 170), {255, 0, 0}, 6, "fitted, red half");
        Near(At(320, 190), {0, 255, 0}, 6, "fitted, green half");
        if (mode == 0) {
            Near(At(100, 20), {0, 0, 255}, 6, "the side shows the background");
        } else {
            // The copy fills the width (1280 pixels high): its red and green meet at the middle
            // row, run into each other there and are plain far from it.
            const auto top = At(100, 20);
            const auto middle = At(100, 180);
            const auto bottom = At(100, 340);
            EXPECT_GT(top[0], 200);
            EXPECT_LT(top[1], 60);
            EXPECT_LT(top[2], 60);
            EXPECT_GT(bottom[1], 200);
            EXPECT_LT(bottom[0], 60);
            EXPECT_GT(middle[0], 60) << "blurred: red and green mix";
            EXPECT_GT(middle[1], 60) << "blurred: red and green mix";
            EXPECT_LT(middle[2], 60) << "the background does not show";
        }
        engine->Clear(kColourLayer, mode, engine->GetTime(), nullptr);
        engine->RenderFrames(1);
        engine->ReleaseObject(still);
    }
}

TEST_F(MediaArrangementTest, AStillWithPremultipliedAlphaIsNotMultipliedAgain) {
    // A 4 × 4 PNG of half-covering dark red: straight it is (128, 0, 0) at half alpha; read as
    // premultiplied it is full red at half alpha.
    const std::string still = (dir / "half-red.png").string();
    ASSERT_TRUE(zel::testing::MakeStillPng(still, 4, 4, {128, 0, 0, 128}));
    struct Case {
        int32_t premultiplied;
        std::array<int, 3> over;  // over the blue background
    };
    for (const Case& c : {Case{0, {64, 0, 127}}, Case{1, {128, 0, 127}}}) {
        SCOPED_TRACE(c.premultiplied);
        _prerollVideoProps props;
        props.path = still;
        props.premultipliedAlpha = c.premultiplied;
        const Handle image = engine->PrerollVideo(props, nullptr);
        ASSERT_NE(image, 0u);
        _triggerProps trigger;
        trigger.scaleMode = 3;
        ASSERT_EQ(engine->TriggerObject(image, kColourLayer, c.premultiplied, trigger, nullptr, {}),
                  0);
        engine->RenderFrames(1);
        Look("still-" + std::to_string(c.premultiplied));
        Near(At(320, 180), c.over, 3, "over blue");
        // The transport's alpha type turns it into the other reading, and back.
        for (const int32_t alpha : {1 - c.premultiplied, c.premultiplied}) {
            engine->Transport(kColourLayer, c.premultiplied,
                              TransportCommand{TransportOp::Alpha, double(alpha), 0.0, {}});
            engine->RenderFrames(1);
            Look("still-" + std::to_string(c.premultiplied) + "-as-" + std::to_string(alpha));
            Near(At(320, 180),
                 alpha != 0 ? std::array<int, 3>{128, 0, 127} : std::array<int, 3>{64, 0, 127}, 3,
                 "after the transport");
        }
        engine->Clear(kColourLayer, c.premultiplied, engine->GetTime(), nullptr);
        engine->RenderFrames(1);
    }
}

}  // namespace
}  // namespace reroz
