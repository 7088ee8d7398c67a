// A video on the show's media layer of the software engine (manual clock): the host's transport
// record the media writes follows the engine's playback through play, pause and a loop, and a
// timed playback clocked by that media advances with it.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "action.pb.h"
#include "core/engine/IURLResolver.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/TransportRecord.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/timedplayback/TimeKeepers.h"
#include "graphicsData.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"
#include "zelCore.pb.h"

namespace rendering {
namespace {

namespace fs = std::filesystem;

// Gives the clip's path for any URL. An empty path is still copied out, but the return value then
// reports failure.
class TransportClipResolver final : public IURLResolver {
public:
    std::string path;
    bool Resolve(const kx::data::URL&, std::string* out) override {
        *out = path;
        return !path.empty();
    }
};

// Puts a controller over a software engine whose time moves when the test advances it. The clip
// file is shared by the suite; engine, controller, media and clock are new for each test.
class MediaTransportRecordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = fs::temp_directory_path() / ("zel-transport-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        zel::testing::ClipFormat clip;  // 2 s at 25 fps
        std::string error;
        ASSERT_TRUE(zel::testing::MakeVideo((folder / "clip.mkv").string(), clip, &error)) << error;
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        engine = reroz::SoftwareEngine::CreateManual(50.0);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        controller = std::make_shared<RenderEngineController>();
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
        reroz::OutputRecord output;
        output.renderId = "VIRTUAL-1";
        output.mode.width = 64;
        output.mode.height = 36;
        engine->ConfigureOutputs({output});
        engine->RenderFrames(1);
        resolver.path = (folder / "clip.mkv").string();
    }
    void TearDown() override {
        // The media is detached and released while the controller and engine still run. It is null
        // if a test stopped before creating it.
        if (media) {
            media->Detach();
            media.reset();
        }
        controller->Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }

    // Describes the clip as a video played at normal rate. The out point of 2.0 s equals the
    // clip's length, so a lap ends where the file does.
    static kx::data::Media Document(kx::data::Media::TransportProperties::PlaybackBehavior loop) {
        kx::data::Media document;
        document.mutable_uuid()->set_string("00000000-0000-4000-8000-000000000053");
        document.mutable_url()->set_absolute_string("file:///clip.mkv");
        auto* transport = document.mutable_video()->mutable_transport();
        transport->set_play_rate(1.0);
        transport->set_out_point(2.0);
        transport->set_playback_behavior(loop);
        return document;
    }

    // Takes one reading of the media's transport record and feeds the same reading to the clock.
    // The clock judges loops and jumps from successive readings, so each call to this helper is
    // also a step in the clock's history.
    TransportRecord Record() {
        // Delivers the engine's waiting callbacks first, so the media has heard the latest
        // playback report before it is copied.
        engine->DrainCallbacks();
        // A raw buffer is used so that its contents before the call are known. The alignment suits
        // the doubles inside the record.
        alignas(8) unsigned char bytes[sizeof(TransportRecord)];
        std::memset(bytes, 0xab, sizeof bytes);  // every byte must be written
        auto* status = reinterpret_cast<ZelTransportStatus*>(bytes);
        media->CopyProperties(status);
        clock.UpdateFromTransport(zel::triggering::ReadTransportSample(status));
        return ReadTransportRecord(status);
    }

    // Fills a control message through the given function and applies it to layer 1, the layer the
    // media is created on. It takes a plain function pointer, so a lambda passed here cannot
    // capture. A failed ASSERT leaves this helper only, and the test goes on.
    void Control(void (*fill)(kx::data::ControlTransport&)) {
        kx::data::ControlTransport control;
        fill(control);
        ASSERT_EQ(controller->Media().ApplyControlAction(1, control), ZEL_RESULT_SUCCESS);
    }

    static inline fs::path folder;
    std::unique_ptr<reroz::SoftwareEngine> engine;
    std::shared_ptr<RenderEngineController> controller;
    ZelCoreInstanceCreateInfo info{};
    TransportClipResolver resolver;
    std::shared_ptr<IMedia> media;
    // Keeps its state between calls to Record, which is what lets it tell a loop from a jump.
    zel::triggering::TimedPlaybackMediaTimeKeeper clock;
};

TEST_F(MediaTransportRecordTest, RecordFollowsPlayPauseAndLoops) {
    media = controller->CreateMedia(
        Document(kx::data::Media::TransportProperties::PLAYBACK_BEHAVIOR_LOOP), 1, false);
    ASSERT_TRUE(media);
    ASSERT_TRUE(media->Preroll(&resolver, 0.0));

    // Before the engine reports: the document's figures, silent levels.
    TransportRecord record = Record();
    EXPECT_EQ(record.kind, 1);
    EXPECT_EQ(record.playing, 0);
    EXPECT_DOUBLE_EQ(record.playRate, 1.0);
    // Nothing has played yet, so the whole stretch up to the out point remains: 2.0 - 0.
    EXPECT_DOUBLE_EQ(record.timeRemaining, 2.0);
    EXPECT_EQ(record.levelsA[0], -100.0);
    // Index 16 reads 0.0 and not the silent level. As the buffer started as 0xab bytes, this zero
    // was really written.
    EXPECT_EQ(record.levelsA[16], 0.0);
    EXPECT_EQ(record.loopCounter, 0);

    // The trigger is issued between LockRender and UnlockRender, and the lock and the trigger are
    // both given the engine's time.
    controller->RenderLock().LockRender(engine->GetTime());
    ASSERT_TRUE(controller->TriggerMedia(media, nullptr, {}, nullptr, true, engine->GetTime()));
    controller->RenderLock().UnlockRender();
    engine->Advance(0.6);
    record = Record();
    EXPECT_EQ(record.playing, 1);
    EXPECT_EQ(record.status, 1);
    EXPECT_DOUBLE_EQ(record.frameRate, 25.0);
    EXPECT_NEAR(record.currentTime, 0.6, 0.1);
    // Elapsed and remaining time must add up to the out point, here about 0.6 + 1.4.
    EXPECT_NEAR(record.currentTime + record.timeRemaining, 2.0, 0.05);
    EXPECT_EQ(record.loopCounter, 0);
    EXPECT_EQ(clock.GetState().state, 1);
    // The clock takes its time from the record itself, hence the much tighter tolerance than
    // against the engine's time.
    EXPECT_NEAR(clock.GetState().time, record.currentTime, 1e-9);
    EXPECT_DOUBLE_EQ(clock.GetState().frame_rate, 25.0);
    const double playedTo = record.currentTime;

    // Paused: the record and the media clock stand still.
    Control([](kx::data::ControlTransport& c) { c.mutable_pause(); });
    // A short advance lets the pause take hold before the resting time is read. The time may still
    // move a little, so the check below accepts playedTo up to playedTo + 0.2.
    engine->Advance(0.1);
    const double pausedAt = Record().currentTime;
    engine->Advance(0.5);
    record = Record();
    EXPECT_EQ(record.playing, 0);
    EXPECT_EQ(record.status, 2);
    // Half a second of engine time has passed since the first paused reading, and the time must be
    // exactly the same.
    EXPECT_DOUBLE_EQ(record.currentTime, pausedAt);
    EXPECT_NEAR(pausedAt, playedTo + 0.1, 0.1);
    EXPECT_EQ(clock.GetState().state, 0);
    EXPECT_FALSE(clock.TakeDiscontinuity());

    // Playing on past the out point: one lap, counted, and the clock sees a loop, not a jump.
    Control([](kx::data::ControlTransport& c) { c.mutable_play(); });
    // Resumes in two steps with a reading between them, so the clock sees ordinary playing before
    // the wrap. From about 0.6 the first step reaches 1.0 and the second 2.4, which is 0.4 into
    // the next lap.
    engine->Advance(0.4);
    (void)Record();
    engine->Advance(1.4);
    record = Record();
    EXPECT_EQ(record.playing, 1);
    EXPECT_EQ(record.loopCounter, 1);
    // 1.8 is the sum of the two steps, 0.4 + 1.4, and 2.0 is the length of the lap taken off.
    EXPECT_NEAR(record.currentTime, pausedAt + 1.8 - 2.0, 0.1);
    EXPECT_TRUE(clock.TakeLooped());
    EXPECT_FALSE(clock.TakeDiscontinuity());
    EXPECT_EQ(clock.GetState().state, 1);
}

// The media is neither prerolled nor triggered, and its URL names a video file. The record follows
// the document's image type all the same.
TEST_F(MediaTransportRecordTest, AnImageWritesAnUntimedRecord) {
    kx::data::Media document;
    document.mutable_url()->set_absolute_string("file:///clip.mkv");
    document.mutable_image();
    media = controller->CreateMedia(document, 1, false);
    ASSERT_TRUE(media);
    alignas(8) unsigned char bytes[sizeof(TransportRecord)];
    std::memset(bytes, 0xab, sizeof bytes);
    // Called directly and not through Record(), so the clock is given no sample from an image.
    media->CopyProperties(reinterpret_cast<ZelTransportStatus*>(bytes));
    const TransportRecord record =
        ReadTransportRecord(reinterpret_cast<ZelTransportStatus*>(bytes));
    EXPECT_EQ(record.kind, 0);
    EXPECT_EQ(record.playing, 0);
    EXPECT_EQ(record.currentTime, 0.0);
}

}  // namespace
}  // namespace rendering
