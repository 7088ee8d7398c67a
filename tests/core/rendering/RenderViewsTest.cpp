// Render views, previews and output windows of the controller on the software engine, whose
// views are off-screen: locations, the output-window map and its close callback, the display
// close report to the host and the screen look-up.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostErrorCapture.h"
#include "common/Uuid.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "platform/reroz/SoftwareEngine.h"
#include "screens.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

constexpr const char* kMainUuid = "00000000-0000-4000-8000-000000000001";
constexpr const char* kStageUuid = "00000000-0000-4000-8000-000000000002";

// Builds a screen with one output and a plain background, so the green value read from a picture
// tells which screen it shows. The bounds are 1920 by 1080 but the display mode is 192 by 108, a
// tenth each way.
kx::data::QuorvaneScreen Screen(const char* uuid, const char* name, bool stage, const char* output,
                                float green) {
    kx::data::QuorvaneScreen q;
    q.set_name(name);
    q.mutable_uuid()->set_string(uuid);
    q.set_screen_type(stage ? kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_STAGE
                            : kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    q.set_background_color_enabled(true);
    q.mutable_background_color()->set_green(green);
    q.mutable_background_color()->set_alpha(1.0f);
    auto* s = q.mutable_arrangement_single()->add_screens();
    s->mutable_bounds()->mutable_size()->set_width(1920);
    s->mutable_bounds()->mutable_size()->set_height(1080);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* d = s->mutable_output_display();
    d->set_name(output);
    d->set_render_id(output);
    d->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
    d->mutable_mode()->set_width(192);
    d->mutable_mode()->set_height(108);
    d->mutable_mode()->set_refresh_rate(60);
    return q;
}

// Collects the masks passed to OnClose. The mutex guards the vector, so a report from another
// thread cannot collide with a test reading it.
struct CloseReports {
    std::mutex mutex;
    std::vector<int32_t> masks;
};

// The cast is unchecked: user must be the CloseReports pointer that SetUp stores beside the
// callback.
void OnClose(int32_t mask, void* user) {
    auto* reports = static_cast<CloseReports*>(user);
    std::lock_guard lock(reports->mutex);
    reports->masks.push_back(mask);
}

ZelUUID Uuid(const char* text) {
    ZelUUID uuid{};
    zel::ParseUUIDString(text, &uuid);
    return uuid;
}

// Gives each test a fresh engine and a started controller that renders through it. Tests apply
// screens, step frames by hand, and then ask both sides: the controller for its result codes and
// counts, the engine for the views and pixels it really has.
class RenderViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The workspace store is reached through a global getter, so it is reset first; otherwise
        // a test could start with the screens of the one before.
        zel_data::GetWorkspaceStore().ResetForTesting();
        engine = reroz::SoftwareEngine::CreateManual();
        engine->AddVirtualDisplay("VIRTUAL-2", 1920, 1080, 60.0);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        // The controller gets a plain pointer here while the fixture's unique_ptr keeps ownership,
        // so the engine has to outlive the controller's use of it.
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        info.closeDisplayButton = &OnClose;
        info.closeDisplayButtonUserData = &reports;
        controller = std::make_shared<RenderEngineController>();
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
    }
    void TearDown() override {
        // This also runs after a test that has already called Shutdown itself, so a second call
        // must be harmless. Waiting for the store's notifications afterwards keeps them from
        // running into the next test.
        controller->Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    void Apply(std::vector<kx::data::QuorvaneScreen> screens) {
        kx::data::QuorvaneWorkspace workspace;
        for (auto& screen : screens) {
            *workspace.add_zel_screens() = std::move(screen);
        }
        ASSERT_TRUE(controller->ApplyWorkspace(workspace));
        // Steps the engine one frame, so the new outputs are in use before the test goes on.
        engine->RenderFrames(1);
    }
    void ApplyTwoScreens() {
        Apply({Screen(kMainUuid, "Main", false, "VIRTUAL-1", 0.5f),
               Screen(kStageUuid, "Stage", true, "VIRTUAL-2", 1.0f)});
    }

    // Members are destroyed in reverse order, so the controller is released before the engine it
    // points to. The reports go even earlier, which is why TearDown has to stop the controller
    // first.
    std::unique_ptr<reroz::SoftwareEngine> engine;
    std::shared_ptr<RenderEngineController> controller;
    ZelCoreInstanceCreateInfo info{};
    CloseReports reports;
};

TEST_F(RenderViewsTest, RenderViewLocationsBecomeEngineCodes) {
    test::HostErrorCapture errors;
    // Only the address of this variable matters: it is passed as the parent window and must come
    // back unchanged in the view's description.
    int window = 0;
    EXPECT_EQ(controller->Views().CreateRenderView(0, nullptr, nullptr), nullptr)
        << "a view needs a parent window under this instance kind";
    EXPECT_EQ(engine->RenderViewCount(), 0u);
    struct Case {
        int32_t location;
        int32_t code;
    };
    // The engine codes are not simply the location plus one: 3 becomes 7 and 4 becomes 0, so each
    // pair is listed.
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{3, 7}, Case{4, 0}}) {
        void* view = controller->Views().CreateRenderView(c.location, &window, nullptr);
        ASSERT_NE(view, nullptr) << c.location;
        reroz::RenderViewDescriptor described;
        // The pointer handed to the host is the engine's handle in disguise, and converting it
        // back lets the engine describe the same view.
        ASSERT_TRUE(engine->DescribeRenderView(reroz::Handle(uintptr_t(view)), &described));
        EXPECT_EQ(described.location, c.code) << c.location;
        EXPECT_EQ(described.parentWindow, &window);
        EXPECT_TRUE(described.screenId.empty());
        EXPECT_EQ(controller->Views().DestroyRenderView(view, nullptr, nullptr), 0);
        EXPECT_EQ(controller->Views().DestroyRenderView(view, nullptr, nullptr),
                  ZEL_RESULT_GENERIC_FAILURE)
            << "already gone";
    }
    // Neither the missing parent window nor the second destroy is reported to the host; those
    // callers only see the return value.
    EXPECT_TRUE(errors.Texts().empty());
    EXPECT_EQ(controller->Views().CreateRenderView(-1, &window, nullptr), nullptr);
    EXPECT_EQ(errors.Texts(),
              std::vector<std::string>{"should have a preview location != unknown"});
    EXPECT_EQ(controller->Views().RenderPreview(INT32_MAX, nullptr, nullptr, 0),
              ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(controller->Views().RenderPreview(2, nullptr, nullptr, 0), 0);
    // One text is from the unknown location above, so the two preview calls together added just
    // one.
    EXPECT_EQ(errors.Texts().size(), 2u);
}

TEST_F(RenderViewsTest, OutputWindowsShowTheirScreenAndLeaveWhenClosed) {
    ApplyTwoScreens();
    EXPECT_EQ(controller->Views().CreateOutputWindow(Uuid("00000000-0000-4000-8000-0000000000ff")),
              ZEL_RESULT_NOT_FOUND);
    ASSERT_EQ(controller->Views().CreateOutputWindow(Uuid(kStageUuid)), 0);
    // A second window for the same screen is a separate entry, not a reuse of the first, so the
    // count reaches 3.
    ASSERT_EQ(controller->Views().CreateOutputWindow(Uuid(kStageUuid)), 0);
    ASSERT_EQ(controller->Views().CreateOutputWindow(Uuid(kMainUuid)), 0);
    EXPECT_EQ(controller->Views().OutputWindowCount(), 3u);
    ASSERT_EQ(engine->RenderViewCount(), 3u);

    // The host reads each window's picture: its own screen's output.
    engine->RenderFrames(2);
    std::vector<reroz::Handle> views;
    // CreateOutputWindow returns only a result code, so the handles are rebuilt here. This relies
    // on the engine numbering its views upwards from 1 << 48 in order of creation: 0 and 1 show
    // the stage screen, 2 the main one.
    for (reroz::Handle h = reroz::Handle(1) << 48; views.size() < 3; ++h) {
        views.push_back(h);
    }
    reroz::RenderViewDescriptor first;
    ASSERT_TRUE(engine->DescribeRenderView(views[0], &first));
    EXPECT_EQ(first.location, 8);
    EXPECT_EQ(first.screenName, "Stage");
    EXPECT_EQ(first.screenId, kStageUuid);
    int32_t w = 0, h = 0;
    const auto stage = engine->ReadRenderView(views[0], &w, &h);
    ASSERT_EQ(stage.size(), size_t(w) * size_t(h) * 4);
    // Pixels take four bytes, and byte 1 of the first pixel is its green. Full green gives 255,
    // and the main screen's 0.5 gives 127.5, rounded to 128.
    EXPECT_EQ(stage[1], 255);  // the stage screen's green
    const auto main = engine->ReadRenderView(views[2], &w, &h);
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(main[1], 128);

    // The user closes one window: exactly its entry goes.
    engine->CloseRenderView(views[1]);
    EXPECT_EQ(controller->Views().OutputWindowCount(), 2u);
    controller->Shutdown();
    EXPECT_EQ(engine->RenderViewCount(), 0u) << "the stop destroys the windows with the engine";
    EXPECT_EQ(controller->Views().OutputWindowCount(), 0u);
}

TEST_F(RenderViewsTest, ClosedDisplayIsReportedByScreenKind) {
    // VIRTUAL-1 serves the audience screen and a second, stage screen.
    Apply({Screen(kMainUuid, "Main", false, "VIRTUAL-1", 0.5f),
           Screen(kStageUuid, "Stage", true, "VIRTUAL-1", 1.0f)});
    engine->CloseDisplay("VIRTUAL-1");
    engine->CloseDisplay("NOT-USED");
    // The callbacks are drained before the workspace is replaced, so the first report belongs to
    // the setup in which both screens share a display.
    engine->DrainCallbacks();
    ApplyTwoScreens();
    engine->CloseDisplay("VIRTUAL-2");
    engine->DrainCallbacks();
    std::lock_guard lock(reports.mutex);
    // Bit 1 means audience and bit 2 stage. The shared display gives 1 + 2 = 3, VIRTUAL-2 alone
    // gives 2, and the unused display adds no entry.
    EXPECT_EQ(reports.masks, (std::vector<int32_t>{3, 2}));
}

TEST_F(RenderViewsTest, FindScreenInfoFallsBackToTheFirstAudienceScreen) {
    test::HostErrorCapture errors;
    ZelScreenInfo out;
    ZelUUID found{};
    EXPECT_FALSE(controller->Screens().FindScreenInfo(Uuid(kMainUuid), nullptr, &out, &found))
        << "no screens";
    ApplyTwoScreens();
    // No name is given and the UUID belongs to neither screen, so the first audience screen is the
    // answer. In the next call a matching name wins over that fallback.
    ASSERT_TRUE(controller->Screens().FindScreenInfo(ZelUUID{}, nullptr, &out, &found));
    EXPECT_EQ(found, Uuid(kMainUuid));
    ASSERT_TRUE(controller->Screens().FindScreenInfo(ZelUUID{}, "Stage", &out, &found));
    EXPECT_EQ(found, Uuid(kStageUuid));
    EXPECT_EQ(out.kind, 2);
    EXPECT_FALSE(controller->Screens().FindScreenInfo(ZelUUID{}, nullptr, nullptr, &found));
    // The null target is the only error reported; the earlier search without screens failed
    // silently.
    EXPECT_EQ(errors.Texts(),
              std::vector<std::string>{"target is an out argument and should not be nullptr"});
    Apply({Screen(kStageUuid, "Stage", true, "VIRTUAL-2", 1.0f)});
    EXPECT_FALSE(controller->Screens().FindScreenInfo(ZelUUID{}, "Other", &out, &found))
        << "only stage screens";

    // The render state is replaced on the workspace thread while elements look screens up.
    std::atomic<bool> stop{false};
    // The result is ignored because Main exists only in every other state applied below. What
    // counts is that a lookup never touches a state being replaced.
    std::thread lookups([&] {
        ZelScreenInfo info;
        while (!stop.load()) {
            controller->Screens().FindScreenInfo(Uuid(kMainUuid), "Main", &info, nullptr);
        }
    });
    for (int i = 0; i < 10; ++i) {
        ApplyTwoScreens();
        Apply({Screen(kStageUuid, "Stage", true, "VIRTUAL-2", 1.0f)});
    }
    stop = true;
    // The thread uses stop and the fixture by reference, so it must end before the test returns.
    lookups.join();
}

TEST_F(RenderViewsTest, EngineSwitches) {
    int32_t answer = -1;
    EXPECT_EQ(controller->Views().GpuMeetsMinRequirement(&answer), 0);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(controller->Views().GpuMeetsMinRequirement(nullptr), ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(controller->Views().SetOnScreenStatsVisible(true), 0);
    // This controller is never started and so has no engine. Its calls must fail with a result, or
    // with null for a view, even though their arguments are valid.
    RenderEngineController unstarted;
    EXPECT_EQ(unstarted.Views().GpuMeetsMinRequirement(&answer), ZEL_RESULT_NOT_FOUND);
    EXPECT_EQ(unstarted.Views().CreateOutputWindow(Uuid(kMainUuid)), ZEL_RESULT_NOT_FOUND);
    int window = 0;
    EXPECT_EQ(unstarted.Views().CreateRenderView(0, &window, nullptr), nullptr);
}

}  // namespace
}  // namespace rendering
