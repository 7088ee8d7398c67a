// Media in the software engine on the manual clock, with files the test encodes itself: a 2 s
// 25 fps counter video whose every picture is a grey naming its index, and a 1 kHz tone.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"

namespace reroz {
namespace {

namespace fs = std::filesystem;
using zel::testing::CounterIndex;

constexpr const char* kMediaPlaybackOutput = "VIRTUAL-1";
constexpr int32_t kLayer = 1;
constexpr int32_t kBackgroundBlue = 255;  // the output background is blue

struct Reports {
    std::mutex mutex;
    std::vector<EngineMediaStatus> progress;
    int32_t completions = 0;
};

void OnProgress(int32_t, int32_t, uint64_t, void* context, const EngineMediaStatus& status) {
    auto* reports = static_cast<Reports*>(context);
    std::lock_guard lock(reports->mutex);
    reports->progress.push_back(status);
}

void OnCompletion(int32_t, int32_t, uint64_t, void* context) {
    auto* reports = static_cast<Reports*>(context);
    std::lock_guard lock(reports->mutex);
    ++reports->completions;
}

class MediaPlaybackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("zel-media-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string error;
        zel::testing::ClipFormat clip;
        ASSERT_TRUE(zel::testing::MakeVideo((dir / "counter.mkv").string(), clip, &error)) << error;
        ASSERT_TRUE(zel::testing::MakeTone((dir / "tone.wav").string(), 1.0, &error)) << error;
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    void SetUp() override {
        engine = SoftwareEngine::CreateManual(50.0);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord output;
        output.renderId = kMediaPlaybackOutput;
        output.mode.width = 160;
        output.mode.height = 90;
        output.backgroundColour = {0, 0, 1, 1};
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(kLayer, {CompositionRecord{}}, 0.0);
        engine->RenderFrames(1);
    }

    void TearDown() override {
        if (engine && handle != 0) {
            engine->SetMediaCallbacks(handle, 0, 0, nullptr, nullptr, nullptr);
        }
        handle = 0;
        engine.reset();
    }

    // Prerolls the counter video with `props` filled in and triggers it at the next frame.
    Handle Play(_prerollVideoProps props = {}, _triggerProps trigger = {}) {
        props.path = (dir / "counter.mkv").string();
        bool hasAudio = true;
        handle = engine->PrerollVideo(props, &hasAudio);
        EXPECT_NE(handle, 0u);
        EXPECT_FALSE(hasAudio);
        engine->SetMediaCallbacks(handle, kLayer, 0, &OnProgress, &OnCompletion, &reports);
        trigger.scaleMode = 3;
        EXPECT_EQ(engine->TriggerObject(handle, kLayer, 0, trigger, nullptr, {}), 0);
        return handle;
    }

    // The index of the counter picture on the output; -1 where the background shows.
    int32_t Shown() {
        const auto px = engine->SamplePixel(kMediaPlaybackOutput, 80, 45);
        if (int(px[2]) - int(px[0]) > 100) {
            return -1;  // the blue background
        }
        return CounterIndex(px[0]);
    }

    EngineMediaStatus LastReport() {
        engine->DrainCallbacks();
        std::lock_guard lock(reports.mutex);
        return reports.progress.empty() ? EngineMediaStatus{} : reports.progress.back();
    }
    int32_t Completions() {
        engine->DrainCallbacks();
        std::lock_guard lock(reports.mutex);
        return reports.completions;
    }

    static inline fs::path dir;
    std::unique_ptr<SoftwareEngine> engine;
    Handle handle = 0;
    Reports reports;
};

TEST_F(MediaPlaybackTest, FramesAdvanceAtTheMediaRateAndCompleteOnce) {
    Play();
    // 50 output frames a second show each 25 fps picture twice.
    for (int32_t k = 0; k < 90; ++k) {
        engine->RenderFrames(1);
        ASSERT_EQ(Shown(), k / 2) << "output frame " << k;
    }
    const EngineMediaStatus playing = LastReport();
    EXPECT_EQ(playing.playing, 1);
    EXPECT_EQ(playing.status, 1);
    EXPECT_NEAR(playing.currentTime, 89 / 50.0, 1e-6);
    EXPECT_NEAR(playing.timeRemaining, 2.0 - 89 / 50.0, 1e-6);
    EXPECT_DOUBLE_EQ(playing.engineValue, 25.0);
    EXPECT_EQ(Completions(), 0);

    engine->Advance(1.0);
    EXPECT_EQ(Shown(), 49);  // stop holds the last picture
    const EngineMediaStatus ended = LastReport();
    EXPECT_EQ(ended.status, 4);
    EXPECT_EQ(ended.playing, 0);
    EXPECT_DOUBLE_EQ(ended.timeRemaining, 0.0);
    EXPECT_EQ(Completions(), 1);
    // Nothing changes once ended: no further reports, and no second completion.
    const size_t count = reports.progress.size();
    engine->Advance(0.5);
    EXPECT_EQ(Completions(), 1);
    engine->DrainCallbacks();
    EXPECT_EQ(reports.progress.size(), count);
    EXPECT_EQ(engine->MediaDroppedFrames(handle), 0);
}

// A layer placed only left of the canvas draws nothing on any output, yet its media plays on:
// brought back on screen it shows the picture of the time that went by, not where it left off.
TEST_F(MediaPlaybackTest, MediaOffEveryOutputKeepsPlayingUnseen) {
    Play();
    for (int32_t k = 0; k < 10; ++k) {
        engine->RenderFrames(1);
        ASSERT_EQ(Shown(), k / 2) << "output frame " << k;
    }
    CompositionRecord offscreen;
    offscreen.rect = {-1920.0f, 0, 1920, 1080};
    engine->SetLayerComposition(kLayer, {offscreen}, 0.0);
    for (int32_t k = 10; k < 40; ++k) {
        engine->RenderFrames(1);
        int32_t width = 0;
        int32_t height = 0;
        const std::vector<uint8_t> frame =
            engine->FramePixels(kMediaPlaybackOutput, &width, &height);
        ASSERT_EQ(frame.size(), size_t(width) * size_t(height) * 4);
        size_t other = 0;
        for (size_t i = 0; i < frame.size(); i += 4) {
            // RGBA: the blue background everywhere.
            other += frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == kBackgroundBlue ? 0 : 1;
        }
        ASSERT_EQ(other, 0u) << "output frame " << k;
    }
    EXPECT_EQ(LastReport().playing, 1);
    EXPECT_NEAR(LastReport().currentTime, 39 / 50.0, 1e-6);
    engine->SetLayerComposition(kLayer, {CompositionRecord{}}, 0.0);
    engine->RenderFrames(1);
    EXPECT_EQ(Shown(), 40 / 2);
}

TEST_F(MediaPlaybackTest, ALoopWrapsToTheInPointAndCountsItsLaps) {
    _prerollVideoProps props;
    props.playbackBehavior = 1;
    Play(props);
    engine->RenderFrames(1);
    engine->Advance(2.1);
    EXPECT_EQ(Shown(), 2);  // 0.1 s into the second lap
    EXPECT_EQ(LastReport().loopCounter, 1);
    engine->Advance(1.0);
    EXPECT_EQ(Shown(), 27);
    EXPECT_EQ(Completions(), 0);
}

// A soft loop dissolves the last half second of each lap that another lap follows into the in
// point's picture; a counted loop's last lap ends as it is, and a hard loop cuts.
TEST_F(MediaPlaybackTest, ASoftLoopDissolvesEachLapsEndIntoTheInPoint) {
    const int32_t first = zel::testing::CounterGrey(0);
    const struct Case {
        const char* name;
        int32_t behavior;
        int32_t loopCount;
        int32_t softLoop;
        double at;        // play distance of the look
        int32_t picture;  // the counter picture of that time
        double mix;       // how far towards the first picture
    } cases[] = {
        {"before the dissolve", 1, 0, 1, 1.4, 35, 0.0},
        {"half way", 1, 0, 1, 1.75, 43, 0.5},
        {"hard loop", 1, 0, 0, 1.75, 43, 0.0},
        {"counted loop, first lap half way", 2, 2, 1, 1.75, 43, 0.5},
        {"last lap ends as it is", 2, 2, 1, 3.75, 43, 0.0},
        {"on into the next lap", 1, 0, 1, 2.1, 2, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _prerollVideoProps props;
        props.playbackBehavior = c.behavior;
        props.loopCount = c.loopCount;
        props.softLoop = c.softLoop;
        props.softLoopDuration = 0.5f;
        Play(props);
        engine->RenderFrames(1);  // the trigger's frame: play distance 0
        engine->Advance(c.at);
        const int32_t grey = engine->SamplePixel(kMediaPlaybackOutput, 80, 45)[0];
        const double want = zel::testing::CounterGrey(c.picture) * (1.0 - c.mix) + first * c.mix;
        EXPECT_NEAR(grey, want, 4.0) << "picture " << c.picture;
        engine->Clear(kLayer, -1, 0.0, nullptr);
        engine->RenderFrames(1);
        engine->SetMediaCallbacks(handle, 0, 0, nullptr, nullptr, nullptr);
        engine->ReleaseObject(handle);
        handle = 0;
    }
}

// Loop for a count ends after its laps; in and out points bound every lap.
TEST_F(MediaPlaybackTest, InAndOutPointsBoundEachLapOfACountedLoop) {
    _prerollVideoProps props;
    props.playbackBehavior = 2;
    props.loopCount = 2;
    props.inPoint = 0.4;   // picture 10
    props.outPoint = 0.8;  // picture 20 is not shown
    Play(props);
    engine->RenderFrames(1);
    EXPECT_EQ(Shown(), 10);
    engine->Advance(0.38);
    EXPECT_EQ(Shown(), 19);
    engine->Advance(0.04);
    EXPECT_EQ(Shown(), 10);  // second lap
    EXPECT_EQ(Completions(), 0);
    engine->Advance(0.5);
    EXPECT_EQ(Shown(), 19);
    EXPECT_EQ(Completions(), 1);
}

TEST_F(MediaPlaybackTest, ADelayedStartWaitsForItsTime) {
    _triggerProps trigger;
    const double start = engine->GetTime() + 0.5;
    trigger.delay = start;
    Play({}, trigger);
    engine->RenderFrames(1);
    EXPECT_EQ(Shown(), 0);  // on its layer at once, at its first picture
    EXPECT_FALSE(engine->IsDelayedStartReady(handle, 0));
    engine->RenderUntil(start - 0.02);
    EXPECT_EQ(Shown(), 0);
    EXPECT_FALSE(engine->IsDelayedStartReady(handle, 0));
    EXPECT_EQ(LastReport().status, 0);
    engine->RenderUntil(start + 0.4);
    EXPECT_TRUE(engine->IsDelayedStartReady(handle, 0));
    EXPECT_EQ(Shown(), 10);
    EXPECT_FALSE(engine->AbortDelayedStart(handle));  // too late: it plays
}

TEST_F(MediaPlaybackTest, AnAbortedDelayedStartLeavesTheLayer) {
    _triggerProps trigger;
    trigger.delay = engine->GetTime() + 1.0;
    Play({}, trigger);
    engine->RenderFrames(1);
    EXPECT_EQ(Shown(), 0);
    EXPECT_TRUE(engine->AbortDelayedStart(handle));
    engine->RenderFrames(1);
    EXPECT_EQ(Shown(), -1);
    EXPECT_TRUE(engine->DescribeLayer(kLayer).empty());
}

struct EndCase {
    const char* name;
    _endBehaviorProps end;
    int32_t shown;  // what shows 0.7 s after the end: -1 the background, -2 black, else a picture
};

TEST_F(MediaPlaybackTest, EndBehavioursHoldOrGoToTheirColour) {
    const EndCase cases[] = {
        {"hold", {0, 0.0f, {0, 0, 0, 1}}, 49},
        {"stop on black", {1, 0.1f, {0, 0, 0, 1}}, -2},
        {"fade to clear", {1, 0.5f, {0, 0, 0, 0}}, -1},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        _triggerProps trigger;
        trigger.endBehavior = c.end;
        Play({}, trigger);
        engine->RenderFrames(1);
        engine->Advance(2.0);
        if (c.end.duration >= 0.5f) {
            engine->Advance(0.25);  // halfway through the fade: both mixed
            const auto px = engine->SamplePixel(kMediaPlaybackOutput, 80, 45);
            EXPECT_NEAR(px[0], zel::testing::CounterGrey(49) / 2, 8);
            EXPECT_NEAR(px[2], (zel::testing::CounterGrey(49) + kBackgroundBlue) / 2, 8);
        }
        engine->Advance(0.7);
        if (c.shown == -2) {
            const auto px = engine->SamplePixel(kMediaPlaybackOutput, 80, 45);
            EXPECT_LE(px[0] + px[1] + px[2], 3);
        } else {
            EXPECT_EQ(Shown(), c.shown);
        }
        EXPECT_EQ(Completions(), 1);
        TearDown();
        reports.progress.clear();
        reports.completions = 0;
    }
}

TEST_F(MediaPlaybackTest, SeeksLandWithinOneFrameAndPauseHolds) {
    Play();
    engine->RenderFrames(1);
    TransportCommand pause;
    pause.op = TransportOp::Pause;
    engine->Transport(kLayer, -1, pause);
    engine->RenderFrames(1);
    const struct {
        double time;
        int32_t picture;
    } seeks[] = {{1.23, 30}, {0.0, 0}, {1.96, 49}, {0.5, 12}};
    for (const auto& seek : seeks) {
        TransportCommand jump;
        jump.op = TransportOp::JumpToTime;
        jump.value = seek.time;
        engine->Transport(kLayer, -1, jump);
        engine->RenderFrames(1);
        EXPECT_NEAR(Shown(), seek.picture, 1) << seek.time;
        EXPECT_NEAR(LastReport().currentTime, seek.time, 1e-6);
        engine->Advance(0.3);
        EXPECT_NEAR(Shown(), seek.picture, 1) << "paused after " << seek.time;
    }
    TransportCommand play;
    play.op = TransportOp::Play;
    engine->Transport(kLayer, -1, play);
    engine->RenderFrames(1);
    engine->Advance(0.4);
    EXPECT_NEAR(Shown(), 22, 1);
}

TEST_F(MediaPlaybackTest, PlayAfterTheEndStartsAgainFromTheInPoint) {
    Play();
    engine->RenderFrames(1);
    engine->Advance(2.2);
    EXPECT_EQ(Shown(), 49);
    EXPECT_EQ(Completions(), 1);
    TransportCommand play;
    play.op = TransportOp::Play;
    engine->Transport(kLayer, -1, play);
    engine->RenderFrames(1);
    EXPECT_EQ(Shown(), 0);
    engine->Advance(0.4);
    EXPECT_EQ(Shown(), 10);
    engine->Advance(1.7);
    EXPECT_EQ(Shown(), 49);
    EXPECT_EQ(Completions(), 2);  // one per pass
}

TEST_F(MediaPlaybackTest, RateScalesTheMediaClock) {
    _prerollVideoProps props;
    props.playRate = 2.0f;
    Play(props);
    engine->RenderFrames(1);
    engine->Advance(0.5);
    EXPECT_EQ(Shown(), 25);
    EXPECT_DOUBLE_EQ(LastReport().playRate, 2.0);
}

TEST_F(MediaPlaybackTest, SoundPlaysOutItsLengthAndCompletes) {
    _prerollAudioProps props;
    props.path = (dir / "tone.wav").string();
    handle = engine->PrerollAudio(props);
    ASSERT_NE(handle, 0u);
    EXPECT_NEAR(engine->GetMediaDuration(handle), 1.0, 0.01);
    engine->SetMediaCallbacks(handle, 7, 0, &OnProgress, &OnCompletion, &reports);
    // Sound has no picture and its layer no place on any screen: it still moves with the clock.
    ASSERT_EQ(engine->TriggerObject(handle, 7, 0, _triggerProps{}, nullptr, {}), 0);
    engine->RenderFrames(1);
    engine->Advance(0.5);
    EXPECT_NEAR(LastReport().currentTime, 0.5, 1e-6);
    EXPECT_EQ(Completions(), 0);
    engine->Advance(0.6);
    EXPECT_EQ(Completions(), 1);
    MediaInfo info;
    ASSERT_TRUE(engine->GetMediaInfo(props.path, &info));
    EXPECT_EQ(info.contentType, 1);
    EXPECT_EQ(info.audioChannels, 1);
}

TEST_F(MediaPlaybackTest, FilesThatAreNotMediaAreRefusedAtPreroll) {
    const fs::path text = dir / "notes.mov";
    std::ofstream(text) << "not a movie";
    _prerollVideoProps props;
    props.path = text.string();
    EXPECT_EQ(engine->PrerollVideo(props, nullptr), 0u);
    props.path = (dir / "missing.mp4").string();
    EXPECT_EQ(engine->PrerollVideo(props, nullptr), 0u);
    props.path = "/" + std::string(1100, 'a');
    EXPECT_EQ(engine->PrerollVideo(props, nullptr), 0u);
    _prerollAudioProps audio;
    audio.path = text.string();
    EXPECT_EQ(engine->PrerollAudio(audio), 0u);
    EXPECT_FALSE(engine->GetMediaInfo(text.string(), nullptr));
}

// A playing media released, withdrawn and torn down with the engine: nothing reaches the
// withdrawn callbacks, and every decode worker ends with its engine.
TEST_F(MediaPlaybackTest, ReleaseAndTeardownWhilePlaying) {
    Play();
    engine->RenderFrames(10);
    engine->SetMediaCallbacks(handle, 0, 0, nullptr, nullptr, nullptr);
    const size_t count = LastReport().status, before = reports.progress.size();
    (void)count;
    engine->ReleaseObject(handle);  // on air: goes when its layer lets go
    engine->RenderFrames(5);
    EXPECT_EQ(engine->DescribeLayer(kLayer).size(), 1u);
    engine->Clear(kLayer, -1, 0.0, nullptr);
    engine->RenderFrames(2);
    EXPECT_TRUE(engine->DescribeLayer(kLayer).empty());
    engine->DrainCallbacks();
    EXPECT_EQ(reports.progress.size(), before);
    handle = 0;
    Play();  // a second media still playing when the engine goes
    engine->RenderFrames(3);
}

}  // namespace
}  // namespace reroz
