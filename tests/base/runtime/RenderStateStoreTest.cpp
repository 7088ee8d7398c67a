/*
 * Tests the process-wide render state store: removing timers, keeping values across a shutdown,
 * and making shutdown wait for subscribers. The tests work on the one shared store, so the fixture
 * resets it around each of them. Changes go in through Set or RemoveTimerState and come back
 * through Snapshot or a subscriber callback. Callbacks may still be pending when a change returns,
 * so a test first waits for them, or holds one open with a gate, before it judges the result.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventWaitProbe.h"
#include "Gate.h"
#include "clearGroups.pb.h"
#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/ShutdownGate.h"
#include "base/runtime/WorkspaceStore.h"
#include "uuid.pb.h"
#include "zelCore.pb.h"

namespace zel_data {
namespace {

using kx::data::TimerRuntimeState;

// The third UUID contains letters, so it can be given in upper case to check that matching ignores
// letter case. The other two are digits only and could not show that.
const char* const kUuidA = "11111111-1111-1111-1111-111111111111";
const char* const kUuidB = "22222222-2222-2222-2222-222222222222";
const char* const kUuidC = "cccccccc-3333-3333-3333-333333333333";

TimerRuntimeState Timer(const char* uuid, const char* name) {
    TimerRuntimeState state;
    state.mutable_timer_uuid()->set_string(uuid);
    state.set_timer_name(name);
    return state;
}

kx::data::UUID Uuid(const std::string& text) {
    kx::data::UUID uuid;
    uuid.set_string(text);
    return uuid;
}

class RenderStateStoreTest : public ::testing::Test {
protected:
    void SetUp() override { GetRenderStateStore().ResetForTesting(); }
    void TearDown() override {
        // Runs even when no shutdown was begun, so a test that stops halfway does not leave the
        // process in shutdown for the next one.
        EndShutdown();
        GetRenderStateStore().ResetForTesting();
    }
};

TEST_F(RenderStateStoreTest, RemoveTimerStateFindsByUuidFirstThenByName) {
    struct Case {
        const char* name;
        std::string uuid;
        std::string timerName;
        std::vector<std::string> remaining;  // names, in order
        bool raised;
    };
    // In the first case the UUID names "third" and the name says "first". The expected rest is
    // first and second; if the name took precedence it would be second and third.
    const Case cases[] = {
        {"UUID wins over a name that matches another entry",
         kUuidC,
         "first",
         {"first", "second"},
         true},
        {"UUID in upper case",
         "CCCCCCCC-3333-3333-3333-333333333333",
         "",
         {"first", "second"},
         true},
        {"unparsable UUID falls back to the name", "nonsense", "second", {"first", "third"}, true},
        {"middle one removed, order kept", kUuidB, "", {"first", "third"}, true},
        {"nothing matches", "", "absent", {"first", "second", "third"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderStateStore& store = GetRenderStateStore();
        store.TimerStates().Set(
            std::vector{Timer(kUuidA, "first"), Timer(kUuidB, "second"), Timer(kUuidC, "third")});
        // The subscription is made after the initial Set, because the counter is meant to see the
        // removal alone.
        std::atomic<int> raised{0};
        EventId token =
            store.TimerStates().Subscribe([&](const std::vector<TimerRuntimeState>&) { ++raised; });

        store.RemoveTimerState(Uuid(c.uuid), c.timerName);
        // Without this wait the counter could still be 0 when it is read, and the case that
        // expects no notification would prove nothing.
        store.TimerStates().WaitForPendingNotifications();

        std::vector<std::string> names;
        for (const TimerRuntimeState& state : store.TimerStates().Snapshot()) {
            names.push_back(state.timer_name());
        }
        EXPECT_EQ(names, c.remaining);
        EXPECT_EQ(raised.load(), c.raised ? 1 : 0);
    }
}

TEST_F(RenderStateStoreTest, StoresAreProcessWideAndKeepTheirValues) {
    EXPECT_EQ(&GetRenderStateStore(), &GetRenderStateStore());
    EXPECT_EQ(&GetWorkspaceStore(), &GetWorkspaceStore());
    GetRenderStateStore().StageMessage().Set(std::string("Doors open"));
    BeginShutdown();
    EndShutdown();
    EXPECT_EQ(GetRenderStateStore().StageMessage().Snapshot(), "Doors open");
}

// Teardown must not overlap a subscriber that is still running, whichever event it is on.
TEST_F(RenderStateStoreTest, BeginShutdownWaitsForRunningNotifications) {
    // Each event has its own callback signature, so subscribe wraps a plain body to fit it and
    // change makes that event fire.
    struct Case {
        const char* name;
        std::function<EventId(std::function<void()>)> subscribe;
        std::function<void()> change;
    };
    RenderStateStore& store = GetRenderStateStore();
    const Case cases[] = {
        {"whole-value event",
         [&](std::function<void()> body) {
             return store.StageMessage().Subscribe([body](const std::string&) { body(); });
         },
         [&] { store.StageMessage().Set(std::string("changed")); }},
        {"media time event",
         [&](std::function<void()> body) {
             return store.AudioMediaState().SubscribeToTimes([body](float, float) { body(); });
         },
         [&] {
             MediaState playing;
             playing.set_current_time(1);
             store.AudioMediaState().Set(std::optional(playing));
             // Moves the time from 1 to 2 within a state that is already present, so the time
             // itself changes and not just the presence of a state.
             playing.set_current_time(2);
             store.AudioMediaState().Set(std::optional(playing));
         }},
        {"active clear group",
         [&](std::function<void()> body) {
             return store.ActiveClearGroup().Subscribe(
                 [body](const std::optional<kx::data::ClearGroupsDocument_ClearGroup>&) {
                     body();
                 });
         },
         [&] {
             store.ActiveClearGroup().Set(
                 std::optional<kx::data::ClearGroupsDocument_ClearGroup>(std::in_place));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zel::testing::Gate gate;
        std::atomic<bool> subscriberReturned{false};
        EventId token = c.subscribe([&] {
            // Reports that the callback is running, then parks it there until the test opens the
            // gate.
            gate.Arrive();
            gate.Wait();
            subscriberReturned = true;
        });
        c.change();
        ASSERT_TRUE(gate.WaitArrived(1));
        // A plain bool is enough here, since it is read after the join. The flag below is read
        // while the thread still runs and must be atomic.
        bool returnedFirst = false;
        std::atomic<bool> returned{false};
        zel::testing::EventWaitProbe probe;
        std::thread teardown([&] {
            BeginShutdown();
            returnedFirst = subscriberReturned.load();
            returned = true;
        });
        // Waits for the teardown thread to reach its wait. Otherwise the next check could pass
        // merely because the thread had not started yet.
        EXPECT_TRUE(
            probe.WaitReached(zel_data::EventWait::kPending, 1, [&] { return returned.load(); }));
        EXPECT_FALSE(returned.load()) << "BeginShutdown returned while a subscriber still ran";
        // Must come before the join: the subscriber waits for the gate and BeginShutdown waits for
        // the subscriber, so joining first would hang. The checks above are EXPECT, not ASSERT, so
        // that a failure still reaches the join; destroying a joinable std::thread ends the
        // process.
        gate.Open();
        teardown.join();
        EXPECT_TRUE(returnedFirst);
        EndShutdown();
        store.ResetForTesting();
    }
}

}  // namespace
}  // namespace zel_data
