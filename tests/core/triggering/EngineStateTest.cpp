// The trigger engine's own state kept apart from it: the execute queue, the layer slots and the
// shutdown state.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/triggering/ExecuteQueue.h"
#include "core/triggering/LayerSlots.h"
#include "core/triggering/ShutdownState.h"
#include "core/triggering/TriggerHost.h"

namespace zel::triggering {
namespace {

// Each case pushes its times with handles counting up from 1, then drains the queue through Top
// and Pop. The second case queues 5.0 twice and expects both back, so equal times are not merged;
// which of the two handles comes first is not checked.
TEST(EngineStateTest, ExecuteQueueHandsOutTheEarliestFirstWhateverTheOrderQueued) {
    struct Case {
        std::vector<double> queued;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {{3.0, 1.0, 2.0}, {1.0, 2.0, 3.0}},
        {{5.0, 5.0, 0.5}, {0.5, 5.0, 5.0}},
        {{-1.0}, {-1.0}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        ExecuteQueue queue;
        uint64_t handle = 1;
        for (double time : c.queued) {
            queue.Push(time, handle++);
        }
        EXPECT_EQ(queue.Size(), c.queued.size());
        std::vector<double> popped;
        while (!queue.Empty()) {
            popped.push_back(queue.Top().time);
            queue.Pop();
        }
        EXPECT_EQ(popped, c.expected);
    }
}

// An owner with no operations: the entries alone, no resource has an owner to report to.
struct NoOperations final : LayerSlots::Owner {
    std::pair<LayerSlots::OperationPtr, LayerSlots::StepPtr> FindResourceOwner(
        const LayerSlots::ResourcePtr&) const override {
        return {};
    }
    LayerSlots::OperationPtr FindOperation(uint64_t) const override { return nullptr; }
    LayerSlots::OperationPtr ExecutingOperation() const override { return nullptr; }
    void ReportResource(const triggering::resources::TriggerableResource&, int32_t,
                        const ZelResourceStateDetail*) override {}
    void ReportError(const std::string&) const override {}
    void CheckOperationProgress(const LayerSlots::OperationPtr&) override {}
    void CancelCompletionEvents(const LayerSlots::OperationPtr&) override {}
    void CancelDelayedActivation(const LayerSlots::ResourcePtr&) override {}
    triggering::ITriggerHost& Host() const override { return *host; }
    std::weak_ptr<rendering::IRenderer> Renderer() const override { return {}; }
    void ThreadCheck() const override {}
    // Host() hands out a reference to this object, so the owner has to keep it alive for as long
    // as the slots may ask for it.
    std::shared_ptr<triggering::ITriggerHost> host = triggering::MakeInstanceTriggerHost();
};

TEST(EngineStateTest, LayerSlotsKeepTheDefaultEntryAndDropEmptyOnes) {
    // Declared before the slots, so it is destroyed after them.
    NoOperations owner;
    LayerSlots slots(owner);
    for (int32_t layer = 0; layer < LayerSlots::kLayerCount; ++layer) {
        EXPECT_EQ(slots.Count(layer), 1u) << layer;
    }
    // One below the first layer and one past the last: Count answers 0 for both instead of
    // failing.
    EXPECT_EQ(slots.Count(-1), 0u);
    EXPECT_EQ(slots.Count(LayerSlots::kLayerCount), 0u);

    ZelUUID slot{};
    slot.data1 = 7;
    // 99 is no index these lookups should give, so the -1 below proves that Find writes the index
    // on a miss too.
    int32_t index = 99;
    EXPECT_EQ(slots.Find(3, slot, &index, false), nullptr);
    EXPECT_EQ(index, -1);
    // With the last argument true a miss adds an entry. The default one holds index 0, so the new
    // one gets 1, and the next lookup must return the same pointer.
    LayerSlots::Entry* made = slots.Find(3, slot, &index, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(slots.Find(3, slot, &index, false), made);
    EXPECT_EQ(slots.Find(3, ZelUUID{}, &index, false), &slots[3][0]);
    EXPECT_EQ(index, 0);

    slots.Tidy();  // the new entry holds nothing, the default one stays though it holds nothing
    EXPECT_EQ(slots.Count(3), 1u);
    // The index pointer may be null. `made` is not used after Tidy, because the entry it pointed
    // to has been dropped.
    EXPECT_EQ(slots.Find(3, slot, nullptr, false), nullptr);
}

TEST(EngineStateTest, ShutdownCancelsOnceAndFinishesOnceWhenNothingIsLeft) {
    ShutdownState shutdown;
    EXPECT_FALSE(shutdown.Began());
    EXPECT_FALSE(shutdown.TakeCancelPass());
    auto done = shutdown.Begin();
    EXPECT_TRUE(shutdown.Began());
    EXPECT_TRUE(shutdown.TakeCancelPass());
    EXPECT_FALSE(shutdown.TakeCancelPass());
    // The argument says whether nothing is left. A refusal with false must not use up the single
    // finish, so the call with true right after it still succeeds.
    EXPECT_FALSE(shutdown.TakeFinish(false));
    ASSERT_TRUE(shutdown.TakeFinish(true));
    shutdown.Finish();
    EXPECT_FALSE(shutdown.TakeFinish(true));
    // A wait of zero seconds just polls, so a Finish that did not complete the future from Begin
    // fails the test instead of hanging it.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
}  // namespace zel::triggering
