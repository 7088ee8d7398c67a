// Media previewed alone on the software engine (manual clock): media put on the preview layer
// and taken off again, refusals with their results, and the transport records the host hears
// for layer 11.

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostErrorCapture.h"
#include "action.pb.h"
#include "core/engine/CreateInfoRegistration.h"
#include "core/engine/IURLResolver.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "graphicsData.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/RecordingRenderEngine.h"

namespace rendering {
namespace {

// Gathers what OnTransport is told so that a test can compare it later. The mutex lets the
// callback append and the test read from different threads.
struct TransportReports {
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> records;  // layer, first field
};
// The static inside the function gives one collection for the whole process, built on first use.
// It outlives a single test, which is why SetUp empties it.
TransportReports& Reports() {
    static TransportReports reports;
    return reports;
}

// A plain function whose user pointer is ignored, so it reaches its store through Reports(). It
// keeps the layer with the first four bytes of the status, for example {11, 0} for an idle preview
// layer.
void OnTransport(const ZelResourceInfo* resource, const ZelTransportStatus* status, void*) {
    int32_t first = 0;
    // Copying the bytes reads the leading 32-bit value without naming a field of the status type.
    std::memcpy(&first, status, sizeof first);
    std::lock_guard lock(Reports().mutex);
    Reports().records.emplace_back(resource->layer, first);
}

// Answers every URL with the same preset path, so a test chooses the outcome by setting path and
// not by the URL in the action.
class MediaPreviewPathResolver final : public IURLResolver {
public:
    // Starts empty, which makes Resolve fail. A test that wants a preview to work has to set it
    // first.
    std::string path;
    bool Resolve(const kx::data::URL&, std::string* out) override {
        if (path.empty()) {
            return false;
        }
        *out = path;
        return true;
    }
};

// Builds a media action whose content type is picked by number: 5 image, 6 video, 7 live video, 8
// web content. Another number, such as 0, leaves the type unset but still sets the URL, which
// gives the unknown-media case.
kx::data::Action MediaAction(int kind) {
    kx::data::Action action;
    auto* media = action.mutable_media()->mutable_element();
    media->mutable_url()->set_absolute_string("file:///previewed");
    switch (kind) {
        case 5:
            media->mutable_image();
            break;
        case 6:
            media->mutable_video();
            break;
        case 7:
            // Index 4 is set without configuring that many inputs, so the live-video test can see
            // what becomes of an index with no entry.
            media->mutable_live_video()->mutable_live_video()->set_live_video_index(4);
            break;
        case 8:
            media->mutable_web_content();
            break;
        default:
            break;
    }
    return action;
}

// Captures what a live-video preroll asks for.
class LiveEngine final : public zel::testing::RecordingRenderEngine {
public:
    reroz::_prerollLiveVideoProps last;
    // Keeps a copy of the request and returns handle 0, so the preview fails but the test can
    // still inspect what was asked.
    reroz::Handle PrerollLiveVideo(const reroz::_prerollLiveVideoProps& props) override {
        last = props;
        return 0;
    }
};

// Runs a controller over a software engine whose frames advance when the test calls RenderFrames.
// SetUp also leaves a real PNG on disk for the image previews.
class MediaPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        {
            // The inner scope drops the lock before the controller starts. OnTransport takes the
            // same non-recursive mutex, so holding it any longer could block a callback.
            std::lock_guard lock(Reports().mutex);
            Reports().records.clear();
        }
        // The transport callback is registered through this separate structure and not through
        // info, which goes to Startup. TearDown has to release the registration again.
        ZelCoreInstanceCreateInfo registered{};
        registered.transportStatusChanged = &OnTransport;
        ASSERT_TRUE(zel::CreateInfoRegistration::Register(registered));
        engine = reroz::SoftwareEngine::CreateManual();
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        controller = std::make_shared<RenderEngineController>();
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
        // A picture to preview: the engine's own first frame.
        reroz::OutputRecord output;
        // The snapshot below names this output, so it must be configured and have rendered a frame
        // before SnapshotPng is called.
        output.renderId = "VIRTUAL-1";
        output.mode.width = 32;
        output.mode.height = 18;
        engine->ConfigureOutputs({output});
        engine->RenderFrames(1);
        // The process id in the name keeps test processes running side by side from overwriting
        // each other's picture.
        picture = std::filesystem::temp_directory_path() /
                  ("zel-inspector-" + std::to_string(::getpid()) + ".png");
        ASSERT_TRUE(engine->SnapshotPng("VIRTUAL-1", picture.string()));
    }
    void TearDown() override {
        // The controller is shut down while the engine and the registered callback still exist.
        // The registration is released only after that.
        controller->Shutdown();
        zel::CreateInfoRegistration::Release();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
        // With an error code passed in, remove does not throw if the picture was never written
        // because SetUp stopped early.
        std::error_code ignored;
        std::filesystem::remove(picture, ignored);
    }
    // Returns a copy made under the lock, so the assertions compare a stable list while callbacks
    // may go on adding.
    std::vector<std::pair<int32_t, int32_t>> Records() {
        std::lock_guard lock(Reports().mutex);
        return Reports().records;
    }

    // Declared before the controller and so destroyed after it, since info hands the controller a
    // bare pointer to this engine.
    std::unique_ptr<reroz::SoftwareEngine> engine;
    std::shared_ptr<RenderEngineController> controller;
    ZelCoreInstanceCreateInfo info{};
    std::filesystem::path picture;
    MediaPreviewPathResolver resolver;
};

TEST_F(MediaPreviewTest, RefusalsLeaveThePreviewLayerAlone) {
    test::HostErrorCapture errors;
    // A slide action carries no media at all, which is an invalid argument and not a media
    // failure.
    kx::data::Action slide;
    slide.mutable_slide();
    EXPECT_EQ(controller->Media().InspectAction(slide, resolver), ZEL_RESULT_INVALID_ARGUMENT);
    // resolver.path is still empty here, so Resolve returns false for the video.
    EXPECT_EQ(controller->Media().InspectAction(MediaAction(6), resolver),
              ZEL_RESULT_MEDIA_UNAVAILABLE)
        << "the video's file is missing";
    // This time Resolve succeeds, so the refusal comes from the length of the path and not from a
    // failed lookup.
    resolver.path = std::string(2000, 'a');
    EXPECT_EQ(controller->Media().InspectAction(MediaAction(5), resolver),
              ZEL_RESULT_MEDIA_UNAVAILABLE)
        << "a path too long for the engine is never cut";
    EXPECT_EQ(controller->Media().InspectAction(MediaAction(8), resolver),
              ZEL_RESULT_GENERIC_FAILURE);
    EXPECT_EQ(controller->Media().InspectAction(MediaAction(0), resolver),
              ZEL_RESULT_GENERIC_FAILURE);
    // The list is compared whole and in order, so it also proves that the three earlier refusals
    // reported no text to the host.
    EXPECT_EQ(errors.Texts(), (std::vector<std::string>{"web content inspector not implemented!",
                                                        "cannot inspect unknown media type!"}));
    // After all five refusals there is no handle, no layer content and no transport record.
    EXPECT_EQ(controller->Media().InspectorMedia(), 0u);
    EXPECT_TRUE(engine->DescribeLayer(reroz::kLayerIndexInspector).empty());
    EXPECT_TRUE(Records().empty());
}

TEST_F(MediaPreviewTest, ImageIsShownUntilCleared) {
    resolver.path = picture.string();
    ASSERT_EQ(controller->Media().InspectAction(MediaAction(5), resolver), 0);
    const reroz::Handle first = controller->Media().InspectorMedia();
    EXPECT_NE(first, 0u);
    // The layer is described after a rendered frame, so the check sees what the engine shows and
    // not just what was requested.
    engine->RenderFrames(1);
    EXPECT_EQ(engine->DescribeLayer(reroz::kLayerIndexInspector).size(), 1u);
    EXPECT_EQ(Records(), (std::vector<std::pair<int32_t, int32_t>>{{11, 0}}))
        << "an image has no transport: the host hears an idle layer 11";

    // A second preview replaces the first on the layer.
    ASSERT_EQ(controller->Media().InspectAction(MediaAction(5), resolver), 0);
    // A different handle shows that the same picture was loaded anew and the old media was not
    // reused.
    EXPECT_NE(controller->Media().InspectorMedia(), first);
    engine->RenderFrames(1);
    // Still one entry: two would mean that the replaced picture had stayed on the layer.
    EXPECT_EQ(engine->DescribeLayer(reroz::kLayerIndexInspector).size(), 1u);

    EXPECT_EQ(controller->Media().ClearInspector(), 0);
    EXPECT_EQ(controller->Media().InspectorMedia(), 0u);
    engine->RenderFrames(2);
    EXPECT_TRUE(engine->DescribeLayer(reroz::kLayerIndexInspector).empty());
    EXPECT_EQ(controller->Media().ClearInspector(), 0)
        << "clearing a clear inspector still answers 0";
    // The first preview gave one record, so the second preview and the two clears add three
    // between them.
    EXPECT_EQ(Records().size(), 4u);
}

TEST_F(MediaPreviewTest, ClearFromAnotherThreadWhilePreviewing) {
    // The stop and the host's clear may run beside a preview: the handle is never used by two
    // threads at once, and every media ends released.
    resolver.path = picture.string();
    std::atomic<bool> stop{false};
    // Clears in a tight loop without waiting, so a clear can fall at any point of the previews
    // below.
    std::thread clearing([&] {
        while (!stop.load()) {
            controller->Media().ClearInspector();
        }
    });
    for (int i = 0; i < 20; ++i) {
        // Each preview must answer 0 even if the other thread clears it at once. The handle is not
        // checked inside the loop because it may already be gone.
        EXPECT_EQ(controller->Media().InspectAction(MediaAction(5), resolver), 0);
        engine->RenderFrames(1);
    }
    // The flag must be set before join, or the clearing thread would loop for ever and join would
    // not return.
    stop = true;
    clearing.join();
    // The last preview may have come after the thread's last clear, so one more clear is needed
    // before the layer is sure to be empty.
    EXPECT_EQ(controller->Media().ClearInspector(), 0);
    engine->RenderFrames(2);
    EXPECT_TRUE(engine->DescribeLayer(reroz::kLayerIndexInspector).empty());
    EXPECT_EQ(controller->Media().InspectorMedia(), 0u);
}

// A timecode device that reads 12.5 s on channel 2 only.
class TimecodeEngine final : public zel::testing::RecordingRenderEngine {
public:
    // Success depends on device and channel alone. The two double arguments are ignored, so this
    // test does not check the values passed there.
    bool StartTimecode(const std::string& device, int32_t channel, double, double) override {
        return device == "ltc" && channel == 2;
    }
    bool ReadTimecode(double* seconds, int32_t* flags) override {
        *seconds = 12.5;
        *flags = 0;
        return true;
    }
};

TEST(InspectorTimecodeTest, TimecodeIsPassedToTheEngine) {
    zel_data::GetWorkspaceStore().ResetForTesting();
    RenderEngineController unstarted;
    // The same call with rate 30 fails differently just below, which shows that the rate is
    // checked before the missing engine.
    EXPECT_EQ(unstarted.Media().StartTimecodeInput("ltc", 2, -1.0f, 0.0),
              ZEL_RESULT_INVALID_ARGUMENT)
        << "a negative rate is refused even without an engine";
    EXPECT_EQ(unstarted.Media().StartTimecodeInput("ltc", 2, 30.0f, 0.0),
              ZEL_RESULT_GENERIC_FAILURE);
    EXPECT_EQ(unstarted.Media().StopTimecodeInput(), ZEL_RESULT_GENERIC_FAILURE);

    TimecodeEngine engine;
    ZelCoreInstanceCreateInfo info{};
    info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(&engine);
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    // Channel 1 makes StartTimecode return false, and the controller turns that into a generic
    // failure.
    EXPECT_EQ(controller.Media().StartTimecodeInput("ltc", 1, 30.0f, 0.0),
              ZEL_RESULT_GENERIC_FAILURE);
    EXPECT_EQ(controller.Media().StartTimecodeInput("ltc", 2, 30.0f, 0.0), 0);
    double seconds = 0.0;
    int32_t flags = -1;
    // Both output pointers are required: a null flags pointer is refused even though the device is
    // running.
    EXPECT_EQ(controller.Media().ReadTimecode(&seconds, nullptr), ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(controller.Media().ReadTimecode(&seconds, &flags), 0);
    EXPECT_EQ(seconds, 12.5);
    // TimecodeEngine overrides nothing for monitoring, so this answer rests on the recording
    // engine's default behaviour.
    EXPECT_EQ(controller.Media().SetTimecodeMonitoring(true), ZEL_RESULT_GENERIC_FAILURE);
    EXPECT_EQ(controller.Media().StopTimecodeInput(), 0);
    controller.Shutdown();
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();
}

TEST(InspectorLiveVideoTest, IndexBeyondTheInputListHasNoDeviceData) {
    zel_data::GetWorkspaceStore().ResetForTesting();
    LiveEngine engine;
    ZelCoreInstanceCreateInfo info{};
    info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(&engine);
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    MediaPreviewPathResolver resolver;
    // The action asks for input index 4 and also names a device of its own, so the test can tell
    // which of the two reaches the engine.
    kx::data::Action action = MediaAction(7);
    action.mutable_media()
        ->mutable_element()
        ->mutable_live_video()
        ->mutable_live_video()
        ->mutable_video_device()
        ->set_unique_id("cam");
    // PrerollLiveVideo returns handle 0, which the controller reports as a failure. The request is
    // stored before that, so it can be checked below.
    EXPECT_EQ(controller.Media().InspectAction(action, resolver), ZEL_RESULT_GENERIC_FAILURE)
        << "no live input came";
    EXPECT_EQ(engine.last.deviceId, "cam");
    // Index 4 has no entry in the input list, so the engine receives -1 in its place, while the
    // device id "cam" comes straight from the action.
    EXPECT_EQ(engine.last.inputIndex, -1);
    controller.Shutdown();
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();
}

}  // namespace
}  // namespace rendering
