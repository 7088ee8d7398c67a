// Video inputs through the controller on a software engine with a synthetic bars input: the
// format of a listed input, the input list as live-video elements see it, the video-input preview
// and snapshots of both previews (read back as the bars' colours), and media information asked
// again without effects.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostErrorCapture.h"
#include "action.pb.h"
#include "core/engine/IURLResolver.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "input.pb.h"
#include "mediaMetadata.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"

namespace rendering {
namespace {

constexpr const char* kBars = "synthetic:bars";
using Bgra = std::array<uint8_t, 4>;
// The bars, white to blue, as straight BGRA.
constexpr Bgra kWhiteBar{255, 255, 255, 255};
constexpr Bgra kRedBar{0, 0, 255, 255};
constexpr Bgra kBlueBar{255, 0, 0, 255};

kx::data::VideoInput ListedInput(int n, const std::string& device, uint32_t format = 0) {
    kx::data::VideoInput v;
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", 700 + n);
    v.mutable_uuid()->set_string(uuid);
    v.mutable_video_input_device()->set_unique_id(device);
    v.mutable_video_input_device()->set_name("Camera " + std::to_string(n));
    v.mutable_video_input_device()->set_format_index(format);
    v.set_audio_type(kx::data::VideoInput::AUDIO_DEVICE_TYPE_NONE);
    return v;
}

// What one snapshot callback received.
struct Snapshot {
    int calls = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
    Bgra At(uint32_t x, uint32_t y) const {
        const size_t i = (size_t(y) * width + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
    static void Take(const void* pixels, uint32_t width, uint32_t height, void* user) {
        auto* self = static_cast<Snapshot*>(user);
        ++self->calls;
        self->width = width;
        self->height = height;
        const auto* p = static_cast<const uint8_t*>(pixels);
        self->pixels.assign(p, p + size_t(width) * height * 4);
    }
};

class NoFiles final : public IURLResolver {
public:
    bool Resolve(const kx::data::URL&, std::string*) override { return false; }
};

class VideoInputPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        reroz::ssRenderCreateOptions options;
        options.options = "clock=manual;inputs=synthetic:bars,synthetic:tone";
        engine = std::make_unique<reroz::SoftwareEngine>(options);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        controller = std::make_unique<RenderEngineController>();
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
    }
    void TearDown() override {
        controller->Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    void Publish(std::vector<kx::data::VideoInput> inputs) {
        zel_data::GetWorkspaceStore().VideoInputs().Set(std::move(inputs));
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    ZelResult Take(int32_t source, int32_t width, int32_t height, const float* crop,
                   int32_t rotation, Snapshot* out) {
        return controller->Media().GetPreviewSnapshot(source, width, height, crop, rotation, out,
                                                      &Snapshot::Take);
    }

    test::HostErrorCapture errors;
    ZelCoreInstanceCreateInfo info{};
    std::unique_ptr<reroz::SoftwareEngine> engine;
    std::unique_ptr<RenderEngineController> controller;
};

TEST_F(VideoInputPreviewTest, FormatsFollowTheListAsItMoves) {
    Publish({ListedInput(1, kBars), ListedInput(2, "capture:none")});
    const VideoInputFormat bars = controller->GetVideoInputFormat(0);
    EXPECT_EQ(bars.width, 1920);
    EXPECT_EQ(bars.height, 1080);
    EXPECT_FLOAT_EQ(bars.frameRate, 60.0f);
    EXPECT_EQ(bars.audioChannels, 0);
    // A device the engine does not have, an index past the list, a negative one: all zero.
    for (const int32_t index : {1, 2, -1}) {
        const VideoInputFormat none = controller->GetVideoInputFormat(index);
        EXPECT_EQ(none.width, 0) << index;
        EXPECT_EQ(none.height, 0) << index;
    }

    // Live-video elements find the entries, at the size the format gives.
    VideoInputEntry entry;
    ASSERT_TRUE(controller->Slides().GetElementServices().FindVideoInput(0, &entry));
    EXPECT_EQ(entry.name, "Camera 1");
    EXPECT_EQ(entry.width, 1920);
    EXPECT_EQ(entry.height, 1080);
    ASSERT_TRUE(controller->Slides().GetElementServices().FindVideoInput(1, &entry));
    EXPECT_EQ(entry.name, "Camera 2");
    EXPECT_EQ(entry.width, 0);  // its device is not there: no size to place it by
    EXPECT_FALSE(controller->Slides().GetElementServices().FindVideoInput(2, &entry));

    // Swapped: the engine's list moves with the bridge's.
    Publish({ListedInput(2, "capture:none"), ListedInput(1, kBars)});
    EXPECT_EQ(controller->GetVideoInputFormat(0).width, 0);
    EXPECT_EQ(controller->GetVideoInputFormat(1).width, 1920);
    const auto listed = engine->VideoInputs();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].deviceId, kBars);
    Publish({});
    EXPECT_TRUE(engine->VideoInputs().empty());
    EXPECT_FALSE(controller->Slides().GetElementServices().FindVideoInput(0, &entry));
}

TEST_F(VideoInputPreviewTest, TheInputPreviewIsSnapshotted) {
    Snapshot none;
    EXPECT_EQ(Take(3, 300, 300, nullptr, 0, &none), ZEL_RESULT_BAD_REQUEST);  // no preview yet
    EXPECT_EQ(Take(2, 300, 300, nullptr, 0, &none), ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(controller->Inputs().PreviewVideoInput(0),
              ZEL_RESULT_GENERIC_FAILURE);  // nothing listed
    EXPECT_EQ(controller->Inputs().VideoInputPreviewMedia(), 0u);

    Publish({ListedInput(1, kBars)});
    ASSERT_EQ(controller->Inputs().PreviewVideoInput(0), 0);
    const reroz::Handle first = controller->Inputs().VideoInputPreviewMedia();
    ASSERT_NE(first, 0u);
    engine->RenderFrames(1);
    ASSERT_EQ(engine->DescribeLayer(reroz::kLayerIndexInputPreview).size(), 1u);

    // 1920 × 1080 into 300 × 300: 300 × 169, the bars left to right.
    Snapshot whole;
    ASSERT_EQ(Take(3, 300, 300, nullptr, 0, &whole), 0);
    ASSERT_EQ(whole.calls, 1);
    EXPECT_EQ(whole.width, 300u);
    EXPECT_EQ(whole.height, 169u);
    EXPECT_EQ(whole.At(5, 80), kWhiteBar);
    EXPECT_EQ(whole.At(236, 80), kRedBar);
    EXPECT_EQ(whole.At(295, 80), kBlueBar);

    // Cropped to the last bar (left, right, top, bottom): 274 × 1080 fits as 76 × 300, all blue.
    const float crop[4] = {1646, 0, 0, 0};
    Snapshot blue;
    ASSERT_EQ(Take(3, 300, 300, crop, 0, &blue), 0);
    EXPECT_EQ(blue.width, 76u);
    EXPECT_EQ(blue.height, 300u);
    EXPECT_EQ(blue.At(2, 2), kBlueBar);
    EXPECT_EQ(blue.At(73, 297), kBlueBar);

    // A second preview replaces the first on its layer; an index the engine's list lacks makes
    // none and leaves the shown one.
    ASSERT_EQ(controller->Inputs().PreviewVideoInput(0), 0);
    EXPECT_NE(controller->Inputs().VideoInputPreviewMedia(), first);
    engine->RenderFrames(1);
    EXPECT_EQ(engine->DescribeLayer(reroz::kLayerIndexInputPreview).size(), 1u);
    const reroz::Handle second = controller->Inputs().VideoInputPreviewMedia();
    EXPECT_EQ(controller->Inputs().PreviewVideoInput(5), ZEL_RESULT_GENERIC_FAILURE);
    EXPECT_EQ(controller->Inputs().VideoInputPreviewMedia(), second);

    // The host's clear of the preview layer (kind 15) takes it off and forgets it.
    EXPECT_EQ(controller->Inputs().TriggerClearLayerAction(0, 15, 0), 0);
    EXPECT_EQ(controller->Inputs().VideoInputPreviewMedia(), 0u);
    engine->RenderFrames(1);
    EXPECT_TRUE(engine->DescribeLayer(reroz::kLayerIndexInputPreview).empty());
    EXPECT_EQ(Take(3, 300, 300, nullptr, 0, &none), ZEL_RESULT_BAD_REQUEST);
    EXPECT_EQ(none.calls, 0);
    EXPECT_TRUE(errors.Texts().empty());
}

// Previews and clears from several host threads at once: afterwards the stored preview is the
// one the layer shows (or none is, and the layer is empty).
TEST_F(VideoInputPreviewTest, ConcurrentPreviewsAndClearsAgree) {
    Publish({ListedInput(1, kBars)});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 6; ++i) {
                if ((i + t) % 3 == 2) {
                    EXPECT_EQ(controller->Inputs().TriggerClearLayerAction(0, 15, 0), 0);
                } else {
                    EXPECT_EQ(controller->Inputs().PreviewVideoInput(0), 0);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    engine->RenderFrames(1);
    const auto shown = engine->DescribeLayer(reroz::kLayerIndexInputPreview);
    const reroz::Handle stored = controller->Inputs().VideoInputPreviewMedia();
    if (stored == 0) {
        EXPECT_TRUE(shown.empty());
    } else {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].handle, stored);
    }
}

TEST_F(VideoInputPreviewTest, NdiFinderSettingsReachTheEngine) {
    EXPECT_EQ(controller->Inputs().UpdateNDIFinderSettings(true, 3, 4), 0);
    const auto finder = engine->NDIFinder();
    EXPECT_TRUE(finder.enabled);
    EXPECT_EQ(finder.first, 3u);
    EXPECT_EQ(finder.second, 4u);
}

// The inspector's preview turns as the host asks: a quarter turn fits the sides swapped (169
// rounded up to an even 170) and puts the left bar on top.
TEST_F(VideoInputPreviewTest, TheInspectorPreviewTurnsAsAsked) {
    Publish({ListedInput(1, kBars)});
    kx::data::Action action;
    action.mutable_media()
        ->mutable_element()
        ->mutable_live_video()
        ->mutable_live_video()
        ->set_live_video_index(0);
    NoFiles resolver;
    ASSERT_EQ(controller->Media().InspectAction(action, resolver), 0);
    engine->RenderFrames(1);
    Snapshot turned;
    ASSERT_EQ(Take(1, 300, 300, nullptr, 90, &turned), 0);
    EXPECT_EQ(turned.width, 170u);
    EXPECT_EQ(turned.height, 300u);
    EXPECT_EQ(turned.At(85, 5), kWhiteBar);
    EXPECT_EQ(turned.At(85, 295), kBlueBar);
    // The inspector and the input preview never reach the outputs' layers.
    EXPECT_TRUE(engine->DescribeLayer(reroz::kLayerIndexInputPreview).empty());
    ASSERT_EQ(controller->Media().ClearInspector(), 0);
    EXPECT_EQ(Take(1, 300, 300, nullptr, 0, &turned), ZEL_RESULT_BAD_REQUEST);
}

// Media information with an effect this engine lacks is asked again without it, for the sound
// alone: a sound file still answers, a silent video does not.
TEST_F(VideoInputPreviewTest, MetadataIsAskedAgainWithoutEffects) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "zel-video-input-preview-test";
    fs::create_directories(folder);
    const std::string video = (folder / "clip.mkv").string();
    const std::string tone = (folder / "tone.wav").string();
    std::string error;
    ASSERT_TRUE(zel::testing::MakeVideo(video, {}, &error)) << error;
    ASSERT_TRUE(zel::testing::MakeTone(tone, 0.5, &error)) << error;

    const auto ask = [&](const std::string& path, const std::string& effectId,
                         kx::data::MediaMetadataRequestResponse* response) {
        kx::data::MediaMetadataRequestInfo request;
        request.set_file_path(path);
        request.set_width(100);
        request.set_height(100);
        if (!effectId.empty()) {
            auto* effect = request.add_effects();
            effect->set_enabled(true);
            effect->set_render_id(effectId);
            effect->set_name("An effect");
        }
        const std::string bytes = request.SerializeAsString();
        struct Got {
            std::string message;
        } got;
        const ZelResult result = controller->Media().GetMediaMetadata(
            reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), &got,
            [](const uint8_t* data, uint32_t size, const void*, void* user) {
                static_cast<Got*>(user)->message.assign(reinterpret_cast<const char*>(data), size);
            },
            true, false);
        if (result == 0) {
            EXPECT_TRUE(response->ParseFromString(got.message));
        }
        return result;
    };
    const std::string known = engine->GetEffects().front().renderId;
    kx::data::MediaMetadataRequestResponse response;
    ASSERT_EQ(ask(video, known, &response), 0);
    EXPECT_EQ(response.metadata().width(), 320u);
    EXPECT_EQ(response.generated_bitmap_info().width(), 100u);

    EXPECT_EQ(ask(video, "no-such-effect", &response), ZEL_RESULT_MEDIA_UNAVAILABLE);

    response.Clear();
    ASSERT_EQ(ask(tone, "no-such-effect", &response), 0);
    EXPECT_EQ(response.metadata().number_audio_channels(), 1u);
    EXPECT_FALSE(response.has_generated_bitmap_info());
    fs::remove_all(folder);
}

}  // namespace
}  // namespace rendering
