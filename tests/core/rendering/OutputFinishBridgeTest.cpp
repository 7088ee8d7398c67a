// What a workspace configures on an output beyond its picture, through the controller to the
// software engine's pixels: corner pin, colour adjustment and edge blends from the screen
// documents, the video delay, views and the sidebar preview read by a host through its view
// buffer, and the clock-source callbacks after an output restart.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "common/Uuid.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "platform/reroz/SoftwareEngine.h"
#include "screens.pb.h"
#include "zelcore/zel_linux.h"
#include "zelcore/zelcore.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace rendering::output_finish_bridge_test {
namespace {

constexpr const char* kMain = "00000000-0000-4000-8000-000000000001";
constexpr const char* kStage = "00000000-0000-4000-8000-000000000002";
constexpr const char* kLeft = "00000000-0000-4000-8000-0000000000a1";
constexpr const char* kRight = "00000000-0000-4000-8000-0000000000a2";

void SetDisplay(kx::data::Screen* s, const char* renderId, int width, int height) {
    s->mutable_bounds()->mutable_size()->set_width(width);
    s->mutable_bounds()->mutable_size()->set_height(height);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* d = s->mutable_output_display();
    d->set_name(renderId);
    d->set_render_id(renderId);
    d->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
    d->mutable_mode()->set_width(width);
    d->mutable_mode()->set_height(height);
    d->mutable_mode()->set_refresh_rate(60);
}

// A screen of one 192 × 108 output on a grey (0.2) background.
kx::data::QuorvaneScreen Single(const char* uuid, const char* name, const char* renderId,
                                bool stage = false, float grey = 0.2f) {
    kx::data::QuorvaneScreen q;
    q.set_name(name);
    q.mutable_uuid()->set_string(uuid);
    q.set_screen_type(stage ? kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_STAGE
                            : kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    q.set_background_color_enabled(true);
    q.mutable_background_color()->set_red(grey);
    q.mutable_background_color()->set_green(grey);
    q.mutable_background_color()->set_blue(grey);
    q.mutable_background_color()->set_alpha(1.0f);
    SetDisplay(q.mutable_arrangement_single()->add_screens(), renderId, 192, 108);
    return q;
}

ZelUUID Uuid(const char* text) {
    ZelUUID out{};
    zel::ParseUUIDString(text, &out);
    return out;
}

kx::data::Screen* OnlyOutput(kx::data::QuorvaneScreen& q) {
    return q.mutable_arrangement_single()->mutable_screens(0);
}

class OutputFinishBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        engine = reroz::SoftwareEngine::CreateManual(60.0);
        engine->AddVirtualDisplay("VIRTUAL-2", 192, 108, 60.0);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        controller = std::make_unique<RenderEngineController>();
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
    }
    void TearDown() override {
        controller->Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    void Apply(const std::vector<kx::data::QuorvaneScreen>& screens) {
        kx::data::QuorvaneWorkspace workspace;
        for (const auto& screen : screens) {
            *workspace.add_zel_screens() = screen;
        }
        ASSERT_TRUE(controller->ApplyWorkspace(workspace));
        engine->RenderFrames(1);
    }
    std::array<uint8_t, 4> At(const char* id, int x, int y) {
        return engine->SamplePixel(id, x, y);
    }

    std::unique_ptr<reroz::SoftwareEngine> engine;
    std::unique_ptr<RenderEngineController> controller;
    ZelCoreInstanceCreateInfo info{};
};

TEST_F(OutputFinishBridgeTest, ScreenDocumentsPinAndAdjustTheirOutput) {
    kx::data::QuorvaneScreen q = Single(kMain, "Main", "VIRTUAL-1");
    kx::data::Screen* s = OnlyOutput(q);
    // Each corner moves 20 px in and 10 px down or up (the document counts outwards).
    s->set_corner_pinning_enabled(true);
    for (auto* p : {s->mutable_corner_values()->mutable_top_left(),
                    s->mutable_corner_values()->mutable_top_right(),
                    s->mutable_corner_values()->mutable_bottom_left(),
                    s->mutable_corner_values()->mutable_bottom_right()}) {
        p->set_x(-20);
        p->set_y(-10);
    }
    // Gamma 2 of the 0.2 grey: 0.4472 -> 114.
    s->set_color_enabled(true);
    s->mutable_color_adjustment()->set_gamma(2.0);
    Apply({q});
    EXPECT_TRUE(engine->SnapshotPng("VIRTUAL-1", ::testing::TempDir() + "/bridge-pinned.png"));
    for (auto [x, y] : {std::pair{22, 12}, {169, 12}, {22, 95}, {169, 95}, {96, 54}}) {
        const auto px = At("VIRTUAL-1", x, y);
        EXPECT_NEAR(px[0], 114, 1) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{17, 7}, {174, 7}, {17, 100}, {174, 100}}) {
        EXPECT_EQ(At("VIRTUAL-1", x, y)[0], 0) << x << "," << y;
    }
    // Colour adjustment switched off in the document: the grey comes back, still pinned.
    s->set_color_enabled(false);
    Apply({q});
    EXPECT_EQ(At("VIRTUAL-1", 96, 54)[0], 51);
    EXPECT_EQ(At("VIRTUAL-1", 5, 5)[0], 0);
}

// Two screens on one output, each in the area its unit rectangle gives: the audience screen on
// the left half, the stage screen on the right. Each shows its whole canvas in its area, and the
// audience screen's corner pin moves the corners of its area: its right corners 48 px in bring
// its right edge to the middle of its 96 px half (of the whole output's 192 px they would not
// reach its half at all).
TEST_F(OutputFinishBridgeTest, ScreensSharingAnOutputEachFillTheirAreaAndPinIt) {
    kx::data::QuorvaneScreen main = Single(kMain, "Main", "VIRTUAL-1", false, 0.2f);
    kx::data::QuorvaneScreen stage = Single(kStage, "Stage", "VIRTUAL-1", true, 0.8f);
    OnlyOutput(main)->mutable_subscreen_unit_rect()->mutable_size()->set_width(0.5);
    auto* right = OnlyOutput(stage)->mutable_subscreen_unit_rect();
    right->mutable_origin()->set_x(0.5);
    right->mutable_size()->set_width(0.5);
    Apply({main, stage});
    EXPECT_TRUE(engine->SnapshotPng("VIRTUAL-1", ::testing::TempDir() + "/bridge-areas.png"));
    for (const int x : {4, 48, 91}) {
        EXPECT_EQ(At("VIRTUAL-1", x, 54)[0], 51) << x;
    }
    for (const int x : {100, 144, 188}) {
        EXPECT_EQ(At("VIRTUAL-1", x, 54)[0], 204) << x;
    }

    kx::data::Screen* s = OnlyOutput(main);
    s->set_corner_pinning_enabled(true);
    s->mutable_corner_values()->mutable_top_right()->set_x(-48);
    s->mutable_corner_values()->mutable_bottom_right()->set_x(-48);
    Apply({main, stage});
    EXPECT_TRUE(engine->SnapshotPng("VIRTUAL-1", ::testing::TempDir() + "/bridge-areas-pin.png"));
    EXPECT_EQ(At("VIRTUAL-1", 24, 54)[0], 51);
    EXPECT_EQ(At("VIRTUAL-1", 72, 54)[0], 0) << "beyond the pinned right edge of the area";
    EXPECT_EQ(At("VIRTUAL-1", 144, 54)[0], 204) << "the stage's area is not pinned";

    // A screen without a unit rectangle has an area of no size: nothing of it shows.
    OnlyOutput(stage)->clear_subscreen_unit_rect();
    Apply({main, stage});
    EXPECT_EQ(At("VIRTUAL-1", 144, 54)[0], 0);
    EXPECT_EQ(At("VIRTUAL-1", 24, 54)[0], 51);
}

TEST_F(OutputFinishBridgeTest, EdgeBlendArrangementRampsTheMeetingEdges) {
    kx::data::QuorvaneScreen q;
    q.set_name("Wide");
    q.mutable_uuid()->set_string(kMain);
    q.set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    q.set_background_color_enabled(true);
    q.mutable_background_color()->set_red(1.0f);
    q.mutable_background_color()->set_green(1.0f);
    q.mutable_background_color()->set_blue(1.0f);
    q.mutable_background_color()->set_alpha(1.0f);
    auto* arrangement = q.mutable_arrangement_edge_blend();
    arrangement->set_screen_count(2);
    kx::data::Screen* left = arrangement->add_screens();
    left->mutable_uuid()->set_string(kLeft);
    SetDisplay(left, "VIRTUAL-1", 192, 108);
    kx::data::Screen* right = arrangement->add_screens();
    right->mutable_uuid()->set_string(kRight);
    SetDisplay(right, "VIRTUAL-2", 192, 108);
    right->mutable_bounds()->mutable_origin()->set_x(160);
    auto* blend = arrangement->add_edge_blends();
    for (auto [entry, uuid] : {std::pair{blend->mutable_left_screen(), kLeft},
                               std::pair{blend->mutable_right_screen(), kRight}}) {
        entry->mutable_uuid()->set_string(uuid);
        entry->set_radius(32);
        entry->set_intensity(1);
        entry->set_gamma(2.2);
        entry->set_mode(kx::data::EdgeBlend::MODE_LINEAR);
    }
    Apply({q});
    EXPECT_TRUE(engine->SnapshotPng("VIRTUAL-1", ::testing::TempDir() + "/bridge-blend-left.png"));
    EXPECT_EQ(At("VIRTUAL-1", 100, 50)[0], 255);
    EXPECT_EQ(At("VIRTUAL-2", 100, 50)[0], 255);
    // Across the 32 px overlap the light of both adds up to one.
    for (int i = 0; i < 32; ++i) {
        const double a = std::pow(At("VIRTUAL-1", 160 + i, 50)[0] / 255.0, 2.2);
        const double b = std::pow(At("VIRTUAL-2", i, 50)[0] / 255.0, 2.2);
        EXPECT_NEAR(a + b, 1.0, 0.03) << i;
        EXPECT_LT(a, 1.0) << i;
    }
}

TEST_F(OutputFinishBridgeTest, EdgeBlendOfScreensAboveAndBelowRampsTheirRows) {
    // Two projectors one above the other. A blend that names them only by the deprecated first
    // and second screens applies nothing; the top and bottom screens of the next one ramp the
    // bottom rows of the upper output and the top rows of the lower one.
    kx::data::QuorvaneScreen q;
    q.set_name("Tall");
    q.mutable_uuid()->set_string(kMain);
    q.set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    q.set_background_color_enabled(true);
    q.mutable_background_color()->set_red(1.0f);
    q.mutable_background_color()->set_green(1.0f);
    q.mutable_background_color()->set_blue(1.0f);
    q.mutable_background_color()->set_alpha(1.0f);
    auto* arrangement = q.mutable_arrangement_edge_blend();
    arrangement->set_screen_count(2);
    kx::data::Screen* top = arrangement->add_screens();
    top->mutable_uuid()->set_string(kLeft);
    SetDisplay(top, "VIRTUAL-1", 192, 108);
    kx::data::Screen* bottom = arrangement->add_screens();
    bottom->mutable_uuid()->set_string(kRight);
    SetDisplay(bottom, "VIRTUAL-2", 192, 108);
    bottom->mutable_bounds()->mutable_origin()->set_y(84);
    auto* old = arrangement->add_edge_blends();
    // Only the deprecated fields, on purpose: such a blend applies nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    old->mutable_first_screen()->mutable_uuid()->set_string(kLeft);
    old->mutable_second_screen()->mutable_uuid()->set_string(kRight);
    for (auto* entry : {old->mutable_first_screen(), old->mutable_second_screen()}) {
        entry->set_radius(60);
        entry->set_gamma(1.0);
    }
#pragma GCC diagnostic pop
    Apply({q});
    for (int y : {0, 54, 107}) {
        EXPECT_EQ(At("VIRTUAL-1", 96, y)[0], 255) << y;
        EXPECT_EQ(At("VIRTUAL-2", 96, y)[0], 255) << y;
    }
    auto* blend = arrangement->add_edge_blends();
    for (auto [entry, uuid] : {std::pair{blend->mutable_top_screen(), kLeft},
                               std::pair{blend->mutable_bottom_screen(), kRight}}) {
        entry->mutable_uuid()->set_string(uuid);
        entry->set_radius(24);
        entry->set_intensity(1);
        entry->set_gamma(2.2);
        entry->set_mode(kx::data::EdgeBlend::MODE_LINEAR);
    }
    Apply({q});
    EXPECT_TRUE(engine->SnapshotPng("VIRTUAL-1", ::testing::TempDir() + "/bridge-blend-top.png"));
    EXPECT_TRUE(engine->SnapshotPng("VIRTUAL-2", ::testing::TempDir() + "/bridge-blend-bottom.png"));
    EXPECT_EQ(At("VIRTUAL-1", 96, 50)[0], 255);
    EXPECT_EQ(At("VIRTUAL-2", 96, 50)[0], 255);
    // The side edges stay as they are.
    EXPECT_EQ(At("VIRTUAL-1", 191, 50)[0], 255);
    // Across the 24 rows of overlap the light of both adds up to one, at any column.
    for (int i = 0; i < 24; ++i) {
        for (int x : {0, 96, 191}) {
            const double a = std::pow(At("VIRTUAL-1", x, 84 + i)[0] / 255.0, 2.2);
            const double b = std::pow(At("VIRTUAL-2", x, i)[0] / 255.0, 2.2);
            EXPECT_NEAR(a + b, 1.0, 0.03) << i << " at " << x;
            EXPECT_LT(a, 1.0) << i;
        }
    }
}

TEST_F(OutputFinishBridgeTest, OutputVideoDelayHoldsTheOutputBack) {
    Apply({Single(kMain, "Main", "VIRTUAL-1")});
    controller->SetOutputVideoDelay("VIRTUAL-1", 2);
    engine->RenderFrames(2);
    // A white layer over the screen (not a new workspace, which would carry its own delay).
    reroz::CompositionRecord white;
    white.rect = {0, 0, 192, 108};
    white.colour = {1, 1, 1, 1};
    engine->SetLayerComposition(30, {white}, 0.0);
    engine->RenderFrames(1);
    EXPECT_EQ(At("VIRTUAL-1", 10, 10)[0], 51);
    engine->RenderFrames(1);
    EXPECT_EQ(At("VIRTUAL-1", 10, 10)[0], 51);
    engine->RenderFrames(1);
    EXPECT_EQ(At("VIRTUAL-1", 10, 10)[0], 255);
    // From the document: the display's own delay, which a new workspace gives again.
    engine->SetLayerComposition(30, {}, 0.0);
    kx::data::QuorvaneScreen q = Single(kMain, "Main", "VIRTUAL-1", false, 0.6f);
    OnlyOutput(q)->mutable_output_display()->set_video_delay(1);
    Apply({q});
    EXPECT_EQ(At("VIRTUAL-1", 10, 10)[0], 255);
    engine->RenderFrames(1);
    EXPECT_EQ(At("VIRTUAL-1", 10, 10)[0], 153);
}

// A screen of one 192 × 108 output without a background colour.
kx::data::QuorvaneScreen Bare(const char* uuid, const char* renderId) {
    kx::data::QuorvaneScreen q = Single(uuid, "Keyed", renderId);
    q.set_background_color_enabled(false);
    q.clear_background_color();
    return q;
}

// What the outputs carry of a half-transparent red square (60 × 40 at 20, 20) on an otherwise
// empty screen, by alpha mode: an output with alpha shows the empty area transparent and the
// square at its own alpha; an opaque one shows both over black; with a key device the fill goes
// out opaque (premultiplied, or straight colours) and the key shows the square's coverage.
TEST_F(OutputFinishBridgeTest, AlphaOutputsKeepTheirPicturesAlpha) {
    using Mode = kx::data::Screen_AlphaSettings;
    using Px = std::array<uint8_t, 4>;
    struct Case {
        const char* name;
        Mode::Mode mode;
        bool keyDevice;
        Px empty;
        Px square;
        Px keyEmpty;
        Px keySquare;
    };
    const Case cases[] = {
        {"premultiplied", Mode::MODE_PREMULTIPLIED, false, {0, 0, 0, 0}, {255, 0, 0, 128}, {}, {}},
        {"straight", Mode::MODE_STRAIGHT, false, {0, 0, 0, 0}, {255, 0, 0, 128}, {}, {}},
        {"disabled", Mode::MODE_DISABLED, false, {0, 0, 0, 255}, {128, 0, 0, 255}, {}, {}},
        {"unknown", Mode::MODE_UNKNOWN, false, {0, 0, 0, 255}, {128, 0, 0, 255}, {}, {}},
        {"premultiplied fill and key",
         Mode::MODE_PREMULTIPLIED,
         true,
         {0, 0, 0, 255},
         {128, 0, 0, 255},
         {0, 0, 0, 255},
         {128, 128, 128, 255}},
        {"straight fill and key",
         Mode::MODE_STRAIGHT,
         true,
         {0, 0, 0, 255},
         {255, 0, 0, 255},
         {0, 0, 0, 255},
         {128, 128, 128, 255}},
        {"disabled with a key device: no key",
         Mode::MODE_DISABLED,
         true,
         {0, 0, 0, 255},
         {128, 0, 0, 255},
         {},
         {}},
    };
    reroz::CompositionRecord square;
    square.rect = {20, 20, 60, 40};
    square.colour = {1, 0, 0, 128.0f / 255.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->SetLayerComposition(30, {}, 0.0);
        kx::data::QuorvaneScreen q = Bare(kMain, "VIRTUAL-1");
        auto* alpha = OnlyOutput(q)->mutable_alpha_settings();
        alpha->set_mode(c.mode);
        if (c.keyDevice) {
            auto* key = alpha->mutable_alpha_device();
            auto* display = key->mutable_display();
            display->set_name("VIRTUAL-2");
            display->set_render_id("VIRTUAL-2");
            display->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
            display->mutable_mode()->set_width(192);
            display->mutable_mode()->set_height(108);
            display->mutable_mode()->set_refresh_rate(60);
            key->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
            key->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
        }
        Apply({q});
        engine->SetLayerComposition(30, {square}, 0.0);
        engine->RenderFrames(1);
        EXPECT_EQ(At("VIRTUAL-1", 150, 90), c.empty);
        const Px inside = At("VIRTUAL-1", 50, 40);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(inside[k], c.square[k], 1) << k;
        }
        const bool key = c.keyEmpty[3] != 0;
        EXPECT_EQ(engine->DescribeOutput("VIRTUAL-2").exists, key);
        if (key) {
            EXPECT_EQ(At("VIRTUAL-2", 150, 90), c.keyEmpty);
            const Px covered = At("VIRTUAL-2", 50, 40);
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(covered[k], c.keySquare[k], 1) << k;
            }
            EXPECT_TRUE(engine->SnapshotPng("VIRTUAL-2", ::testing::TempDir() + "/bridge-key.png"));
        }
        EXPECT_TRUE(engine->SnapshotPng("VIRTUAL-1", ::testing::TempDir() + "/bridge-alpha-" +
                                                         std::to_string(&c - cases) + ".png"));
    }
}

// A host's view buffer: every picture handed over is copied; a gate can hold the callback.
struct HostView {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> rgba;
    int32_t width = 0;
    int32_t height = 0;
    int32_t calls = 0;
    bool hold = false;
    bool inside = false;

    static void Frame(const uint8_t* rgba, int32_t width, int32_t height, int32_t stride, uint64_t,
                      void* user) {
        auto* self = static_cast<HostView*>(user);
        std::unique_lock lock(self->mutex);
        self->inside = true;
        self->changed.notify_all();
        self->changed.wait_for(lock, std::chrono::seconds(10), [&] { return !self->hold; });
        self->rgba.assign(rgba, rgba + size_t(stride) * size_t(height));
        self->width = width;
        self->height = height;
        ++self->calls;
        self->inside = false;
        self->changed.notify_all();
    }
    bool WaitCalls(int32_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
    }
    // Until the first pixel's red is `red`.
    bool WaitRed(uint8_t red) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return !rgba.empty() && rgba[0] == red; });
    }
    ZelViewBuffer Buffer(int32_t w, int32_t h) {
        return ZelViewBuffer{sizeof(ZelViewBuffer), w, h, &HostView::Frame, this};
    }
};

TEST_F(OutputFinishBridgeTest, AViewsPictureEqualsItsScreensAndFollowsTheSidebarPreview) {
    Apply({Single(kMain, "Main", "VIRTUAL-1", false, 0.2f),
           Single(kStage, "Stage", "VIRTUAL-2", true, 0.8f)});
    HostView host;
    ZelViewBuffer buffer = host.Buffer(192, 108);
    void* view = controller->Views().CreateRenderView(0, &buffer, nullptr);
    ASSERT_NE(view, nullptr);
    engine->RenderFrames(1);
    ASSERT_TRUE(host.WaitCalls(1));
    int32_t w = 0;
    int32_t h = 0;
    const std::vector<uint8_t> screen = engine->FramePixels("VIRTUAL-1", &w, &h);
    {
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(host.width, 192);
        EXPECT_EQ(host.height, 108);
        EXPECT_EQ(host.rgba, screen) << "the preview shows the audience screen";
    }
    // The sidebar preview chooses the stage screen: the view shows it from the next frame.
    ASSERT_EQ(controller->Views().SetSidebarPreviewScreenID(Uuid(kStage)), 0);
    EXPECT_EQ(engine->SidebarPreviewScreen(), zel::UUIDToString(Uuid(kStage)));
    const int32_t before = host.calls;
    engine->RenderFrames(1);
    ASSERT_TRUE(host.WaitCalls(before + 1));
    {
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(host.rgba[0], 204);
    }
    // A view of another size gets the picture scaled to it.
    HostView small;
    ZelViewBuffer smallBuffer = small.Buffer(48, 27);
    void* second = controller->Views().CreateRenderView(0, &smallBuffer, nullptr);
    engine->RenderFrames(1);
    ASSERT_TRUE(small.WaitCalls(1));
    {
        std::lock_guard lock(small.mutex);
        EXPECT_EQ(small.rgba.size(), 48u * 27u * 4u);
        EXPECT_EQ(small.rgba[4 * (48 * 13 + 24)], 204);
    }
    EXPECT_EQ(controller->Views().DestroyRenderView(second, nullptr, nullptr), 0);
    EXPECT_EQ(controller->Views().DestroyRenderView(view, nullptr, nullptr), 0);
}

// The audience and the stage preview side by side: each view shows the screen its location
// names, whatever the sidebar preview chose, and follows that screen's pictures.
TEST_F(OutputFinishBridgeTest, AudienceAndStagePreviewsShowTheirOwnScreens) {
    Apply({Single(kMain, "Main", "VIRTUAL-1", false, 0.2f),
           Single(kStage, "Stage", "VIRTUAL-2", true, 0.8f)});
    ASSERT_EQ(controller->Views().SetSidebarPreviewScreenID(Uuid(kStage)), 0);
    struct Preview {
        int32_t location;
        const char* output;
        HostView host;
        void* view = nullptr;
    };
    Preview previews[] = {{1, "VIRTUAL-1", {}}, {2, "VIRTUAL-2", {}}, {0, "VIRTUAL-2", {}}};
    std::vector<ZelViewBuffer> buffers;
    for (Preview& p : previews) {
        buffers.push_back(p.host.Buffer(192, 108));
    }
    for (size_t i = 0; i < std::size(previews); ++i) {
        previews[i].view =
            controller->Views().CreateRenderView(previews[i].location, &buffers[i], nullptr);
        ASSERT_NE(previews[i].view, nullptr);
    }
    engine->RenderFrames(1);
    for (Preview& p : previews) {
        ASSERT_TRUE(p.host.WaitCalls(1)) << p.location;
        int32_t w = 0;
        int32_t h = 0;
        std::lock_guard lock(p.host.mutex);
        EXPECT_EQ(p.host.rgba, engine->FramePixels(p.output, &w, &h)) << p.location;
    }
    // A new stage picture reaches the stage preview; the audience preview keeps its screen.
    Apply({Single(kMain, "Main", "VIRTUAL-1", false, 0.2f),
           Single(kStage, "Stage", "VIRTUAL-2", true, 0.4f)});
    engine->RenderFrames(1);
    EXPECT_TRUE(previews[1].host.WaitRed(102));
    EXPECT_TRUE(previews[2].host.WaitRed(102));
    {
        std::lock_guard lock(previews[0].host.mutex);
        EXPECT_EQ(previews[0].host.rgba[0], 51);
    }
    // Without a stage screen the stage preview is handed nothing; the sidebar preview falls back
    // to the audience screen.
    Apply({Single(kMain, "Main", "VIRTUAL-1", false, 0.6f)});
    engine->RenderFrames(1);
    EXPECT_TRUE(previews[0].host.WaitRed(153));
    EXPECT_TRUE(previews[2].host.WaitRed(153));
    for (Preview& p : previews) {
        EXPECT_EQ(controller->Views().DestroyRenderView(p.view, nullptr, nullptr), 0);
    }
    std::lock_guard lock(previews[1].host.mutex);
    EXPECT_EQ(previews[1].host.rgba[0], 102);
}

TEST_F(OutputFinishBridgeTest, AHostHeldInItsViewCallbackDoesNotStallFrames) {
    Apply({Single(kMain, "Main", "VIRTUAL-1")});
    HostView host;
    host.hold = true;
    ZelViewBuffer buffer = host.Buffer(192, 108);
    void* view = controller->Views().CreateRenderView(0, &buffer, nullptr);
    ASSERT_NE(view, nullptr);
    engine->RenderFrames(1);
    {
        std::unique_lock lock(host.mutex);
        ASSERT_TRUE(
            host.changed.wait_for(lock, std::chrono::seconds(10), [&] { return host.inside; }));
    }
    // The host sits in its callback; frames go on, and the outputs show them.
    const uint64_t before = engine->DescribeOutput("VIRTUAL-1").frameCounter;
    Apply({Single(kMain, "Main", "VIRTUAL-1", false, 1.0f)});
    engine->RenderFrames(10);
    EXPECT_EQ(engine->DescribeOutput("VIRTUAL-1").frameCounter, before + 11);
    EXPECT_EQ(At("VIRTUAL-1", 10, 10)[0], 255);
    {
        std::lock_guard lock(host.mutex);
        host.hold = false;
    }
    host.changed.notify_all();
    // The next picture handed over is the newest, not one per frame missed.
    ASSERT_TRUE(host.WaitCalls(1));
    engine->RenderFrames(1);
    ASSERT_TRUE(host.WaitCalls(2));
    EXPECT_EQ(controller->Views().DestroyRenderView(view, nullptr, nullptr), 0);
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.rgba[0], 255);
    EXPECT_LE(host.calls, 3);
}

struct ClockCalls {
    std::atomic<int> calls{0};
    static void Changed(void* user) { ++static_cast<ClockCalls*>(user)->calls; }
};

TEST_F(OutputFinishBridgeTest, ClockSourceCallbacksHearAnOutputRestart) {
    Apply({Single(kMain, "Main", "VIRTUAL-1")});
    // The first start's notice is delivered on the engine's callback thread: let it go before
    // anyone listens, or a loaded machine hands it to the callbacks added below.
    engine->DrainCallbacks();
    ClockCalls first;
    ClockCalls second;
    ASSERT_EQ(controller->Devices().AddClockSourceChangedCallback(
                  reinterpret_cast<void*>(&ClockCalls::Changed), &first),
              0);
    ASSERT_EQ(controller->Devices().AddClockSourceChangedCallback(
                  reinterpret_cast<void*>(&ClockCalls::Changed), &second),
              0);
    // A colour change only: the outputs keep running, nothing to tell.
    Apply({Single(kMain, "Main", "VIRTUAL-1", false, 0.5f)});
    engine->DrainCallbacks();
    EXPECT_EQ(first.calls.load(), 0);
    // Another output: the outputs restart and offer their clocks anew.
    Apply({Single(kMain, "Main", "VIRTUAL-2")});
    engine->DrainCallbacks();
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(second.calls.load(), 1);
    ASSERT_EQ(controller->Devices().RemoveClockSourceChangedCallback(
                  reinterpret_cast<void*>(&ClockCalls::Changed), &first, nullptr),
              0);
    Apply({Single(kMain, "Main", "VIRTUAL-1")});
    engine->DrainCallbacks();
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(second.calls.load(), 2);
    ASSERT_EQ(controller->Devices().RemoveClockSourceChangedCallback(
                  reinterpret_cast<void*>(&ClockCalls::Changed), &second, nullptr),
              0);
}

}  // namespace
}  // namespace rendering::output_finish_bridge_test
