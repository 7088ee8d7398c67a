/*
 * Checks when a workspace update is triggered on the controllers and when only its video delays
 * are passed on. The direct call answers `ZEL_RESULT_NOT_ACTED_ON` and sends the delays if the
 * screens match the stored ones apart from known delays; otherwise it triggers and sends none. The
 * send-data message answers 0 in both cases and sends the delays even when it triggers. Both
 * depend on the process-wide workspace store and the first-workspace flag, so a test must put
 * these into a known state before it compares anything.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "SendDataFixture.h"
#include "base/runtime/WorkspaceStore.h"
#include "screens.pb.h"
#include "zelscreen.pb.h"

namespace zel::testing {
namespace {

using ::testing::UnorderedElementsAre;
using Delays = std::vector<std::pair<std::string, int32_t>>;

// Returns the delay by value from inside the `Read` callback, so no reference into the stored
// screens gets out. `at` throws for a screen index out of range; the screen must also have at
// least one output in its single arrangement, as `WorkspaceWithOutputs` builds it.
int32_t StoredDelay(size_t screen) {
    return zel_data::GetWorkspaceStore().Screens().Read(
        [screen](const std::vector<kx::data::QuorvaneScreen>& screens) {
            return screens.at(screen)
                .arrangement_single()
                .screens(0)
                .output_display()
                .video_delay();
        });
}

class WorkspaceUpdateTest : public SendDataTest {
protected:
    // Stores `workspace` as the first one of the process, then forgets what reached the fakes.
    void Prime(const kx::data::QuorvaneWorkspace& workspace) {
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(TriggerWorkspace(1, workspace, 5), 0);
        // The lists are cleared and read without the fake's mutex, so these tests count on the
        // dispatch having finished its calls to the controllers when it returns.
        controllers.workspaceTriggers.clear();
        controllers.delays.clear();
    }
};

TEST_F(WorkspaceUpdateTest, FirstWorkspaceIsTriggeredEvenWhenStoredAlready) {
    const auto workspace = WorkspaceWithOutputs({{"out-a", 10}});
    VideoDelayMap delays;
    UpdateWorkspace(workspace, delays);  // stores it, uses up the first-workspace flag
    // Without this the second call would find an identical workspace in the store and answer
    // `ZEL_RESULT_NOT_ACTED_ON`, as the "unchanged" case below does.
    ForgetFirstWorkspace();

    EXPECT_EQ(TriggerWorkspace(3, workspace, 77), 0);
    ASSERT_EQ(controllers.workspaceTriggers.size(), 1u);
    EXPECT_EQ(controllers.workspaceTriggers[0].handle, 3);
    EXPECT_EQ(controllers.workspaceTriggers[0].clientData, 77u);
    EXPECT_TRUE(controllers.delays.empty());  // a triggered workspace carries its own delays
}

TEST_F(WorkspaceUpdateTest, OnlyScreenChangesBeyondKnownDelaysAreTriggered) {
    struct Case {
        const char* name;
        std::function<void(kx::data::QuorvaneWorkspace&)> change;
        ZelResult result;
        Delays delays;  // what reaches the render engine when not triggered
    };
    // A result of 0 means the workspace was triggered, and then no delays may arrive. In the other
    // rows the delays of both outputs are sent, not just the changed one: raising out-b from 20 to
    // 35 still sends out-a with 10. Looks lie outside the screens, so changing them triggers
    // nothing.
    const Case cases[] = {
        {"unchanged", [](auto&) {}, ZEL_RESULT_NOT_ACTED_ON, {{"out-a", 10}, {"out-b", 20}}},
        {"one delay changed",
         [](auto& w) {
             w.mutable_zel_screens(1)
                 ->mutable_arrangement_single()
                 ->mutable_screens(0)
                 ->mutable_output_display()
                 ->set_video_delay(35);
         },
         ZEL_RESULT_NOT_ACTED_ON,
         {{"out-a", 10}, {"out-b", 35}}},
        {"only looks changed",
         [](auto& w) { w.add_audience_looks()->set_name("look"); },
         ZEL_RESULT_NOT_ACTED_ON,
         {{"out-a", 10}, {"out-b", 20}}},
        {"screen renamed", [](auto& w) { w.mutable_zel_screens(0)->set_name("Renamed"); }, 0, {}},
        {"output added",
         [](auto& w) {
             w.mutable_zel_screens(0)
                 ->mutable_arrangement_single()
                 ->add_screens()
                 ->mutable_output_display()
                 ->set_render_id("out-c");
         },
         0,
         {}},
        {"arrangement changed",
         [](auto& w) {
             auto* screen = w.mutable_zel_screens(0);
             // `single` is a copy by value, so its screens stay usable whatever creating the
             // combined arrangement does to the screen message.
             const auto single = screen->arrangement_single();
             screen->mutable_arrangement_combined()->mutable_screens()->CopyFrom(single.screens());
         },
         0,
         {}},
        {"delay of a new render id",
         [](auto& w) {
             auto* display = w.mutable_zel_screens(0)
                                 ->mutable_arrangement_single()
                                 ->mutable_screens(0)
                                 ->mutable_output_display();
             // The delay stays 10; only the id differs. As the stored workspace has no "out-new",
             // this counts as a changed screen and not as a delay update.
             display->set_render_id("out-new");
         },
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `SetUp` runs once for the whole table, so each row has to reset the flag and the store
        // itself before priming. Otherwise a row would be compared with what the row before it had
        // stored.
        ForgetFirstWorkspace();
        zel_data::GetWorkspaceStore().ResetForTesting();
        const auto base = WorkspaceWithOutputs({{"out-a", 10}, {"out-b", 20}});
        Prime(base);

        auto changed = base;
        c.change(changed);
        EXPECT_EQ(TriggerWorkspace(8, changed, 0), c.result);
        EXPECT_EQ(controllers.workspaceTriggers.size(), c.result == 0 ? 1u : 0u);
        EXPECT_THAT(controllers.delays, ::testing::UnorderedElementsAreArray(c.delays));
    }
}

TEST_F(WorkspaceUpdateTest, NewDelayIsStoredAfterTheUpdate) {
    Prime(WorkspaceWithOutputs({{"out-a", 10}}));
    EXPECT_EQ(TriggerWorkspace(2, WorkspaceWithOutputs({{"out-a", 99}}), 0),
              ZEL_RESULT_NOT_ACTED_ON);
    // The update was not triggered, yet the store must take the new delay, or later updates would
    // be compared with the outdated 10.
    EXPECT_EQ(StoredDelay(0), 99);
}

TEST_F(WorkspaceUpdateTest, DuplicateRenderIdsGiveOneDelayFromTheLastOutput) {
    kx::data::SendData message;
    *message.mutable_workspace() = WorkspaceWithOutputs({{"same", 10}, {"same", 30}});
    EXPECT_EQ(Send(message), 0);
    // Delays are collected by render id, so the second output overwrites the first: 10, then 30,
    // gives a single call with 30.
    EXPECT_THAT(controllers.delays, UnorderedElementsAre(std::make_pair(std::string("same"), 30)));
}

TEST_F(WorkspaceUpdateTest, SendDataWorkspaceAsksTheHostForClientData) {
    host.SetAnswerValue(ZEL_TRANSFER_CLIENT_CONTEXT, 4242);
    kx::data::SendData message;
    *message.mutable_workspace() = WorkspaceWithOutputs({{"out-a", 10}});
    EXPECT_EQ(Send(message), 0);

    ASSERT_EQ(controllers.workspaceTriggers.size(), 1u);
    const auto& trigger = controllers.workspaceTriggers[0];
    EXPECT_EQ(trigger.handle, 41);  // the engine's own handle
    EXPECT_EQ(trigger.clientData, 4242u);
    const auto transfers = host.Transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].kind, ZEL_TRANSFER_CLIENT_CONTEXT);
    // The host is told handle 41, which shows that the handle is acquired before the client data
    // is requested.
    EXPECT_EQ(transfers[0].context.triggerHandle, 41u);
    // The send-data road passes the delays even when it triggers.
    EXPECT_THAT(controllers.delays, UnorderedElementsAre(std::make_pair(std::string("out-a"), 10)));

    // The same workspace again: nothing to trigger, the delays still go, the answer stays 0.
    controllers.delays.clear();
    EXPECT_EQ(Send(message), 0);
    // The trigger list was not cleared before the second send, so a size still at 1 means that
    // nothing was added. The host was not asked for client data again either.
    EXPECT_EQ(controllers.workspaceTriggers.size(), 1u);
    EXPECT_EQ(host.Transfers().size(), 1u);
    EXPECT_THAT(controllers.delays, UnorderedElementsAre(std::make_pair(std::string("out-a"), 10)));
}

TEST_F(WorkspaceUpdateTest, UnparsableWorkspaceIsRefused) {
    // Both bytes have the varint continuation bit set, so the first field tag never ends and
    // protobuf parsing fails.
    const uint8_t garbage[] = {0xff, 0xff};
    EXPECT_EQ(dispatch.TriggerWorkspace(1, garbage, sizeof garbage, 0),
              ZEL_RESULT_INVALID_ARGUMENT);
    // A null buffer with a length and a real buffer without one are both refused, each as an
    // invalid argument.
    EXPECT_EQ(dispatch.TriggerWorkspace(1, nullptr, 4, 0), ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(dispatch.TriggerWorkspace(1, garbage, 0, 0), ZEL_RESULT_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace zel::testing
