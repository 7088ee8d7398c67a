// What a workspace hands the engine besides outputs and layers: the workspace itself with its two
// values, the engine's workspace trigger, and the clock sources, compared before and after the
// outputs restart so the engine refreshes them only when they changed.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostErrorCapture.h"
#include "WorkspaceTestUtil.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "platform/reroz/SoftwareEngine.h"
#include "zelClockSource.pb.h"

namespace rendering {
namespace {

using namespace workspace_test;

kx::data::QuorvaneWorkspace HandoffWorkspace(const std::vector<kx::data::QuorvaneScreen>& screens) {
    kx::data::QuorvaneWorkspace workspace;
    for (const auto& screen : screens) {
        *workspace.add_zel_screens() = screen;
    }
    return workspace;
}

void CollectClockSource(const uint8_t* bytes, uint32_t length, void* user) {
    kx::data::ZelClockSource source;
    ASSERT_TRUE(source.ParseFromArray(bytes, int(length)));
    static_cast<std::vector<kx::data::ZelClockSource>*>(user)->push_back(source);
}

class WorkspaceHandoffTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        engine = reroz::SoftwareEngine::CreateManual(60.0);
        engine->AddVirtualDisplay("VIRTUAL-2", 1920, 1080, 60);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        controller = std::make_unique<RenderEngineController>();
        controller->Views().SetPollSleep([](std::chrono::milliseconds) {});
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
    }
    void TearDown() override {
        controller->Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }

    std::vector<std::string> ClockNames() {
        std::vector<kx::data::ZelClockSource> sources;
        EXPECT_EQ(controller->Devices().EnumerateClockSources(&sources, &CollectClockSource), 0);
        std::vector<std::string> names;
        for (const auto& source : sources) {
            names.push_back(source.name());
        }
        return names;
    }

    test::HostErrorCapture errors;
    ZelCoreInstanceCreateInfo info{};
    std::unique_ptr<reroz::SoftwareEngine> engine;
    std::unique_ptr<RenderEngineController> controller;
};

TEST_F(WorkspaceHandoffTest, TheEngineReceivesTheWorkspaceAndAnswersItsTrigger) {
    const auto workspace = HandoffWorkspace({Screen(1, "VIRTUAL-1", 192, 108, {1, 0, 0})});
    ASSERT_TRUE(controller->ApplyWorkspace(workspace, 41, 0xfeedu));
    ASSERT_TRUE(controller->ApplyWorkspace(workspace));
    const auto received = engine->ReceivedWorkspaces();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].bytes, workspace.ByteSizeLong());
    EXPECT_EQ(received[0].a, 41);
    EXPECT_EQ(received[0].b, 0xfeedu);
    EXPECT_EQ(received[1].a, 0);  // the renderer's own entry has no values to pass
    EXPECT_EQ(received[1].b, 0u);

    EXPECT_EQ(controller->Screens().TriggerWorkspace(7, 99), 0);
    EXPECT_EQ(engine->WorkspaceTriggers(), (std::vector<std::pair<int64_t, uint64_t>>{{7, 99}}));

    // Without an engine nothing is passed on.
    RenderEngineController unstarted;
    EXPECT_EQ(unstarted.Screens().TriggerWorkspace(8, 1), ZEL_RESULT_NOT_FOUND);
    EXPECT_FALSE(unstarted.ApplyWorkspace(workspace, 1, 2));
    EXPECT_EQ(engine->WorkspaceTriggers().size(), 1u);
    EXPECT_EQ(engine->ReceivedWorkspaces().size(), 2u);
}

// The outputs' refresh clocks come and go with the outputs: the engine refreshes its clock
// sources when a workspace changed the list, not when it only restarted the same outputs, and
// not when nothing restarted.
TEST_F(WorkspaceHandoffTest, ClockSourcesAreRefreshedOnlyWhenTheyChanged) {
    EXPECT_EQ(ClockNames(), (std::vector<std::string>{"Internal"}));
    const auto one = HandoffWorkspace({Screen(1, "VIRTUAL-1", 192, 108, {1, 0, 0})});
    const auto two = HandoffWorkspace(
        {Screen(1, "VIRTUAL-1", 192, 108, {1, 0, 0}), Screen(2, "VIRTUAL-2", 192, 108, {0, 1, 0})});
    const auto twoResized = HandoffWorkspace(
        {Screen(1, "VIRTUAL-1", 192, 108, {1, 0, 0}), Screen(2, "VIRTUAL-2", 96, 54, {0, 1, 0})});

    const struct Step {
        const char* what;
        const kx::data::QuorvaneWorkspace* workspace;
        std::vector<std::string> clocks;
        int32_t refreshes;
    } steps[] = {
        {"first outputs start", &one, {"Internal", "VIRTUAL-1 refresh"}, 1},
        {"the same workspace restarts nothing", &one, {"Internal", "VIRTUAL-1 refresh"}, 1},
        {"a second output", &two, {"Internal", "VIRTUAL-1 refresh", "VIRTUAL-2 refresh"}, 2},
        {"a resize restarts the same outputs",
         &twoResized,
         {"Internal", "VIRTUAL-1 refresh", "VIRTUAL-2 refresh"},
         2},
        {"an output goes", &one, {"Internal", "VIRTUAL-1 refresh"}, 3},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(controller->ApplyWorkspace(*step.workspace)) << step.what;
        EXPECT_EQ(ClockNames(), step.clocks) << step.what;
        EXPECT_EQ(engine->ClockSourceRefreshes(), step.refreshes) << step.what;
    }
    EXPECT_TRUE(errors.Texts().empty());
}

// An output window closes with its screen; the windows of screens that stay keep open.
TEST_F(WorkspaceHandoffTest, OutputWindowsOfScreensThatWentAreClosed) {
    const auto one = HandoffWorkspace({Screen(1, "VIRTUAL-1", 192, 108, {1, 0, 0})});
    const auto two = HandoffWorkspace(
        {Screen(1, "VIRTUAL-1", 192, 108, {1, 0, 0}), Screen(2, "VIRTUAL-2", 192, 108, {0, 1, 0})});
    ASSERT_TRUE(controller->ApplyWorkspace(two));
    ASSERT_EQ(controller->Views().CreateOutputWindow(UuidOf(1)), 0);
    ASSERT_EQ(controller->Views().CreateOutputWindow(UuidOf(2)), 0);
    ASSERT_EQ(controller->Views().CreateOutputWindow(UuidOf(2)), 0);
    ASSERT_EQ(engine->RenderViewCount(), 3u);

    ASSERT_TRUE(controller->ApplyWorkspace(two));  // the same screens: every window stays
    EXPECT_EQ(controller->Views().OutputWindowCount(), 3u);
    ASSERT_TRUE(controller->ApplyWorkspace(one));
    EXPECT_EQ(controller->Views().OutputWindowCount(), 1u);
    EXPECT_EQ(engine->RenderViewCount(), 1u);
    ASSERT_TRUE(controller->ApplyWorkspace(HandoffWorkspace({})));
    EXPECT_EQ(controller->Views().OutputWindowCount(), 0u);
    EXPECT_EQ(engine->RenderViewCount(), 0u);
}

// Outputs that fail to start leave the clocks as they were: nothing to refresh.
TEST_F(WorkspaceHandoffTest, AFailedStartChangesNoClock) {
    engine->InjectFailure(reroz::SoftwareEngine::Operation::StartOutputs, 1);
    ASSERT_TRUE(controller->ApplyWorkspace(
        HandoffWorkspace({Screen(1, "VIRTUAL-1", 192, 108, {1, 0, 0})})));
    EXPECT_FALSE(engine->OutputsRunning());
    EXPECT_EQ(ClockNames(), (std::vector<std::string>{"Internal"}));
    EXPECT_EQ(engine->ClockSourceRefreshes(), 0);
    EXPECT_FALSE(errors.Texts().empty());  // the failed start reached the host
}

}  // namespace
}  // namespace rendering
