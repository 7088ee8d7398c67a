// Output commands of the render engine controller on the recording engine: visibility by the
// screens' kinds, the engine's output identification, the sidebar preview and the listener
// forwards.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HostErrorCapture.h"
#include "WorkspaceTestUtil.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/RecordingRenderEngine.h"
#include "support/reroz/LinkedSoftwareEngines.h"

namespace rendering {
namespace {

using namespace workspace_test;

// Starts a controller on the recording engine with two screens that differ in the last argument of
// Screen. The tests then read back which engine calls each command caused.
class OutputCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(&fake);
        // Replaces the wait between polls with nothing. It is set before Startup so that polling
        // during startup does not slow the test either.
        controller.Views().SetPollSleep([](std::chrono::milliseconds) {});
        ASSERT_EQ(controller.Startup(&info, nullptr), 0);
        kx::data::QuorvaneWorkspace workspace;
        *workspace.add_zel_screens() = Screen(1, "OUT-1", 192, 108, {});
        *workspace.add_zel_screens() =
            Screen(2, "OUT-2", 192, 108, {}, kx::data::OutputDisplay_Type_TYPE_SCREEN, true);
        ASSERT_TRUE(controller.ApplyWorkspace(workspace));
        // Skips the calls made by startup and by applying the workspace, so the first look in a
        // test starts from its own commands.
        mark = fake.Calls().size();
    }
    void TearDown() override {
        controller.Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    // The engine calls since the last look, of one kind.
    std::vector<std::string> Since(const std::string& prefix) {
        const auto calls = fake.Calls();
        std::vector<std::string> out;
        for (size_t i = mark; i < calls.size(); ++i) {
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for the prefix.
            if (calls[i].rfind(prefix, 0) == 0) {
                out.push_back(calls[i]);
            }
        }
        mark = calls.size();
        return out;
    }

    test::HostErrorCapture errors;
    // Declared before the controller and therefore destroyed after it, because info gives the
    // controller a bare pointer to this engine.
    zel::testing::RecordingRenderEngine fake;
    ZelCoreInstanceCreateInfo info{};
    RenderEngineController controller;
    size_t mark = 0;
};

TEST_F(OutputCommandsTest, OutputsAreShownByTheKindOfTheirScreen) {
    // The steps build on each other, so their order matters. With flag 1, showing turns OUT-1 on
    // and OUT-2 off, and hiding does the reverse. With flag 2 both outputs go the same way. The
    // third step sends "on" for OUT-1 again although it was already on: once anything changes,
    // both outputs are sent.
    struct Step {
        bool show;
        int32_t flags;
        std::vector<std::string> calls;
    } steps[] = {
        {true, 1, {"ShowOutput OUT-1 on", "ShowOutput OUT-2 off"}},
        {true, 1, {}},  // unchanged: nothing reaches the engine
        {true, 2, {"ShowOutput OUT-1 on", "ShowOutput OUT-2 on"}},
        {false, 1, {"ShowOutput OUT-1 off", "ShowOutput OUT-2 on"}},
        {false, 1, {}},
        {false, 2, {"ShowOutput OUT-1 off", "ShowOutput OUT-2 off"}},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.show ? controller.Views().ShowOutputs(step.flags)
                            : controller.Views().HideOutputs(step.flags),
                  0);
        EXPECT_EQ(Since("ShowOutput"), step.calls) << step.show << " " << step.flags;
    }
}

TEST_F(OutputCommandsTest, OneOutputIsIdentifiedAtATime) {
    // The devices are set after startup, so the controller has to ask the engine for them when a
    // command comes.
    fake.devices = {{"Display A", "A", true, false, 1}, {"Display B", "B", true, false, 1}};
    // Nothing is identified yet, so there is nothing to hide and no device is looked up.
    EXPECT_EQ(controller.Views().HideIdentificationOverlays(), ZEL_RESULT_NOT_ACTED_ON);
    EXPECT_EQ(controller.Views().ShowIdentificationOverlay("A"), 0);
    EXPECT_EQ(Since("SetIdentification"), std::vector<std::string>{"SetIdentification A on"});
    // A repeat for the output already shown changes nothing and says so, instead of answering 0.
    EXPECT_EQ(controller.Views().ShowIdentificationOverlay("A"), ZEL_RESULT_NOT_ACTED_ON);
    EXPECT_EQ(controller.Views().ShowIdentificationOverlay("B"), 0);
    // The old output is switched off before the new one is switched on, so two are not marked at
    // once.
    EXPECT_EQ(Since("SetIdentification"),
              (std::vector<std::string>{"SetIdentification A off", "SetIdentification B on"}));
    // An output the engine does not have: the shown one goes, nothing else comes.
    EXPECT_EQ(controller.Views().ShowIdentificationOverlay("C"), ZEL_RESULT_NOT_FOUND);
    EXPECT_EQ(Since("SetIdentification"), std::vector<std::string>{"SetIdentification B off"});
    // The failed request for "C" has already taken away B's overlay, so nothing is left to hide.
    EXPECT_EQ(controller.Views().HideIdentificationOverlays(), ZEL_RESULT_NOT_ACTED_ON);

    // The identified output disappears: hiding answers -5 and forgets it.
    EXPECT_EQ(controller.Views().ShowIdentificationOverlay("A"), 0);
    fake.devices.clear();
    EXPECT_EQ(controller.Views().HideIdentificationOverlays(), ZEL_RESULT_NOT_FOUND);
    // The second hide gets a different answer from the first, which proves that the vanished
    // output is no longer remembered.
    EXPECT_EQ(controller.Views().HideIdentificationOverlays(), ZEL_RESULT_NOT_ACTED_ON);
    EXPECT_EQ(controller.Views().ShowIdentificationOverlay(nullptr), ZEL_RESULT_INVALID_ARGUMENT);
}

TEST_F(OutputCommandsTest, SidebarPreviewFollowsWorkspaces) {
    // The workspace has screens 1 and 2 only. An unknown id is refused before anything reaches the
    // engine.
    EXPECT_EQ(controller.Views().SetSidebarPreviewScreenID(UuidOf(9)), ZEL_RESULT_NOT_FOUND);
    EXPECT_TRUE(Since("SetSidebarPreview").empty());
    EXPECT_EQ(controller.Views().SetSidebarPreviewScreenID(UuidOf(1)), 0);
    EXPECT_EQ(Since("SetSidebarPreview"),
              std::vector<std::string>{"SetSidebarPreview " + UuidText(1)});
    kx::data::QuorvaneWorkspace workspace;
    *workspace.add_zel_screens() = Screen(1, "OUT-1", 192, 108, {});
    ASSERT_TRUE(controller.ApplyWorkspace(workspace));
    controller.ApplyAudienceLook(Look({{.screen = 1}}, 0.0));
    // One call for the new workspace and the look would not be enough: the two changes together
    // must send the preview screen twice, without the host setting it again.
    EXPECT_EQ(Since("SetSidebarPreview").size(), 2u);
}

// The clock-sync listener is the engine's: an engine without one refuses to start it.
TEST_F(OutputCommandsTest, ListenerForwardsReachTheEngine) {
    EXPECT_EQ(controller.ClockSync().NetStartListener(5000, [](uint64_t) {}),
              ZEL_RESULT_GENERIC_FAILURE);
    // Stopping is allowed although the start was refused, and the offset stays 0.
    controller.ClockSync().NetStopListener();
    EXPECT_EQ(controller.ClockSync().GetClockOffset(), 0u);
}

// Through the controller, as the instance wires it, the software engine joins a group: it
// answers and measures on the link port, tells the receiver its latency, and its offset is the
// controller's.
TEST(ClockSyncForwards, SoftwareEngineMeasuresTheGroupThroughTheController) {
    zel_data::GetWorkspaceStore().ResetForTesting();
    using reroz::clocktest::FreeUdpPort;
    using reroz::clocktest::LinkedEngine;
    // Both members of the group run on this machine, so they are told apart by port alone.
    const uint16_t first = FreeUdpPort();
    const uint16_t ours = FreeUdpPort();
    const std::vector<reroz::ClockSyncPeer> group{{"127.0.0.1", first}, {"127.0.0.1", ours}};
    LinkedEngine leader(0.0, group, "secret", first);

    reroz::ssRenderCreateOptions options;
    // This engine's clock is skewed by -0.5 s, so the offset that brings it to the group is +0.5
    // s, or 500,000,000 ns.
    options.options = "fps=60;clockskew=-0.5";
    reroz::SoftwareEngine engine(options);
    ZelCoreInstanceCreateInfo info{};
    info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(&engine);
    RenderEngineController controller;
    controller.Views().SetPollSleep([](std::chrono::milliseconds) {});
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    controller.ClockSync().SetClockSyncMachines(
        {{"127.0.0.1", first, "secret"}, {"127.0.0.1", ours, "secret"}});
    // The callback holds its own share of the counter, so the value stays valid for as long as the
    // engine keeps the callback. It is atomic because the test polls it while the engine may be
    // writing.
    auto latency = std::make_shared<std::atomic<uint64_t>>(0);
    ASSERT_EQ(controller.ClockSync().NetStartListener(
                  ours, [latency](uint64_t value) { *latency = value; }),
              0);
    EXPECT_TRUE(reroz::clocktest::WaitFor([&] {
        // The offset is returned unsigned. It is made signed so that the difference can fall below
        // zero: 499,000,000 gives -1,000,000, which is within the 2 ms allowed.
        const auto offset = static_cast<int64_t>(controller.ClockSync().GetClockOffset());
        // Both results are awaited together: an offset close to half a second and a latency that
        // the receiver has been told.
        return std::llabs(offset - 500'000'000) < 2'000'000 && latency->load() > 0;
    })) << static_cast<int64_t>(controller.ClockSync().GetClockOffset());
    EXPECT_EQ(controller.ClockSync().GetClockOffset(), engine.GetClockOffset());
    // The listener is stopped before the controller shuts down, and the engine, declared earlier,
    // outlives them both.
    controller.ClockSync().NetStopListener();
    controller.Shutdown();
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();
}

}  // namespace
}  // namespace rendering
