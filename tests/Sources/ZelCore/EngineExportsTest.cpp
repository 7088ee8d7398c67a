// What a host reaches through the exports on a running software engine: the previews its views
// show, and the codecs the engine offers, recorded the way the header says to name them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ExportTestInstance.h"
#include "base/runtime/WorkspaceStore.h"
#include "common/Uuid.h"
#include "core/rendering/RenderEngineController.h"
#include "platform/reroz/SoftwareEngine.h"
#include "recording.pb.h"
#include "screens.pb.h"
#include "zelcore/zel_linux.h"
#include "zelcore/zelcore.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

// The x265 library keeps one parameter block from its encoder's open to the end of the process
// (a leak inside the library); recording H.265 must not fail this program.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}

namespace zel::testing {
namespace {

namespace fs = std::filesystem;
using Stream = kx::data::Recording_Stream;

constexpr const char* kAudience = "00000000-0000-4000-8000-0000000000c1";
constexpr const char* kStage = "00000000-0000-4000-8000-0000000000c2";

// A screen of one 64 × 36 output on a grey background.
kx::data::QuorvaneScreen Screen(const char* uuid, const char* renderId, bool stage, float grey) {
    kx::data::QuorvaneScreen q;
    q.set_name(stage ? "Stage" : "Audience");
    q.mutable_uuid()->set_string(uuid);
    q.set_screen_type(stage ? kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_STAGE
                            : kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    q.set_background_color_enabled(true);
    q.mutable_background_color()->set_red(grey);
    q.mutable_background_color()->set_green(grey);
    q.mutable_background_color()->set_blue(grey);
    q.mutable_background_color()->set_alpha(1.0f);
    auto* s = q.mutable_arrangement_single()->add_screens();
    s->mutable_bounds()->mutable_size()->set_width(64);
    s->mutable_bounds()->mutable_size()->set_height(36);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* d = s->mutable_output_display();
    d->set_name(renderId);
    d->set_render_id(renderId);
    d->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
    d->mutable_mode()->set_width(64);
    d->mutable_mode()->set_height(36);
    d->mutable_mode()->set_refresh_rate(60);
    return q;
}

class EngineExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = reroz::SoftwareEngine::CreateManual(60.0);
        engine->AddVirtualDisplay("VIRTUAL-2", 64, 36, 60.0);
        ZelCoreInstanceCreateInfo info = instance.Record().createInfo;
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        ASSERT_EQ(Controller().Startup(&info, nullptr), 0);
        kx::data::QuorvaneWorkspace workspace;
        *workspace.add_zel_screens() = Screen(kAudience, "VIRTUAL-1", false, 0.2f);
        *workspace.add_zel_screens() = Screen(kStage, "VIRTUAL-2", true, 0.8f);
        ASSERT_TRUE(Controller().ApplyWorkspace(workspace));
        engine->RenderFrames(1);
    }
    void TearDown() override {
        Controller().Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    rendering::RenderEngineController& Controller() { return *instance.Record().renderEngine; }

    ExportTestInstance instance;
    std::unique_ptr<reroz::SoftwareEngine> engine;
};

// A host's view buffer: the last picture handed over.
struct HostView {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> rgba;

    static void Frame(const uint8_t* rgba, int32_t, int32_t height, int32_t stride, uint64_t,
                      void* user) {
        auto* self = static_cast<HostView*>(user);
        std::lock_guard lock(self->mutex);
        self->rgba.assign(rgba, rgba + size_t(stride) * size_t(height));
        self->changed.notify_all();
    }
    std::vector<uint8_t> Wait() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return !rgba.empty(); });
        return rgba;
    }
};

TEST_F(EngineExportsTest, AudienceAndStagePreviewsSideBySide) {
    HostView audience;
    HostView stage;
    ZelViewBuffer audienceBuffer{sizeof(ZelViewBuffer), 64, 36, &HostView::Frame, &audience};
    ZelViewBuffer stageBuffer{sizeof(ZelViewBuffer), 64, 36, &HostView::Frame, &stage};
    void* audienceView = zelCreateRenderView(instance.Handle(), 1, &audienceBuffer, nullptr);
    void* stageView = zelCreateRenderView(instance.Handle(), 2, &stageBuffer, nullptr);
    ASSERT_NE(audienceView, nullptr);
    ASSERT_NE(stageView, nullptr);
    engine->RenderFrames(1);
    int32_t w = 0;
    int32_t h = 0;
    EXPECT_EQ(audience.Wait(), engine->FramePixels("VIRTUAL-1", &w, &h));
    EXPECT_EQ(stage.Wait(), engine->FramePixels("VIRTUAL-2", &w, &h));
    EXPECT_EQ(audience.Wait()[0], 51);
    EXPECT_EQ(stage.Wait()[0], 204);
    EXPECT_EQ(zelDestroyRenderView(instance.Handle(), audienceView, nullptr, nullptr), 0);
    EXPECT_EQ(zelDestroyRenderView(instance.Handle(), stageView, nullptr, nullptr), 0);
}

// What FFmpeg finds in a recorded file: its video codec and the codec's tag.
struct Recorded {
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::string tag;
};

Recorded Probe(const fs::path& file) {
    Recorded out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
        return out;
    }
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* p = format->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
                out.codec = p->codec_id;
                const uint32_t t = p->codec_tag;
                out.tag = {char(t & 0xff), char((t >> 8) & 0xff), char((t >> 16) & 0xff),
                           char((t >> 24) & 0xff)};
                break;
            }
        }
    }
    avformat_close_input(&format);
    return out;
}

// Every number zelEnumerateAvailableCodecs offers, named by zelRecordingCodecOfHostCodec in a
// recording request, records with the very codec the engine offered under that number.
TEST_F(EngineExportsTest, EveryOfferedCodecRecordsAsOffered) {
    std::vector<int32_t> offered;
    ASSERT_EQ(zelEnumerateAvailableCodecs(
                  instance.Handle(),
                  [](const int32_t* codecs, size_t count, void* user) {
                      static_cast<std::vector<int32_t>*>(user)->assign(codecs, codecs + count);
                  },
                  &offered),
              0);
    // The engine's own numbers, in the order offered.
    const std::vector<int32_t> engineCodecs = engine->GetAvailableCodecs();
    ASSERT_EQ(offered.size(), engineCodecs.size());
    ASSERT_FALSE(offered.empty());
    // What each engine codec writes into a MOV file.
    const std::map<int32_t, Recorded> expected = {
        {0, {AV_CODEC_ID_PRORES, "apco"}}, {1, {AV_CODEC_ID_PRORES, "apcs"}},
        {2, {AV_CODEC_ID_PRORES, "apcn"}}, {3, {AV_CODEC_ID_PRORES, "apch"}},
        {9, {AV_CODEC_ID_PRORES, "ap4h"}}, {10, {AV_CODEC_ID_PRORES, "ap4x"}},
        {6, {AV_CODEC_ID_HAP, "Hap1"}},    {7, {AV_CODEC_ID_HAP, "Hap5"}},
        {8, {AV_CODEC_ID_HAP, "HapY"}},    {12, {AV_CODEC_ID_H264, ""}},
        {13, {AV_CODEC_ID_HEVC, ""}},
    };
    const fs::path folder =
        fs::temp_directory_path() / ("zel-codec-exports-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    Controller().Recordings().SetRoots({folder.string()});
    for (size_t i = 0; i < offered.size(); ++i) {
        const int32_t engineCodec = engineCodecs[i];
        SCOPED_TRACE("offered " + std::to_string(offered[i]) + ", engine codec " +
                     std::to_string(engineCodec));
        const fs::path into = folder / std::to_string(i);
        fs::create_directories(into);
        kx::data::RecordRequest request;
        Stream* stream = request.mutable_stream();
        char id[64];
        std::snprintf(id, sizeof id, "6a1b2c3d-4e5f-4061-8293-%012zu", i);
        stream->mutable_id()->set_string(id);
        stream->mutable_output_screen()->mutable_screen_id()->set_string(kAudience);
        stream->mutable_encoder()->set_codec(
            static_cast<Stream::Codec>(zelRecordingCodecOfHostCodec(offered[i])));
        stream->mutable_encoder()->set_framerate(Stream::FRAME_RATE_60);
        stream->mutable_encoder()->set_video_bitrate(1000000);
        auto* disk = stream->add_destinations()->mutable_disk();
        disk->mutable_location()->set_absolute_string("file://" + into.string());
        disk->set_container(Stream::CONTAINER_MOV);
        const std::string bytes = request.SerializeAsString();
        int32_t status = 0;
        ASSERT_EQ(
            zelStartScreenCapture(instance.Handle(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                  int32_t(bytes.size()), &status),
            0);
        engine->RenderFrames(4);
        ZelUUID stopped{};
        zel::ParseUUIDString(id, &stopped);
        ASSERT_EQ(zelStopScreenCapture(instance.Handle(), &stopped), 0);
        // The engine ends the file and reports it; the recording then leaves the list.
        for (int wait = 0; wait < 500 && Controller().Recordings().IsRecording(); ++wait) {
            engine->RenderFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(Controller().Recordings().IsRecording());
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(into)) {
            files.push_back(entry.path());
        }
        ASSERT_EQ(files.size(), 1u);
        const Recorded got = Probe(files.front());
        const auto want = expected.find(engineCodec);
        ASSERT_NE(want, expected.end());
        EXPECT_EQ(got.codec, want->second.codec);
        if (!want->second.tag.empty()) {
            EXPECT_EQ(got.tag, want->second.tag);
        }
    }
    fs::remove_all(folder);
    // A number never offered names no codec.
    EXPECT_EQ(zelRecordingCodecOfHostCodec(15), 0);
    EXPECT_EQ(zelRecordingCodecOfHostCodec(-1), 0);
}

}  // namespace
}  // namespace zel::testing
