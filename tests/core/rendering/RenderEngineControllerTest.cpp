/*
 * Runs a RenderEngineController from Startup through workspace changes and engine events to
 * Shutdown, and checks what reaches the engine on one side and the host on the other. Lifecycle,
 * logging and status tests hand in a fake that lists its calls as text; the slide and capture
 * tests use a software engine and read back pixels or a recorded file. The engine pointer and host
 * callbacks travel in the fixture's info struct, so a test changes that before calling Startup.
 * Log lines and host errors collect in one process-wide Capture, status records in the fixture's
 * HostRecords. Sink, hooks and workspace store are global, hence the care in SetUp and TearDown.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/logging/Log.h"
#include "base/logging/LogHooks.h"
#include "base/runtime/WorkspaceStore.h"
#include "common/Uuid.h"
#include "core/engine/IURLResolver.h"
#include "core/rendering/RenderEngineController.h"
#include "platform/reroz/SoftwareEngine.h"
#include "recording.pb.h"
#include "screens.pb.h"
#include "support/RecordingRenderEngine.h"
#include "zelCore.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

using zel::testing::RecordingRenderEngine;

// Log lines and host errors of the code under test.
struct Capture {
    // Guards both lists, so the sink and the hook can append on one thread while a test searches
    // on another.
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<std::string> errors;

    // One shared instance, because the sink and the error hook are plain function pointers and
    // have no object to write to.
    static Capture& Get() {
        static Capture capture;
        return capture;
    }
    // Copies the text into a string, so the line stays readable after the logger's buffer is gone.
    // The number and the user pointer are dropped.
    static void Sink(int32_t, const char* text, void*) {
        std::lock_guard lock(Get().mutex);
        Get().log.emplace_back(text);
    }
    static bool ToHost(const char* text) {
        std::lock_guard lock(Get().mutex);
        Get().errors.emplace_back(text);
        return true;
    }
    // Matches a part of a line, so tests need not know what the logger puts around the message.
    // Every line since the last Clear counts, which is why tests clear before checking what one
    // step logged.
    bool Logged(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const auto& line : log) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    bool Reported(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const auto& line : errors) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        log.clear();
        errors.clear();
    }
};

// Filled by OnVideo and OnAudio, which receive its address as user data. The optional function
// during lets a test run code inside a video callback.
struct HostRecords {
    std::mutex mutex;
    std::vector<ZelVideoInputStatus> video;
    std::vector<ZelAudioInputStatus> audio;
    std::function<void()> during;
};

// Runs during before taking the mutex, so that code may wait or look at the records without
// blocking on this lock. The status is copied, which lets a test read it after the callback has
// returned.
void OnVideo(const ZelVideoInputStatus* status, void* user) {
    auto* host = static_cast<HostRecords*>(user);
    if (host->during) {
        host->during();
    }
    std::lock_guard lock(host->mutex);
    host->video.push_back(*status);
}

void OnAudio(const ZelAudioInputStatus* status, void* user) {
    auto* host = static_cast<HostRecords*>(user);
    std::lock_guard lock(host->mutex);
    host->audio.push_back(*status);
}

// Controllers are locals of the test bodies, so they are destroyed before TearDown runs and before
// the fake engine and the host records they point to. Keep that order when adding tests.
class RenderEngineControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        // Emptied before the sink and the hook are attached, so lines left by an earlier test
        // cannot satisfy a check in this one.
        Capture::Get().Clear();
        zel::SetLogSink(&Capture::Sink, nullptr);
        zel::LogHooks hooks;
        hooks.errorToHost = &Capture::ToHost;
        zel::PublishLogHooks(hooks);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        // Converted to the interface pointer before it is stored, since the address of a derived
        // object need not equal that of its base.
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(&fake);
        info.videoInputStatus = &OnVideo;
        info.videoInputStatusUserData = &host;
        info.audioInputStatus = &OnAudio;
        info.audioInputStatusUserData = &host;
    }
    void TearDown() override {
        // Waits while the sink and hook are still attached, so that late store notifications
        // finish inside the test that caused them and not in the next one.
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
        zel::PublishLogHooks(zel::LogHooks{});
        zel::SetLogSink(nullptr, nullptr);
    }

    RecordingRenderEngine fake;
    HostRecords host;
    // Value-initialised, so fields that SetUp does not fill are zero or null.
    ZelCoreInstanceCreateInfo info{};
};

TEST_F(RenderEngineControllerTest, StartAndStopDriveTheHostsEngineInOrder) {
    {
        // Lives in an inner block so that it is destroyed while the fake engine lives on; the
        // checks after the block depend on that.
        RenderEngineController controller;
        ASSERT_EQ(controller.Startup(&info, "ignored"), 0);
        EXPECT_EQ(controller.Engine(), &fake);
        const std::vector<std::string> started = {
            "SetDeviceChangeCallback", "Initialize", "AddDisplayCloseCallback",
            "AddVideoInputStatusCallback", "AddAudioInputStatusCallback"};
        // Compares the whole list, so an additional call fails as well as a wrong order. The
        // device-change callback is set before Initialize, the other callbacks after it.
        EXPECT_EQ(fake.Calls(), started);
        EXPECT_EQ(controller.GetEngineTime(), 1000.0);
        ASSERT_EQ(controller.Shutdown(), 0);
        auto calls = fake.Calls();
        // Drops the five start calls from the copy, leaving what came later. Reading the engine
        // time adds no entry, so the remainder begins with StopListener.
        calls.erase(calls.begin(), calls.begin() + long(started.size()));
        // Outputs stop before the callbacks are removed, and the device-change callback, the first
        // to be set, is the last to be withdrawn before Shutdown.
        const std::vector<std::string> stopped = {"StopListener",
                                                  "StopOutputs full",
                                                  "RemoveAudioInputStatusCallback",
                                                  "RemoveDisplayCloseCallback",
                                                  "RemoveVideoInputStatusCallback",
                                                  "SetDeviceChangeCallback null",
                                                  "Shutdown"};
        EXPECT_EQ(calls, stopped);
    }
    // The engine outlives the controller: its video-input status reaches nobody.
    EXPECT_FALSE(fake.HasVideoInputStatusCallback());
    fake.FireVideoInputStatus({"dev", "text", 1, 2});
    EXPECT_TRUE(host.video.empty());
}

TEST_F(RenderEngineControllerTest, FailedEngineStartUndoesWhatItDid) {
    // A nonzero result makes Initialize fail, and Startup turns that into -9. The callbacks that
    // follow Initialize are then not added, while the device-change callback, set before it, has
    // to be taken back.
    fake.initializeResult = 1;
    RenderEngineController controller;
    EXPECT_EQ(controller.Startup(&info, nullptr), -9);
    EXPECT_FALSE(fake.Called("AddDisplayCloseCallback"));
    EXPECT_FALSE(fake.Called("AddVideoInputStatusCallback"));
    EXPECT_FALSE(fake.Called("AddAudioInputStatusCallback"));
    EXPECT_FALSE(fake.HasDeviceChangeCallback());
    EXPECT_EQ(controller.Engine(), nullptr);
    // The library's log callback is withdrawn too.
    Capture::Get().Clear();
    reroz::EmitLog(1, "after a failed start");
    EXPECT_FALSE(Capture::Get().Logged("after a failed start"));
    // Kind 3 without an engine object fails the same way.
    info.hostRenderEngine = nullptr;
    RenderEngineController other;
    EXPECT_EQ(other.Startup(&info, nullptr), -9);
}

TEST_F(RenderEngineControllerTest, EngineLogLinesByType) {
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    reroz::EmitLog(1, "one");
    reroz::EmitLog(2, "two");
    reroz::EmitLog(3, "three");
    reroz::EmitLog(4, "four");
    EXPECT_TRUE(Capture::Get().Logged("[reROZ] one"));
    EXPECT_FALSE(Capture::Get().Logged("two"));
    EXPECT_TRUE(Capture::Get().Logged("[reROZ] three"));
    EXPECT_TRUE(Capture::Get().Logged("[reROZ] Fault four"));
    // Exceptions take another way than log lines: the text is looked for among the host errors,
    // not in the log.
    reroz::EmitException("boom");
    EXPECT_TRUE(Capture::Get().Reported("boom"));
    controller.Shutdown();
    Capture::Get().Clear();
    reroz::EmitLog(1, "after stop");
    EXPECT_FALSE(Capture::Get().Logged("after stop"));
}

TEST_F(RenderEngineControllerTest, CacheSizeFromTheConfigurationFile) {
    // A leading number counts: spaces before it are skipped and text after it is ignored, so "
    // 64MB" gives 64, and a minus sign is kept. "lots" has no digits and 99999999999 exceeds the
    // 32-bit maximum of 2147483647; both leave the engine alone but are logged. A commented line
    // or another key sets nothing.
    struct Case {
        const char* text;
        const char* call;  // null: the engine keeps its default
    };
    const Case cases[] = {
        {"CACHE_SIZE=512\n", "SetCacheSize 512"},
        {"CACHE_SIZE=  64MB\n", "SetCacheSize 64"},
        {"CACHE_SIZE=-3\n", "SetCacheSize -3"},
        {"CACHE_SIZE=lots\n", nullptr},
        {"CACHE_SIZE=99999999999\n", nullptr},
        {"//CACHE_SIZE=5\n", nullptr},
        {"OTHER=5\n", nullptr},
    };
    // The process id keeps test processes running side by side from overwriting each other's file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("render_engine-" + std::to_string(::getpid()) + ".config");
    for (const Case& c : cases) {
        // A fresh engine for each case, so its call list holds nothing from the case before.
        // Declared ahead of the controller, it is also destroyed after it.
        RecordingRenderEngine engine;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(&engine);
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the controller reads it. Opening also truncates what the previous case wrote.
        std::ofstream(path) << c.text;
        RenderEngineController controller;
        controller.Views().SetConfigPath(path.string());
        ASSERT_EQ(controller.Startup(&info, nullptr), 0);
        // Cleared after Startup, so the CACHE_SIZE check below sees what the explicit read logged.
        Capture::Get().Clear();
        controller.Views().ReadRenderEngineConfig();
        bool called = false;
        for (const auto& call : engine.Calls()) {
            // Searching backwards from position 0 can match at the start alone, which makes this a
            // prefix test.
            if (call.rfind("SetCacheSize", 0) == 0) {
                called = true;
                // Where no call is expected the comparison is with an empty text, so an unwanted
                // call fails here and its text is shown.
                EXPECT_EQ(call, c.call ? c.call : "") << c.text;
            }
        }
        EXPECT_EQ(called, c.call != nullptr) << c.text;
        if (c.call == nullptr && std::string(c.text).rfind("CACHE_SIZE", 0) == 0) {
            EXPECT_TRUE(Capture::Get().Logged("CACHE_SIZE")) << c.text;
        }
        controller.Shutdown();
    }
    std::filesystem::remove(path);
}

TEST_F(RenderEngineControllerTest, StatusRecordsAreCutToTheirFields) {
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    reroz::AudioInputStatus audio;
    // Longer than the 256-byte name field, just as the 70 channels below exceed the 64 slots of
    // the record.
    audio.name = std::string(300, 'n');
    for (int i = 0; i < 70; ++i) {
        // Each channel carries its own index as a level, so a value shows which slot it landed in.
        // The flag is 7 on odd channels to show that a nonzero value arrives as 1.
        audio.channels.push_back({double(i), -double(i), uint8_t(i % 2 ? 7 : 0)});
    }
    fake.FireAudioInputStatus(audio);
    ASSERT_EQ(host.audio.size(), 1u);
    const ZelAudioInputStatus& a = host.audio[0];
    // Channels 64 to 69 are dropped, which makes index 63 the last one filled.
    EXPECT_EQ(a.channelCount, 64);
    // Cut so that the terminating zero fits: the host reads it as a C text.
    EXPECT_EQ(std::string(a.name, sizeof a.name), std::string(255, 'n') + '\0');
    EXPECT_EQ(a.firstLevel[63], 63.0);
    EXPECT_EQ(a.secondLevel[5], -5.0);
    EXPECT_EQ(a.flags[1], 1);
    EXPECT_EQ(a.flags[2], 0);

    fake.FireVideoInputStatus({"device-1", "1080p", 3, 9});
    ASSERT_EQ(host.video.size(), 1u);
    EXPECT_STREQ(host.video[0].text, "device-1");
    EXPECT_EQ(host.video[0].first, 9);   // the engine's second integer
    EXPECT_EQ(host.video[0].second, 3);  // the format index
    EXPECT_STREQ(host.video[0].secondText, "1080p");

    // Lengths around the field size: 256 characters would fill the field with no room for the
    // zero, 257 would overrun it. Both end as 255 characters and a zero.
    fake.FireVideoInputStatus({std::string(256, 'd'), std::string(257, 't'), 0, 0});
    ASSERT_EQ(host.video.size(), 2u);
    EXPECT_EQ(std::string(host.video[1].text, 256), std::string(255, 'd') + '\0');
    EXPECT_EQ(std::string(host.video[1].secondText, 256), std::string(255, 't') + '\0');
    controller.Shutdown();
}

// A host callback that needs the controller's locks from another thread: it would wait forever
// if the callback ran under one of them.
TEST_F(RenderEngineControllerTest, HostCallbacksRunWithoutControllerLocks) {
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    bool free = false;
    host.during = [&] {
        // Shared with the thread, so the promise still exists for set_value if the wait below has
        // already given up.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> future = done->get_future();
        // Detached instead of joined: joining a thread stuck on a lock would hang the test,
        // whereas the timed wait lets it fail.
        std::thread([&controller, done] {
            controller.GetScreenCount();
            controller.RenderLock().LockRender(0.0);
            controller.RenderLock().UnlockRender();
            controller.Devices().AddDeviceChangedCallback(0, nullptr, nullptr);
            controller.Devices().RemoveDeviceChangedCallback(0, nullptr, nullptr);
            done->set_value();
        }).detach();
        // True when the thread got through all its calls within two seconds. The fake runs the
        // callback inside the Fire call, so the result is ready to check right after it.
        free = future.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    };
    fake.FireVideoInputStatus({"device-1", "", 0, 0});
    EXPECT_TRUE(free);
    // Emptied because the function refers to locals of this test, while host belongs to the
    // fixture.
    host.during = nullptr;
    controller.Shutdown();
}

TEST_F(RenderEngineControllerTest, RenderLockStampsOneTime) {
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    controller.RenderLock().LockRender(0.0);  // no time of its own: the engine's plus 32 ms
    EXPECT_DOUBLE_EQ(controller.RenderLock().LockedRenderTime(), 1000.032);
    controller.RenderLock().LockRender(5.0);  // nested: keeps the first time
    EXPECT_DOUBLE_EQ(controller.RenderLock().LockedRenderTime(), 1000.032);
    controller.RenderLock().UnlockRender();
    controller.RenderLock().UnlockRender();
    // Two unlocks have matched the two locks, so this one is outermost again and its own time of
    // 5.0 is taken.
    controller.RenderLock().LockRender(5.0);
    EXPECT_DOUBLE_EQ(controller.RenderLock().LockedRenderTime(), 5.0);
    controller.RenderLock().UnlockRender();
    controller.Shutdown();
}

// Pads the number to the last twelve digits, so 17 ends in 000000000017. The result has 36
// characters and fits the buffer with its zero. Equal numbers give equal ids, which is how tests
// find a screen again.
std::string Uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// Builds a screen with a single output. The render id also serves as the display name and is the
// key under which the software engine's output is later examined. Without background no colour is
// set at all.
kx::data::QuorvaneScreen AudienceScreen(int n, const std::string& renderId, bool background) {
    kx::data::QuorvaneScreen q;
    q.set_name("Screen " + std::to_string(n));
    q.mutable_uuid()->set_string(Uuid(n));
    q.set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    if (background) {
        q.set_background_color_enabled(true);
        // Red and blue stay at their default of zero, so the picture is plain half green.
        q.mutable_background_color()->set_green(0.5f);
        q.mutable_background_color()->set_alpha(1.0f);
    }
    auto* s = q.mutable_arrangement_single()->add_screens();
    s->mutable_bounds()->mutable_size()->set_width(1920);
    s->mutable_bounds()->mutable_size()->set_height(1080);
    // One by one with the origin left at zero: the output shows the whole screen.
    s->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* d = s->mutable_output_display();
    d->set_name(renderId);
    d->set_render_id(renderId);
    d->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
    // A tenth of the screen's 1920 by 1080, which keeps frames small and puts the centre at pixel
    // 96, 54.
    d->mutable_mode()->set_width(192);
    d->mutable_mode()->set_height(108);
    d->mutable_mode()->set_refresh_rate(60);
    return q;
}

TEST_F(RenderEngineControllerTest, LayerKindsMapToEngineLayers) {
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    // Kind 11 maps to the engine's inspector layer and 2 stays 2. Kind 12 has no mapping: it falls
    // back to 0 and the host is told.
    EXPECT_EQ(controller.Screens().MapLayerIndex(11), reroz::kLayerIndexInspector);
    EXPECT_EQ(controller.Screens().MapLayerIndex(2), 2);
    EXPECT_EQ(controller.Screens().MapLayerIndex(12), 0);
    EXPECT_TRUE(Capture::Get().Reported("Unknown ZelLayerIndex to reROZ index mapping"));

    // Seventeen screens: the last gets no layers, and the host hears why.
    kx::data::QuorvaneWorkspace workspace;
    for (int i = 1; i <= 17; ++i) {
        *workspace.add_zel_screens() = AudienceScreen(i, "OUT-" + std::to_string(i), false);
    }
    Capture::Get().Clear();
    // Still succeeds although one screen gets no layers; that shortage is reported but does not
    // reject the workspace.
    ASSERT_TRUE(controller.ApplyWorkspace(workspace));
    EXPECT_TRUE(Capture::Get().Reported("Screen \"Screen 17\" gets no render layers"));
    ZelUUID seventeenth{};
    zel::ParseUUIDString(Uuid(17), &seventeenth);
    // A screen without layers answers -1. The first screen has a layer of its own for kind 2,
    // index 3, unlike the 2 that MapLayerIndex gives without a screen.
    EXPECT_EQ(controller.Screens().FindLayerIndex(2, seventeenth), -1);
    ZelUUID first{};
    zel::ParseUUIDString(Uuid(1), &first);
    EXPECT_EQ(controller.Screens().FindLayerIndex(2, first), 3);
    EXPECT_EQ(controller.GetScreenCount(), 17);
    ZelScreenInfo screen;
    // Positions count from zero, so 16 is the seventeenth screen; it is listed even though it has
    // no layers.
    EXPECT_TRUE(controller.GetScreenAt(16, &screen));
    EXPECT_FALSE(controller.GetScreenAt(17, &screen));
    // No id is filled in, so the screen has to be found by its name.
    EXPECT_TRUE(controller.FindScreen(ZelUUID{}, "Screen 4", &screen));
    EXPECT_EQ(screen.name, "Screen 4");
    controller.Shutdown();
}

// The whole road with the software engine handed in by the host: a workspace gives an audience
// output, a slide on the global slide layer shows on it, a clear brings back the background.
TEST_F(RenderEngineControllerTest, SlideOnAnAudienceOutputOfTheSoftwareEngine) {
    // Created before the controller and owned by the test, so it outlasts it. The test moves its
    // frames and time forward itself, which makes the pixel checks repeatable.
    auto engine = reroz::SoftwareEngine::CreateManual();
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    kx::data::QuorvaneWorkspace workspace;
    *workspace.add_zel_screens() = AudienceScreen(1, "VIRTUAL-1", true);
    ASSERT_TRUE(controller.ApplyWorkspace(workspace));
    engine->RenderFrames(1);
    ASSERT_TRUE(engine->DescribeOutput("VIRTUAL-1").exists);
    EXPECT_EQ(engine->DescribeOutput("VIRTUAL-1").name, "Screen 1");
    // Half green becomes 128, as 0.5 times 255 is 127.5 and rounds up.
    EXPECT_EQ(engine->SamplePixel("VIRTUAL-1", 96, 54), (std::array<uint8_t, 4>{0, 128, 0, 255}));

    const int32_t layer = controller.Screens().MapLayerIndex(2);
    const reroz::Handle slide = engine->CreateSlideObject(1920, 1080, 0);
    // Holds the lock across selecting and triggering and reads the stamped time inside it. That
    // time lies 32 ms ahead of the engine's clock.
    controller.RenderLock().LockRender(0.0);
    engine->Select(layer, 0);
    ASSERT_EQ(engine->TriggerSlide(slide, layer, 0, {1, 0, 0, 1}, nullptr,
                                   controller.RenderLock().LockedRenderTime()),
              0);
    controller.RenderLock().UnlockRender();
    // 50 ms carries the clock past the 32 ms lead, so the slide is due and its red fills the
    // output.
    engine->Advance(0.05);
    EXPECT_EQ(engine->SamplePixel("VIRTUAL-1", 96, 54), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    // Another frame must give the same hash: once shown, the slide no longer changes.
    const uint64_t hash = engine->FrameHash("VIRTUAL-1");
    engine->RenderFrames(1);
    EXPECT_EQ(engine->FrameHash("VIRTUAL-1"), hash);

    controller.ClearLayer(2);
    engine->RenderFrames(1);
    EXPECT_EQ(engine->SamplePixel("VIRTUAL-1", 96, 54), (std::array<uint8_t, 4>{0, 128, 0, 255}));
    controller.Shutdown();
    // Shutdown stops the engine, yet the object still belongs to the test and can be asked.
    EXPECT_FALSE(engine->IsRunning());
}

// A folder resolver for capture requests: the URL's absolute string when it exists.
class ExistingFolder final : public IURLResolver {
public:
    // Accepts directories and nothing else, so a path to a plain file fails too. On failure the
    // output text is left as it was.
    bool Resolve(const kx::data::URL& url, std::string* out) override {
        if (!std::filesystem::is_directory(url.absolute_string())) {
            return false;
        }
        *out = url.absolute_string();
        return true;
    }
};

TEST_F(RenderEngineControllerTest, CaptureOfAScreenRecordsItsOutputToAFile) {
    // Asks a temporary engine before the folder is created, so a skipped run leaves nothing
    // behind.
    if (reroz::SoftwareEngine::CreateManual()->GetAvailableCodecs().empty()) {
        GTEST_SKIP() << "FFmpeg offers none of the recording encoders";
    }
    const auto folder =
        std::filesystem::temp_directory_path() / ("zel-capture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto engine = reroz::SoftwareEngine::CreateManual();
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    kx::data::QuorvaneWorkspace workspace;
    *workspace.add_zel_screens() = AudienceScreen(1, "VIRTUAL-1", true);
    ASSERT_TRUE(controller.ApplyWorkspace(workspace));
    // The same folder serves as the root here and as the disk destination in the request below.
    controller.Recordings().SetRoots({folder.string()});

    kx::data::RecordRequest request;
    auto* stream = request.mutable_stream();
    // Stop later names the recording by this same id.
    stream->mutable_id()->set_string("7e57ca97-0000-4000-8000-000000000001");
    stream->mutable_output_screen()->mutable_screen_id()->set_string(Uuid(1));
    stream->mutable_encoder()->set_codec(kx::data::Recording_Stream::CODEC_AUTOMATIC);
    stream->mutable_encoder()->set_framerate(kx::data::Recording_Stream::FRAME_RATE_30);
    stream->mutable_encoder()->set_video_bitrate(1000000);
    auto* disk = stream->add_destinations()->mutable_disk();
    disk->mutable_location()->set_absolute_string(folder.string());
    disk->set_container(kx::data::Recording_Stream::CONTAINER_MOV);
    ExistingFolder resolver;
    std::vector<int32_t> phases;
    // The request is handed over in serialised form, as pointer and length, so this string has to
    // live through the call.
    const std::string bytes = request.SerializeAsString();
    int32_t status = -1;
    ASSERT_EQ(
        controller.Recordings().StartScreenCapture(
            reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
            &status, resolver,
            [&](const IRenderFactory::StartStopCallbackData& d) { phases.push_back(d.phase); }),
        0);
    EXPECT_TRUE(controller.IsRecording());
    // Gives the recording pictures to store between start and stop.
    engine->RenderFrames(60);
    ZelUUID id{};
    zel::ParseUUIDString("7e57ca97-0000-4000-8000-000000000001", &id);
    ASSERT_EQ(controller.Recordings().Stop(id, [](const IRenderFactory::StartStopCallbackData&) {}),
              0);
    // The entry leaves when the engine reports the end (after the file's trailer).
    for (int i = 0; i < 3000 && controller.IsRecording(); ++i) {
        // At most 3000 waits of a millisecond or more, so a recording that does not end fails the
        // check below instead of hanging the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(controller.IsRecording());
    // The start callback ran once, with phase 1. Stop was given a callback of its own, so the end
    // adds nothing here.
    EXPECT_EQ(phases, (std::vector<int32_t>{1}));
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    // One destination gives one file. Its name starts with the screen's name and a space, and the
    // MOV container decides the extension.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("Screen 1 "));
    EXPECT_EQ(files[0].extension(), ".mov");
    EXPECT_GT(std::filesystem::file_size(files[0]), 0u);
    controller.Shutdown();
    // Removed after Shutdown, when the controller has finished with the engine and its recording.
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace rendering
