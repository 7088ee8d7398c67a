// What a host reaches through the exports on a running software engine: the previews its views
// show, and the codecs the engine offers, recorded the way the header says to name them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ExportTestInstance.h"
#include "action.pb.h"
#include "base/runtime/WorkspaceStore.h"
#include "common/Uuid.h"
#include "cue.pb.h"
#include "core/rendering/EngineCatalogue.h"
#include "core/rendering/RenderEngineController.h"
#include "effects.pb.h"
#include "input.pb.h"
#include "mediaMetadata.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "presentation.pb.h"
#include "presentationSlide.pb.h"
#include "recording.pb.h"
#include "screens.pb.h"
#include "support/media/MediaFixtures.h"
#include "zelClockSource.pb.h"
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

// A screen keyed onto a second output: its previews show its fill, never the key beside it,
// whichever of the two outputs' ids comes first. The key output's id sorts before the fill's.
TEST_F(EngineExportsTest, PreviewsShowAKeyedScreensFillNotItsKey) {
    kx::data::QuorvaneWorkspace workspace;
    kx::data::QuorvaneScreen audience = Screen(kAudience, "VIRTUAL-1", false, 0.2f);
    auto* alpha =
        audience.mutable_arrangement_single()->mutable_screens(0)->mutable_alpha_settings();
    alpha->set_mode(kx::data::Screen_AlphaSettings_Mode_MODE_PREMULTIPLIED);
    auto* key = alpha->mutable_alpha_device();
    *key->mutable_display() = audience.arrangement_single().screens(0).output_display();
    key->mutable_display()->set_name("KEY-1");
    key->mutable_display()->set_render_id("KEY-1");
    *key->mutable_subscreen_unit_rect() =
        audience.arrangement_single().screens(0).subscreen_unit_rect();
    *workspace.add_zel_screens() = audience;
    *workspace.add_zel_screens() = Screen(kStage, "VIRTUAL-2", true, 0.8f);
    ASSERT_TRUE(Controller().ApplyWorkspace(workspace));
    engine->RenderFrames(1);
    int32_t w = 0;
    int32_t h = 0;
    ASSERT_EQ(engine->FramePixels("KEY-1", &w, &h)[0], 255) << "the key: the fill's full cover";

    HostView audienceView;
    HostView stageView;
    ZelViewBuffer audienceBuffer{sizeof(ZelViewBuffer), 64, 36, &HostView::Frame, &audienceView};
    ZelViewBuffer stageBuffer{sizeof(ZelViewBuffer), 64, 36, &HostView::Frame, &stageView};
    void* first = zelCreateRenderView(instance.Handle(), 1, &audienceBuffer, nullptr);
    void* second = zelCreateRenderView(instance.Handle(), 2, &stageBuffer, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    engine->RenderFrames(1);
    EXPECT_EQ(audienceView.Wait(), engine->FramePixels("VIRTUAL-1", &w, &h));
    EXPECT_EQ(audienceView.Wait()[0], 51);
    EXPECT_EQ(stageView.Wait()[0], 204);
    EXPECT_EQ(zelDestroyRenderView(instance.Handle(), first, nullptr, nullptr), 0);
    EXPECT_EQ(zelDestroyRenderView(instance.Handle(), second, nullptr, nullptr), 0);
}

// What one snapshot callback received, as straight BGRA.
struct HostSnapshot {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;
    static void Take(const void* pixels, uint32_t width, uint32_t height, void* user) {
        auto* self = static_cast<HostSnapshot*>(user);
        self->width = width;
        self->height = height;
        const auto* p = static_cast<const uint8_t*>(pixels);
        self->bgra.assign(p, p + size_t(width) * height * 4);
    }
    // Red, green, blue at a fraction of the picture.
    std::array<int, 3> At(double fx, double fy) const {
        const size_t x = std::min<size_t>(width - 1, size_t(fx * width));
        const size_t y = std::min<size_t>(height - 1, size_t(fy * height));
        const uint8_t* p = &bgra[(y * width + x) * 4];
        return {p[2], p[1], p[0]};
    }
};

// The inspector as a host drives it: a still of four quadrants (red, green over magenta, white)
// inspected through the exports, its document flipping it or not, and snapshots cut by the
// host's insets counted on the picture as turned as the host asks and flipped as it is shown. A
// cut picture keeps its shape: the snapshot's size is that of the turned picture, cut.
TEST_F(EngineExportsTest, InspectorSnapshotsOfAStillAreCutAsTurnedAndFlipped) {
    const fs::path picture =
        fs::temp_directory_path() / ("zel-inspected-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(MakeQuadrantsPng(picture.string(), 64, 36));
    using Rgb = std::array<int, 3>;
    const Rgb red{255, 0, 0};
    const Rgb green{0, 255, 0};
    const Rgb magenta{255, 0, 255};
    const Rgb white{255, 255, 255};
    struct Case {
        const char* name;
        bool flipped;               // the document's flip across
        std::array<float, 4> crop;  // the host's: left, right, top, bottom
        int32_t rotation;
        int32_t box;                  // square box asked for (0: 64 × 36)
        uint32_t width, height;       // the snapshot's size
        std::array<Rgb, 4> quarters;  // top left, top right, bottom left, bottom right
    };
    const std::vector<Case> cases = {
        {"as it is", false, {}, 0, 0, 64, 36, {red, green, magenta, white}},
        {"left half off", false, {32, 0, 0, 0}, 0, 0, 32, 36, {green, green, white, white}},
        // Turned a quarter clockwise the picture shows magenta, red over white, green; three
        // quarters green, white over red, magenta.
        {"32 off the left, turned 90",
         false,
         {32, 0, 0, 0},
         90,
         64,
         4,
         64,
         {red, red, green, green}},
        {"16 off the top, turned 270",
         false,
         {0, 0, 16, 0},
         270,
         64,
         48,
         64,
         {green, white, red, magenta}},
        {"flipped across, turned 90", true, {}, 90, 64, 36, 64, {red, magenta, green, white}},
        {"flipped across, left half off",
         true,
         {32, 0, 0, 0},
         0,
         0,
         32,
         36,
         {red, red, magenta, magenta}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::data::Action action;
        action.mutable_uuid()->set_string("00000000-0000-4000-8000-0000000000d1");
        auto* media = action.mutable_media()->mutable_element();
        media->mutable_uuid()->set_string("00000000-0000-4000-8000-0000000000d2");
        media->mutable_url()->set_absolute_string("file://" + picture.string());
        auto* drawing = media->mutable_image()->mutable_drawing();
        drawing->set_flipped_horizontally(c.flipped);
        drawing->mutable_natural_size()->set_width(64);
        drawing->mutable_natural_size()->set_height(36);
        const std::string bytes = action.SerializeAsString();
        ASSERT_EQ(
            zelInspectAction(instance.Handle(), reinterpret_cast<const uint8_t*>(bytes.data()),
                             int32_t(bytes.size())),
            0);
        engine->RenderFrames(1);
        HostSnapshot shot;
        const int32_t boxWidth = c.box > 0 ? c.box : 64;
        const int32_t boxHeight = c.box > 0 ? c.box : 36;
        ASSERT_EQ(zelGetPreviewSnapshot(instance.Handle(), 1, boxWidth, boxHeight, c.crop.data(),
                                        c.rotation, &shot, &HostSnapshot::Take),
                  0);
        ASSERT_EQ(shot.width, c.width);
        ASSERT_EQ(shot.height, c.height);
        const std::array<std::array<double, 2>, 4> at = {
            {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}};
        for (size_t q = 0; q < 4; ++q) {
            const Rgb got = shot.At(at[q][0], at[q][1]);
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(got[k], c.quarters[q][k], 8) << "quarter " << q << " channel " << k;
            }
        }
    }
    EXPECT_EQ(zelTriggerClearLayerAction(instance.Handle(), 0, 11, nullptr), 0);
    engine->RenderFrames(1);
    fs::remove(picture);
}

// What one media metadata callback received: the answer and the picture beside it.
struct HostMetadata {
    int calls = 0;
    kx::data::MediaMetadataRequestResponse response;
    std::vector<uint8_t> bitmap;
    static void Take(const uint8_t* bytes, uint32_t length, const void* bitmap, void* user) {
        auto* self = static_cast<HostMetadata*>(user);
        ++self->calls;
        self->response.ParseFromArray(bytes, int(length));
        const size_t size = self->response.generated_bitmap_info().size();
        const auto* p = static_cast<const uint8_t*>(bitmap);
        self->bitmap.assign(p, p == nullptr ? p : p + size);
    }
};

// Thumbnails and inspector snapshots are fitted into any box the host asks for: a thin still
// into a box wider than any fixed bound gives the fitted picture, drawn across its whole width.
// A box whose picture no memory could hold fails as the call fails for memory (raw pixels,
// without calling back), draws nothing as a PNG, and leaves the snapshot refused.
TEST_F(EngineExportsTest, PicturesFitIntoAnyBoxAndImpossibleOnesFailCleanly) {
    const fs::path picture =
        fs::temp_directory_path() / ("zel-thin-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(MakeQuadrantsPng(picture.string(), 1000, 4));
    constexpr uint32_t kHuge = 2147483647;
    struct Case {
        const char* name;
        uint32_t box;  // square box
        kx::data::MediaMetadataRequestInfo::BufferFormat format;
        ZelResult result;
        uint32_t width, height;  // the picture's size in the answer
    };
    const Case cases[] = {
        {"raw into 9000", 9000, kx::data::MediaMetadataRequestInfo::BUFFER_FORMAT_RAW, 0, 9000,
         36},
        {"png into 20000", 20000, kx::data::MediaMetadataRequestInfo::BUFFER_FORMAT_PNG, 0, 0, 0},
        {"raw into the largest 32-bit box", kHuge,
         kx::data::MediaMetadataRequestInfo::BUFFER_FORMAT_RAW, ZEL_RESULT_OUT_OF_MEMORY, 0, 0},
        {"png into the largest 32-bit box", kHuge,
         kx::data::MediaMetadataRequestInfo::BUFFER_FORMAT_PNG, 0, 0, 0},
        {"raw into the widest box", 4294967295u,
         kx::data::MediaMetadataRequestInfo::BUFFER_FORMAT_RAW, ZEL_RESULT_OUT_OF_MEMORY, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::data::MediaMetadataRequestInfo request;
        request.set_file_path(picture.string());
        request.set_width(c.box);
        request.set_height(c.box);
        request.set_buffer_format(c.format);
        const std::string bytes = request.SerializeAsString();
        HostMetadata got;
        ASSERT_EQ(zelGetMediaMetadata(instance.Handle(),
                                      reinterpret_cast<const uint8_t*>(bytes.data()),
                                      int32_t(bytes.size()), 0, 0, &got, &HostMetadata::Take),
                  c.result);
        if (c.result != 0) {
            EXPECT_EQ(got.calls, 0);
            continue;
        }
        ASSERT_EQ(got.calls, 1);
        EXPECT_EQ(got.response.metadata().width(), 1000u);
        EXPECT_EQ(got.response.metadata().height(), 4u);
        ASSERT_TRUE(got.response.has_generated_bitmap_info());
        const auto& info = got.response.generated_bitmap_info();
        if (c.format == kx::data::MediaMetadataRequestInfo::BUFFER_FORMAT_PNG) {
            // 20000 x 80 is past the largest picture the engine draws: a drawing that fails.
            EXPECT_EQ(info.width(), c.width);
            EXPECT_EQ(info.height(), c.height);
            continue;
        }
        ASSERT_EQ(info.width(), c.width);
        ASSERT_EQ(info.height(), c.height);
        ASSERT_EQ(info.size(), uint64_t(c.width) * c.height * 4);
        ASSERT_EQ(got.bitmap.size(), info.size());
        // Red, green over magenta, white: the picture's right end is drawn, not cut off.
        const auto at = [&](uint32_t x, uint32_t y) {
            const uint8_t* p = &got.bitmap[(size_t(y) * c.width + x) * 4];
            return std::array<int, 3>{p[2], p[1], p[0]};
        };
        const std::array<std::pair<std::array<uint32_t, 2>, std::array<int, 3>>, 4> spots = {{
            {{100, 4}, {255, 0, 0}},
            {{c.width - 100, 4}, {0, 255, 0}},
            {{100, c.height - 4}, {255, 0, 255}},
            {{c.width - 100, c.height - 4}, {255, 255, 255}},
        }};
        for (const auto& [xy, rgb] : spots) {
            const auto px = at(xy[0], xy[1]);
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(px[k], rgb[k], 8) << "at " << xy[0] << "," << xy[1];
            }
        }
    }
    // The PNG of a picture the engine does draw, past the old bound.
    {
        kx::data::MediaMetadataRequestInfo request;
        request.set_file_path(picture.string());
        request.set_width(9000);
        request.set_height(9000);
        request.set_buffer_format(kx::data::MediaMetadataRequestInfo::BUFFER_FORMAT_PNG);
        const std::string bytes = request.SerializeAsString();
        HostMetadata got;
        ASSERT_EQ(zelGetMediaMetadata(instance.Handle(),
                                      reinterpret_cast<const uint8_t*>(bytes.data()),
                                      int32_t(bytes.size()), 0, 0, &got, &HostMetadata::Take),
                  0);
        EXPECT_EQ(got.response.generated_bitmap_info().width(), 9000u);
        EXPECT_EQ(got.response.generated_bitmap_info().height(), 36u);
        ASSERT_GT(got.bitmap.size(), 8u);
        EXPECT_EQ(std::memcmp(got.bitmap.data(), "\x89PNG", 4), 0);
    }

    // The inspector's snapshot of the same still.
    kx::data::Action action;
    action.mutable_uuid()->set_string("00000000-0000-4000-8000-0000000000d3");
    auto* media = action.mutable_media()->mutable_element();
    media->mutable_uuid()->set_string("00000000-0000-4000-8000-0000000000d4");
    media->mutable_url()->set_absolute_string("file://" + picture.string());
    media->mutable_image()->mutable_drawing()->mutable_natural_size()->set_width(1000);
    media->mutable_image()->mutable_drawing()->mutable_natural_size()->set_height(4);
    const std::string bytes = action.SerializeAsString();
    ASSERT_EQ(zelInspectAction(instance.Handle(), reinterpret_cast<const uint8_t*>(bytes.data()),
                               int32_t(bytes.size())),
              0);
    engine->RenderFrames(1);
    HostSnapshot shot;
    ASSERT_EQ(zelGetPreviewSnapshot(instance.Handle(), 1, 9000, 9000, nullptr, 0, &shot,
                                    &HostSnapshot::Take),
              0);
    EXPECT_EQ(shot.width, 9000u);
    EXPECT_EQ(shot.height, 36u);
    const std::array<int, 3> white{255, 255, 255};
    const auto corner = shot.At(0.99, 0.9);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(corner[k], white[k], 8);
    }
    HostSnapshot none;
    EXPECT_EQ(zelGetPreviewSnapshot(instance.Handle(), 1, INT32_MAX, INT32_MAX, nullptr, 0, &none,
                                    &HostSnapshot::Take),
              ZEL_RESULT_BAD_REQUEST);
    EXPECT_EQ(none.width, 0u);
    EXPECT_EQ(zelTriggerClearLayerAction(instance.Handle(), 0, 11, nullptr), 0);
    engine->RenderFrames(1);
    fs::remove(picture);
}

// The crop's insets reach the engine in single precision, and the fit counts them so: an inset
// of 0.50000001 is the engine's 0.5. A 999 x 4 still cut by it is 998.5 wide, so a box 4 high
// gives a picture 999 wide made even, not 998 (which an inset counted in double precision, a
// hair over one half, would give).
TEST_F(EngineExportsTest, TheFitCutsTheInsetsAsTheEngineGetsThem) {
    const fs::path picture =
        fs::temp_directory_path() / ("zel-insets-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(MakeQuadrantsPng(picture.string(), 999, 4));
    struct Case {
        const char* name;
        double left, right;
        uint32_t width;
    };
    const Case cases[] = {
        {"left a hair over one half", 0.50000001, 0, 1000},
        {"both sides, a quarter each", 0.25000001, 0.25000001, 1000},
        {"a whole column", 1, 0, 998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::data::MediaMetadataRequestInfo request;
        request.set_file_path(picture.string());
        request.set_width(2000);
        request.set_height(4);
        request.mutable_crop_insets()->set_left(c.left);
        request.mutable_crop_insets()->set_right(c.right);
        const std::string bytes = request.SerializeAsString();
        HostMetadata got;
        ASSERT_EQ(zelGetMediaMetadata(instance.Handle(),
                                      reinterpret_cast<const uint8_t*>(bytes.data()),
                                      int32_t(bytes.size()), 0, 0, &got, &HostMetadata::Take),
                  0);
        ASSERT_EQ(got.calls, 1);
        const auto& info = got.response.generated_bitmap_info();
        EXPECT_EQ(info.width(), c.width);
        EXPECT_EQ(info.height(), 4u);
        EXPECT_EQ(got.bitmap.size(), size_t(c.width) * 4 * 4);
    }
    fs::remove(picture);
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

// The host identifies one output by its render id: an orange border round its picture, gone
// when the host hides it; an output the engine does not have is refused and nothing is drawn.
// Both kinds of output the software engine draws: one of its displays, and one that only the
// workspace names (as zelhost's outputs are).
TEST_F(EngineExportsTest, AnOutputIsIdentifiedOnItsPictureAndHiddenAgain) {
    kx::data::QuorvaneWorkspace workspace;
    *workspace.add_zel_screens() = Screen(kAudience, "PROJECTOR-1", false, 0.2f);
    *workspace.add_zel_screens() = Screen(kStage, "VIRTUAL-2", true, 0.8f);
    ASSERT_TRUE(Controller().ApplyWorkspace(workspace));
    const auto orange = [](const std::array<int, 4>& p) {
        // Orange whichever order the channels come in: one full, one half, one empty.
        return std::max(p[0], p[2]) == 255 && std::min(p[0], p[2]) == 0 && std::abs(p[1] - 128) < 3;
    };
    const struct {
        const char* output;
        int grey;
    } cases[] = {{"PROJECTOR-1", 51}, {"VIRTUAL-2", 204}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        int32_t w = 0;
        int32_t h = 0;
        const auto pixel = [&](int32_t x, int32_t y) {
            engine->RenderFrames(1);
            const std::vector<uint8_t> pixels = engine->FramePixels(c.output, &w, &h);
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
            return pixels.size() < i + 4
                       ? std::array<int, 4>{-1, -1, -1, -1}
                       : std::array<int, 4>{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
        };
        const auto plain = pixel(0, 0);
        ASSERT_EQ(plain[0], c.grey);

        EXPECT_EQ(zelShowIdentificationOverlay(instance.Handle(), c.output), 0);
        EXPECT_TRUE(orange(pixel(0, 0)));
        EXPECT_EQ(pixel(32, 18)[0], c.grey);  // the middle stays the screen's
        EXPECT_EQ(zelShowIdentificationOverlay(instance.Handle(), c.output),
                  ZEL_RESULT_NOT_ACTED_ON);

        EXPECT_EQ(zelHideIdentificationOverlays(instance.Handle()), 0);
        EXPECT_EQ(pixel(0, 0), plain);
        EXPECT_EQ(zelHideIdentificationOverlays(instance.Handle()), ZEL_RESULT_NOT_ACTED_ON);
    }
    EXPECT_EQ(zelShowIdentificationOverlay(instance.Handle(), "NO-SUCH-OUTPUT"),
              ZEL_RESULT_NOT_FOUND);
}

// The host's video input lists with an input whose UUID does not parse: that entry never
// reaches the engine, and taking it out of the list takes out nothing the engine has.
TEST_F(EngineExportsTest, AVideoInputWithABadUUIDCostsNoOtherInput) {
    const auto input = [](const char* uuid, const char* device) {
        kx::data::VideoInput v;
        v.mutable_uuid()->set_string(uuid);
        v.mutable_video_input_device()->set_unique_id(device);
        v.mutable_video_input_device()->set_name(device);
        v.set_audio_type(kx::data::VideoInput::AUDIO_DEVICE_TYPE_NONE);
        return v;
    };
    const kx::data::VideoInput a = input("00000000-0000-4000-8000-0000000007a1", "dev-a");
    const kx::data::VideoInput b = input("00000000-0000-4000-8000-0000000007b1", "dev-b");
    const kx::data::VideoInput bad = input("not a uuid", "dev-bad");
    const auto send = [&](const std::vector<kx::data::VideoInput>& inputs) {
        kx::data::VideoInputSettings settings;
        for (const auto& v : inputs) {
            *settings.add_inputs() = v;
        }
        const std::string bytes = settings.SerializeAsString();
        EXPECT_EQ(
            zelUpdateVideoInputs(instance.Handle(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<int32_t>(bytes.size())),
            0);
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
        std::vector<std::string> devices;
        for (const auto& listed : engine->VideoInputs()) {
            devices.push_back(listed.deviceId);
        }
        return devices;
    };
    using Devices = std::vector<std::string>;
    const struct {
        const char* name;
        std::vector<kx::data::VideoInput> first, then;
        Devices before, after;
    } cases[] = {
        {"bad first", {bad, a}, {a}, {"dev-a"}, {"dev-a"}},
        {"bad between", {a, bad, b}, {a, b}, {"dev-a", "dev-b"}, {"dev-a", "dev-b"}},
        {"bad between, then swapped", {a, bad, b}, {b, a}, {"dev-a", "dev-b"}, {"dev-b", "dev-a"}},
        {"bad comes in", {a, b}, {b, bad, a}, {"dev-a", "dev-b"}, {"dev-b", "dev-a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(c.first), c.before);
        EXPECT_EQ(send(c.then), c.after);
        EXPECT_EQ(send({}), Devices{});
    }
}

// The transitions and effects the host lists: each listing is a new document (a UUID of its
// own), the entries are the engine's, and a listed transition's variables go by their names.
TEST_F(EngineExportsTest, TheCatalogueListsFreshDocumentsOfTheEnginesEntries) {
    using Messages = std::vector<std::string>;
    const auto collect = [](const uint8_t* bytes, uint32_t length, void* user) {
        static_cast<Messages*>(user)->emplace_back(reinterpret_cast<const char*>(bytes), length);
    };
    Messages first;
    Messages second;
    ASSERT_EQ(zelEnumerateAvailableTransitions(instance.Handle(), &first, collect), 0);
    ASSERT_EQ(zelEnumerateAvailableTransitions(instance.Handle(), &second, collect), 0);
    const auto engineTransitions = engine->GetTransitions();
    ASSERT_EQ(first.size(), engineTransitions.size());
    ASSERT_EQ(second.size(), engineTransitions.size());
    int pushes = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        kx::data::Transition one;
        kx::data::Transition two;
        ASSERT_TRUE(one.ParseFromString(first[i]));
        ASSERT_TRUE(two.ParseFromString(second[i]));
        const auto& entry = engineTransitions[i].effect;
        EXPECT_EQ(one.effect().render_id(), entry.renderId);
        EXPECT_EQ(one.effect().name(), entry.name);
        EXPECT_NE(one.effect().uuid().string(), two.effect().uuid().string());
        EXPECT_NE(one.effect().uuid().string(), entry.uuid);
        ASSERT_EQ(size_t(one.effect().variables_size()), entry.variables.size());
        for (size_t v = 0; v < entry.variables.size(); ++v) {
            EXPECT_EQ(one.effect().variables(int(v)).name(), entry.variables[v].label);
        }
        // The push offers every direction, from the top unless told otherwise.
        if (entry.name == "Push") {
            ++pushes;
            ASSERT_EQ(one.effect().variables_size(), 1);
            const auto& direction = one.effect().variables(0).direction();
            EXPECT_EQ(direction.available_directions(), 511u);
            EXPECT_EQ(direction.default_direction(),
                      kx::data::Effect_EffectVariable_EffectDirection::EFFECT_DIRECTION_TOP);
        }
    }
    EXPECT_EQ(pushes, 1);
    Messages effects;
    ASSERT_EQ(zelEnumerateAvailableEffects(instance.Handle(), &effects, collect), 0);
    const auto engineEffects = engine->GetEffects();
    ASSERT_EQ(effects.size(), engineEffects.size());
    for (size_t i = 0; i < effects.size(); ++i) {
        kx::data::Effect effect;
        ASSERT_TRUE(effect.ParseFromString(effects[i]));
        EXPECT_EQ(effect.render_id(), engineEffects[i].renderId);
        EXPECT_EQ(effect.name(), engineEffects[i].name);
        ZelUUID parsed{};
        EXPECT_TRUE(zel::ParseUUIDString(effect.uuid().string(), &parsed));
    }

    // A listed transition drawn between two pictures of different sizes: reported for each side
    // that differs, and drawn all the same, the last frame the second picture throughout.
    kx::data::Transition dissolve;
    ASSERT_TRUE(dissolve.ParseFromString(first.front()));
    dissolve.set_duration(1.0);
    const std::string bytes = dissolve.SerializeAsString();
    std::vector<uint32_t> red(8 * 4, 0xffff0000u);  // straight BGRA in memory: B, G, R, A
    std::vector<uint32_t> blue(4 * 2, 0xff0000ffu);
    const ZelTransitionSourceImage from{0, 8, 4, red.data()};
    const ZelTransitionSourceImage to{0, 4, 2, blue.data()};
    std::vector<uint8_t> frames;
    instance.Host().Clear();
    ASSERT_EQ(zelGenerateTransitionImages(
                  instance.Handle(), reinterpret_cast<const uint8_t*>(bytes.data()),
                  int32_t(bytes.size()), &from, &to, 8, 4, 3, &frames,
                  [](const void* pixels, uint32_t size, void* user) {
                      const auto* p = static_cast<const uint8_t*>(pixels);
                      static_cast<std::vector<uint8_t>*>(user)->assign(p, p + size);
                  }),
              0);
    EXPECT_EQ(instance.Host().Errors(),
              std::vector<std::string>(2, "tx source images must have equal dimensions"));
    ASSERT_EQ(frames.size(), 8u * 4u * 3u * 4u);
    const uint8_t* last = frames.data() + 2 * 8 * 4 * 4;
    for (const size_t pixel : {size_t(0), size_t(8 * 4 - 1)}) {
        EXPECT_NEAR(last[pixel * 4], 255, 2);    // blue
        EXPECT_NEAR(last[pixel * 4 + 2], 0, 2);  // no red left
    }
}

// Old documents migrated on an instance with an engine take that engine's own effects: the
// controller finds an entry by render id, else by name, among the transitions and then the
// background effects, and an old push and an old dissolve become what it finds.
TEST_F(EngineExportsTest, MigratedTransitionsAreTheEnginesOwnEffects) {
    rendering::EngineCatalogue& catalogue = Controller().Catalogue();
    reroz::ssTransition byName;
    byName.effect.name = "Push";
    byName.duration = 2.5;
    const auto push = catalogue.GetEngineFX(byName);
    ASSERT_TRUE(push.has_value());
    EXPECT_FALSE(push->effect.renderId.empty());
    EXPECT_EQ(push->duration, 2.5);
    const reroz::ssTransition background = engine->GetBackgroundEffects().back();
    reroz::ssTransition byId;
    byId.effect.renderId = background.effect.renderId;
    byId.effect.name = "Push";  // the render id decides when there is one
    const auto found = catalogue.GetEngineFX(byId);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->effect.name, background.effect.name);
    reroz::ssTransition unknown;
    unknown.effect.name = "No such effect";
    EXPECT_FALSE(catalogue.GetEngineFX(unknown).has_value());

    const fs::path folder =
        fs::temp_directory_path() / ("zel-migrate-exports-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string input = (folder / "Show.xml").string();
    const std::string output = (folder / "Show.pro").string();
    std::ofstream(input) << R"(<Document width="1920" height="1080">
<array kxXMLIvarName="groups"><KXSlideGrouping name="G"><array kxXMLIvarName="slides">
<KXDisplaySlide label="A" enabled="1" highlightColor="" drawingBackgroundColor="0">
  <KXTransition transitionType="115" transitionDuration="0.75" transitionDirection="4"
      motionEnabled="0" motionDuration="1" motionSpeed="0"/>
</KXDisplaySlide>
<KXDisplaySlide label="B" enabled="1" highlightColor="" drawingBackgroundColor="0">
  <KXTransition transitionType="10" transitionDuration="1"/>
</KXDisplaySlide></array></KXSlideGrouping></array></Document>)";
    ASSERT_EQ(zelMigrateDocument(instance.Handle(), input.c_str(), output.c_str(), 0), 0);
    kx::data::Presentation document;
    {
        std::ifstream in(output, std::ios::binary);
        ASSERT_TRUE(document.ParseFromIstream(&in));
    }
    fs::remove_all(folder);
    ASSERT_EQ(document.cues_size(), 2);
    const auto& pushed = document.cues(0).actions(0).slide().presentation().transition();
    EXPECT_EQ(pushed.duration(), 0.75);
    EXPECT_EQ(pushed.effect().name(), "Push");
    EXPECT_EQ(pushed.effect().render_id(), push->effect.renderId);
    reroz::ssTransition dissolve;
    dissolve.effect.name = "Dissolve";
    ASSERT_TRUE(catalogue.GetEngineFX(dissolve).has_value());
    EXPECT_EQ(document.cues(1).actions(0).slide().presentation().transition().effect().render_id(),
              catalogue.GetEngineFX(dissolve)->effect.renderId);
}

// A stage screen that spreads its picture over a combined arrangement is handled as an audience
// screen: showing only the audience outputs shows it. An output's label holds at most 63 bytes of
// its screen's name.
TEST_F(EngineExportsTest, ACombinedStageScreenGoesOutAsAudience) {
    kx::data::QuorvaneWorkspace workspace;
    *workspace.add_zel_screens() = Screen(kAudience, "VIRTUAL-1", false, 0.2f);
    workspace.mutable_zel_screens(0)->set_name(std::string(70, 'a'));
    kx::data::QuorvaneScreen stage = Screen(kStage, "VIRTUAL-2", true, 0.8f);
    const kx::data::Screen output = stage.arrangement_single().screens(0);
    auto* combined = stage.mutable_arrangement_combined();
    combined->set_rows(1);
    combined->set_columns(1);
    *combined->add_screens() = output;
    *workspace.add_zel_screens() = stage;
    ASSERT_TRUE(Controller().ApplyWorkspace(workspace));
    engine->RenderFrames(1);

    ASSERT_EQ(zelHideOutputs(instance.Handle(), 3), 0);
    ASSERT_EQ(zelShowOutputs(instance.Handle(), 1), 0);
    EXPECT_TRUE(engine->DescribeOutput("VIRTUAL-1").visible);
    EXPECT_TRUE(engine->DescribeOutput("VIRTUAL-2").visible);
    ASSERT_EQ(zelHideOutputs(instance.Handle(), 1), 0);
    ASSERT_EQ(zelShowOutputs(instance.Handle(), 2), 0);
    EXPECT_FALSE(engine->DescribeOutput("VIRTUAL-1").visible);
    EXPECT_FALSE(engine->DescribeOutput("VIRTUAL-2").visible);
    EXPECT_EQ(engine->DescribeOutput("VIRTUAL-1").name, std::string(63, 'a'));
}

// A clock source with every field at its default is no bytes at all: a host may hand it over as
// a null pointer of length 0. The engine then runs on that (input) source, after telling the host
// that its type is unknown; a null pointer that claims bytes, a negative length and bytes that do
// not parse are refused and leave the engine's choice as it was.
TEST_F(EngineExportsTest, AClockSourceOfNoBytesIsAnAllDefaultSource) {
    const auto listed = [&] {
        std::vector<kx::data::ZelClockSource> sources;
        EXPECT_EQ(
            zelEnumerateClockSources(
                instance.Handle(), &sources,
                [](const uint8_t* bytes, uint32_t length, void* user) {
                    kx::data::ZelClockSource source;
                    EXPECT_TRUE(source.ParseFromArray(bytes, int(length)));
                    static_cast<std::vector<kx::data::ZelClockSource>*>(user)->push_back(source);
                }),
            0);
        return sources;
    };
    const size_t before = listed().size();
    ASSERT_GE(before, 1u);
    instance.Host().Clear();
    static const uint8_t kBad[] = {0xff};
    EXPECT_EQ(zelSetClockSource(instance.Handle(), nullptr, 1), ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(zelSetClockSource(instance.Handle(), kBad, -1), ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(zelSetClockSource(instance.Handle(), kBad, 1), ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(listed().size(), before);
    EXPECT_TRUE(instance.Host().Errors().empty());

    for (const uint8_t* none : {static_cast<const uint8_t*>(nullptr), kBad}) {
        instance.Host().Clear();
        EXPECT_EQ(zelSetClockSource(instance.Handle(), none, 0), 0);
        EXPECT_EQ(instance.Host().Errors(),
                  std::vector<std::string>{"Unknown value for clock source type"});
        // The chosen source is the one that runs: an input with no identifier.
        int active = 0;
        for (const auto& source : listed()) {
            if (source.active()) {
                ++active;
                EXPECT_EQ(source.uuid(), "");
                EXPECT_EQ(source.type(), kx::data::ZelClockSource::TYPE_INPUT);
            }
        }
        EXPECT_EQ(active, 1);
    }
}

// A still a document names by a file URL whose "host" is no host: a digit ends a host name, so a
// host that begins with one is read as the start of a path from the working folder ("//" with
// no host is dropped, as is "localhost" before a digit), while a host that holds one after a
// letter keeps its two slashes. A host of the characters between 'Z' and 'a' stays a host.
// Inspected through the exports, the picture shows or nothing does.
TEST_F(EngineExportsTest, FileUrlHostsAreReadUpToTheirFirstDigit) {
    const fs::path folder =
        fs::temp_directory_path() / ("zel-url-host-" + std::to_string(::getpid()));
    fs::create_directories(folder / "2024");
    fs::create_directories(folder / "^");
    ASSERT_TRUE(MakeQuadrantsPng((folder / "2024" / "q.png").string(), 64, 36));
    ASSERT_TRUE(MakeQuadrantsPng((folder / "^" / "q.png").string(), 64, 36));
    // The working folder is the test's for its duration, whatever ends it; then it goes.
    struct WorkingFolder {
        fs::path folder;
        fs::path previous = fs::current_path();
        explicit WorkingFolder(fs::path f) : folder(std::move(f)) { fs::current_path(folder); }
        ~WorkingFolder() {
            std::error_code ignored;
            fs::current_path(previous, ignored);
            fs::remove_all(folder, ignored);
        }
    } workingFolder(folder);
    struct Case {
        const char* url;
        bool shows;
    };
    const Case cases[] = {
        {"file://2024/q.png", true},           // "2024/q.png"
        {"file://localhost2024/q.png", true},  // "2024/q.png"
        {"file://srv2024/q.png", false},       // "//srv2024/q.png": a server's
        {"file://localhost^/q.png", false},    // "//localhost^/q.png": a server's
        {"file://localhost/q.png", false},     // "/q.png"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        kx::data::Action action;
        action.mutable_uuid()->set_string("00000000-0000-4000-8000-0000000000e1");
        auto* media = action.mutable_media()->mutable_element();
        media->mutable_uuid()->set_string("00000000-0000-4000-8000-0000000000e2");
        media->mutable_url()->set_absolute_string(c.url);
        auto* drawing = media->mutable_image()->mutable_drawing();
        drawing->mutable_natural_size()->set_width(64);
        drawing->mutable_natural_size()->set_height(36);
        const std::string bytes = action.SerializeAsString();
        const ZelResult inspected = zelInspectAction(
            instance.Handle(), reinterpret_cast<const uint8_t*>(bytes.data()),
            int32_t(bytes.size()));
        if (!c.shows) {
            EXPECT_EQ(inspected, ZEL_RESULT_MEDIA_UNAVAILABLE);
            continue;
        }
        ASSERT_EQ(inspected, 0);
        engine->RenderFrames(1);
        HostSnapshot shot;
        ASSERT_EQ(zelGetPreviewSnapshot(instance.Handle(), 1, 64, 36, nullptr, 0, &shot,
                                        &HostSnapshot::Take),
                  0);
        ASSERT_EQ(shot.width, 64u);
        ASSERT_EQ(shot.height, 36u);
        // Red top left, white bottom right: the quadrants picture.
        const std::array<std::array<int, 3>, 2> expected = {{{255, 0, 0}, {255, 255, 255}}};
        const std::array<std::array<double, 2>, 2> at = {{{0.25, 0.25}, {0.75, 0.75}}};
        for (size_t q = 0; q < 2; ++q) {
            const std::array<int, 3> got = shot.At(at[q][0], at[q][1]);
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(got[k], expected[q][k], 8) << "point " << q << " channel " << k;
            }
        }
        EXPECT_EQ(zelTriggerClearLayerAction(instance.Handle(), 0, 11, nullptr), 0);
        engine->RenderFrames(1);
    }
}

}  // namespace
}  // namespace zel::testing
