/*
 * Checks the order, lifetime and shutdown rules of Event and of the DataWrapper properties that
 * raise it. A subscription lives in an EventId token, callbacks run on pool threads, and
 * WaitForPendingRaise lets a test see their results. For races, a Gate holds a callback in place
 * while an EventWaitProbe confirms that another thread has reached a given wait, so the order does
 * not hang on sleeps. The shutdown tests change process-wide state and must put it back.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Bounded.h"
#include "EventWaitProbe.h"
#include "Gate.h"
#include "HostRecorder.h"
#include "common/ThreadPool.h"
#include "base/runtime/DataWrapper.h"
#include "base/runtime/Event.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/ShutdownGate.h"

namespace zel_data {
namespace {

// Calls in the order they happened, safe to append from pool threads.
class CallLog {
public:
    // The entry is moved in under the lock. Entries returns a copy, so a comparison does not hold
    // up callbacks that are still adding.
    void Add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> Entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

TEST(ObservableEvent, NotificationsRunInRaiseOrderAndSubscribersInSubscriptionOrder) {
    Event<const int&> event;
    CallLog log;
    std::atomic<bool> ranOnRaisingThread{false};
    const std::thread::id raising = std::this_thread::get_id();
    // The tokens are kept because dropping one ends its subscription.
    std::vector<EventId> tokens;
    for (const char* name : {"a", "b", "c"}) {
        tokens.push_back(event.Add([&, name](const int& value) {
            // Once true the flag stays true, so a single callback on the raising thread is enough
            // to fail the test.
            ranOnRaisingThread = ranOnRaisingThread || std::this_thread::get_id() == raising;
            log.Add(std::string(name) + std::to_string(value));
        }));
    }
    std::vector<std::string> expected;
    for (int value = 0; value < 40; ++value) {
        // Forty raises follow each other without waiting, giving 120 entries in the order a0, b0,
        // c0, a1 and so on. The loop variable moves on meanwhile, so the matching numbers also
        // show that each notification kept its own value.
        event.Raise(value);
        for (const char* name : {"a", "b", "c"}) {
            expected.push_back(std::string(name) + std::to_string(value));
        }
    }
    WaitForPendingRaise(event);
    EXPECT_EQ(log.Entries(), expected);
    EXPECT_FALSE(ranOnRaisingThread.load());
}

TEST(ObservableEvent, ARaiseWithoutSubscribersIsNotDeliveredToLaterOnes) {
    Event<const int&> event;
    // Nobody listens yet, so this value is dropped and not kept for the subscriber added below.
    // The total of 1 after the second raise confirms it.
    event.Raise(1);
    std::atomic<int> calls{0};
    EventId token = event.Add([&](const int&) { ++calls; });
    WaitForPendingRaise(event);
    EXPECT_EQ(calls.load(), 0);
    event.Raise(2);
    WaitForPendingRaise(event);
    EXPECT_EQ(calls.load(), 1);
}

TEST(ObservableEvent, ASubscriberThatThrowsIsLoggedAndTheOthersStillRun) {
    zel::testing::HostRecorder host;
    Event<const int&> event;
    CallLog log;
    EventId first = event.Add([&](const int& v) { log.Add("first" + std::to_string(v)); });
    // Sits between the two others, so "last" proves that the notification goes on past the
    // exception, and the second raise proves that the thrower does not spoil later ones.
    EventId thrower = event.Add([](const int&) { throw std::runtime_error("boom"); });
    EventId last = event.Add([&](const int& v) { log.Add("last" + std::to_string(v)); });
    event.Raise(1);
    event.Raise(2);
    WaitForPendingRaise(event);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"first1", "last1", "first2", "last2"}));
    const std::vector<std::string> errors = host.LogLines(zel::kLogError);
    // One error line for each of the two raises, as the thrower stays subscribed after failing.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("boom"), std::string::npos);
}

TEST(ObservableEvent, TokensEndSubscriptionsAndMayOutliveTheirEvent) {
    std::atomic<int> calls{0};
    auto event = std::make_unique<Event<const int&>>();
    {
        // The token dies at the end of this block and takes its subscription with it, so the raise
        // below is counted once and not twice.
        EventId discarded = event->Add([&](const int&) { ++calls; });
    }
    EventId moved = event->Add([&](const int&) { ++calls; });
    // Moving hands the subscription over without ending it. The source is left empty, which the
    // next check reads through its conversion to bool.
    EventId target = std::move(moved);
    EXPECT_FALSE(moved);
    event->Raise(1);
    WaitForPendingRaise(*event);
    EXPECT_EQ(calls.load(), 1);

    target.Remove();
    // A second Remove on the same token must do nothing.
    target.Remove();
    event->Raise(2);
    WaitForPendingRaise(*event);
    EXPECT_EQ(calls.load(), 1);

    EventId outliving = event->Add([&](const int&) { ++calls; });
    event.reset();
    outliving.Remove();  // the event is gone: nothing to do, nothing to crash
    EXPECT_FALSE(outliving);
}

TEST(ObservableEvent, MoveAssignmentEndsTheSubscriptionItReplaces) {
    Event<const int&> event;
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    EventId token = event.Add([&](const int&) { ++first; });
    // The new subscription is made first and the old one ends as the token is overwritten, so the
    // raise reaches the second callback alone.
    token = event.Add([&](const int&) { ++second; });
    event.Raise(1);
    WaitForPendingRaise(event);
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 1);
}

// The owner of a subscription may be destroyed right after its token: once Remove returns, its
// callback must have finished.
TEST(ObservableEvent, RemovingWaitsForTheRunningCallback) {
    Event<const int&> event;
    zel::testing::Gate gate;
    std::atomic<bool> callbackReturned{false};
    // Held at the gate, so the callback is certain to be running when Remove is called. The flag
    // is set last, just before the callback returns.
    EventId token = event.Add([&](const int&) {
        gate.Arrive();
        gate.Wait();
        callbackReturned = true;
    });
    event.Raise(1);
    ASSERT_TRUE(gate.WaitArrived(1));
    bool returnedBeforeRemove = false;
    std::atomic<bool> removed{false};
    zel::testing::EventWaitProbe probe;
    std::thread remover([&] {
        token.Remove();
        // Sampled on the removing thread straight after Remove. It must be true, which means
        // Remove outlasted the callback. The plain bool is read by the test only after the join.
        returnedBeforeRemove = callbackReturned.load();
        removed = true;
    });
    EXPECT_TRUE(
        probe.WaitReached(zel_data::EventWait::kRemoval, 1, [&] { return removed.load(); }));
    EXPECT_FALSE(removed.load()) << "Remove returned while the callback was still running";
    // Reached even if the checks above fail, because they are EXPECT and not ASSERT. Otherwise the
    // callback would stay held and the joinable thread would be destroyed, which ends the program.
    gate.Open();
    remover.join();
    EXPECT_TRUE(returnedBeforeRemove);
    WaitForPendingRaise(event);
}

// The event's destructor waits for its running notification; a token removed meanwhile must wait
// for its callback as well, or its owner would be freed under the running callback.
TEST(ObservableEvent, RemovingWhileTheEventIsDestroyedStillWaitsForTheCallback) {
    auto event = std::make_unique<Event<const int&>>();
    zel::testing::Gate gate;
    std::atomic<bool> callbackReturned{false};
    EventId token = event->Add([&](const int&) {
        gate.Arrive();
        gate.Wait();
        callbackReturned = true;
    });
    event->Raise(1);
    ASSERT_TRUE(gate.WaitArrived(1));
    zel::testing::EventWaitProbe probe;
    zel::testing::Gate started;
    std::thread destroyer([&] {
        started.Arrive();
        // Blocks in the event's destructor, since the callback is still held at the gate.
        event.reset();
    });
    ASSERT_TRUE(started.WaitArrived(1));
    // Confirms that the destruction is under way before the token is removed. Without this the
    // remover could run first, and the case would be the same as the test above.
    ASSERT_TRUE(probe.WaitReached(zel_data::EventWait::kDestruction, 1));
    std::atomic<bool> removed{false};
    bool returnedBeforeRemove = false;
    std::thread remover([&] {
        started.Arrive();
        token.Remove();
        returnedBeforeRemove = callbackReturned.load();
        removed = true;
    });
    EXPECT_TRUE(
        probe.WaitReached(zel_data::EventWait::kRemoval, 1, [&] { return removed.load(); }));
    EXPECT_FALSE(removed.load()) << "Remove returned while the callback was still running";
    gate.Open();
    remover.join();
    destroyer.join();
    EXPECT_TRUE(returnedBeforeRemove);
}

TEST(ObservableEvent, ASubscriberMayEndItsOwnSubscriptionWithoutDeadlock) {
    Event<const int&> event;
    std::atomic<int> calls{0};
    // The callback is made before Add returns its token, so both share one object that is filled
    // in by the assignment. Copying the token itself into the callback would not work.
    auto token = std::make_shared<EventId>();
    *token = event.Add([&calls, token](const int&) {
        ++calls;
        // This Remove runs inside the callback it ends. Waiting for the running callback, as a
        // Remove from another thread does, would mean waiting for itself.
        token->Remove();
    });
    event.Raise(1);
    // Would bring the count to 2 if the subscription were still there.
    event.Raise(2);
    WaitForPendingRaise(event);
    EXPECT_EQ(calls.load(), 1);
}

TEST(ObservableEvent, SubscriptionsChangedDuringANotificationTakeEffectFromTheNext) {
    Event<const int&> event;
    CallLog log;
    // Both tokens are declared ahead of the first subscriber because its callback captures them by
    // reference.
    EventId removedLater;
    EventId addedLater;
    EventId first = event.Add([&](const int& v) {
        log.Add("first" + std::to_string(v));
        if (v == 1) {
            // The removed subscriber comes later in the same notification and is already skipped
            // there, so "removed1" does not appear. The added one has to wait for the next raise,
            // so "added1" does not appear either, but "added2" does.
            removedLater.Remove();
            addedLater = event.Add([&](const int& w) { log.Add("added" + std::to_string(w)); });
        }
    });
    removedLater = event.Add([&](const int& v) { log.Add("removed" + std::to_string(v)); });
    event.Raise(1);
    // Waits in between so that the second raise starts after the subscriptions have changed.
    WaitForPendingRaise(event);
    event.Raise(2);
    WaitForPendingRaise(event);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"first1", "first2", "added2"}));
}

// Subscribers must not raise or wait on their own event, but one that does must not hang the
// engine: the wait returns and the nested raise is delivered after the running one.
TEST(ObservableEvent, RaisingOrWaitingFromTheOwnNotificationDoesNotHang) {
    Event<const int&> event;
    CallLog log;
    EventId token = event.Add([&](const int& v) {
        log.Add(std::to_string(v));
        if (v == 1) {
            event.Raise(2);
            // Waiting for its own notification could never end, so this returns at once. The
            // nested value 2 has not been delivered yet, which is why "after" comes before "2" in
            // the log.
            WaitForPendingRaise(event);
            log.Add("after");
        }
    });
    event.Raise(1);
    WaitForPendingRaise(event);
    // The nested raise is a notification of its own behind the first, so a second wait follows
    // before the log is read.
    WaitForPendingRaise(event);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"1", "after", "2"}));
}

// Subscribers often set other properties. With every pool thread inside such a subscriber and
// the other event's notification still queued, no raise may wait for that queued notification.
TEST(ObservableEvent, NotificationsRaisingOtherEventsCannotStarveThePool) {
    // One source event per pool thread, so that holding each source's callback takes up the whole
    // pool.
    const int workers = static_cast<int>(common::ThreadPool::Shared().WorkerCount());
    Event<const int&> target;
    zel::testing::Gate delivered;
    EventId targetToken = target.Add([&](const int&) { delivered.Arrive(); });

    zel::testing::Gate busy;
    std::vector<std::unique_ptr<Event<const int&>>> sources;
    std::vector<EventId> tokens;
    for (int i = 0; i < workers; ++i) {
        sources.push_back(std::make_unique<Event<const int&>>());
        tokens.push_back(sources.back()->Add([&](const int& value) {
            busy.Arrive();
            busy.Wait();
            // Runs on every pool thread at about the same time, while an earlier notification of
            // the same target is still queued. If Raise waited for that one, no thread would be
            // left to run it.
            target.Raise(value);
        }));
    }
    for (int i = 0; i < workers; ++i) {
        sources[i]->Raise(i);
    }
    ASSERT_TRUE(busy.WaitArrived(workers));
    target.Raise(-1);  // queued: every pool thread is taken
    busy.Open();
    // One delivery for each worker's raise plus the queued -1. With four workers that is the
    // values 0 to 3 and -1, five in all.
    EXPECT_TRUE(delivered.WaitArrived(workers + 1));
    // The sources are waited for first because their callbacks raise the target. Once they have
    // finished, no further raise can come, and the last wait covers everything before the locals
    // go.
    for (auto& source : sources) {
        WaitForPendingRaise(*source);
    }
    WaitForPendingRaise(target);
}

// The shutdown state belongs to the process, so it is ended after each test, even one that failed
// halfway, or later tests would get no notifications.
class ShutdownGateTest : public ::testing::Test {
protected:
    void TearDown() override { EndShutdown(); }
};

TEST_F(ShutdownGateTest, SetsStoreButDoNotNotifyWhileShuttingDown) {
    DataWrapper<std::string> property;
    std::atomic<int> calls{0};
    EventId token = property.Subscribe([&](const std::string&) { ++calls; });

    BeginShutdown();
    EXPECT_TRUE(IsShuttingDown());
    // The answer still says that the value changed, and the snapshot below shows it stored. The
    // notification alone is left out.
    EXPECT_TRUE(property.Set(std::string("during")));
    property.WaitForPendingNotifications();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(property.Snapshot(), "during");

    EndShutdown();
    EXPECT_TRUE(property.Set(std::string("after")));
    property.WaitForPendingNotifications();
    // Exactly one call, for "after": the notification left out during the shutdown is not made up
    // for later.
    EXPECT_EQ(calls.load(), 1);
}

// A set that was already past the shutdown check when BeginShutdown began must not reach its
// subscribers once BeginShutdown has returned: either its notification ran before, or none runs.
TEST_F(ShutdownGateTest, ASetInFlightDoesNotNotifyAfterBeginShutdownReturned) {
    RenderStateStore& store = GetRenderStateStore();
    // BeginShutdown takes no argument, so the property comes from the shared store, where the
    // shutdown can find its running notification.
    DataWrapper<std::string>& property = store.StageMessage();
    zel::testing::Gate gate;
    std::atomic<bool> secondDelivered{false};
    EventId token = property.Subscribe([&](const std::string& value) {
        // The first value is held so that the set of "second" has something to wait behind. The
        // second value only leaves a mark that it was delivered.
        if (value == "first") {
            gate.Arrive();
            gate.Wait();
        } else if (value == "second") {
            secondDelivered = true;
        }
    });
    EXPECT_TRUE(property.Set(std::string("first")));
    ASSERT_TRUE(gate.WaitArrived(1));
    bool secondDeliveredAtReturn = false;
    zel::testing::EventWaitProbe probe;
    zel::testing::FinishesWithin(std::chrono::seconds(10), "shutdown with a set in flight", [&] {
        // This set waits for the held notification, past the check that the engine runs on.
        zel::testing::Gate started;
        std::thread writer([&] {
            started.Arrive();
            EXPECT_TRUE(property.Set(std::string("second")));
        });
        ASSERT_TRUE(started.WaitArrived(1));
        ASSERT_TRUE(probe.WaitReached(zel_data::EventWait::kRaise, 1));
        std::thread teardown([&] {
            BeginShutdown();
            // Taken the moment BeginShutdown returns, as the reference for the final comparison.
            secondDeliveredAtReturn = secondDelivered.load();
        });
        // BeginShutdown is past its flag and waits for the held notification.
        ASSERT_TRUE(probe.WaitReached(zel_data::EventWait::kPending, 1));
        EXPECT_TRUE(IsShuttingDown());
        // Opened once both threads are known to be waiting, so the writer and the shutdown are
        // released by the same event and either may go first.
        gate.Open();
        teardown.join();
        writer.join();
    });
    property.WaitForPendingNotifications();
    // Both orders are allowed. Delivered before the return gives true and true, not delivered at
    // all gives false and false. The failure is false followed by true.
    EXPECT_EQ(secondDelivered.load(), secondDeliveredAtReturn)
        << "a subscriber ran after BeginShutdown returned";
    // The callback refers to locals of this test while the property outlives it, so the
    // subscription ends first. The store is then reset so that later tests do not find these
    // values.
    token.Remove();
    EndShutdown();
    store.ResetForTesting();
}

TEST(ObservableEvent, QuickSetsEachCarryTheirOwnValue) {
    DataWrapper<std::string> property;
    CallLog log;
    zel::testing::Gate gate;
    EventId token = property.Subscribe([&](const std::string& value) {
        if (value == "one") {
            gate.Arrive();
            gate.Wait();
        }
        // Logged after the hold, when the set of "two" is already under way. The reference must
        // still read "one", so a notification may not look at the stored value afresh.
        log.Add(value);
    });
    EXPECT_TRUE(property.Set(std::string("one")));
    ASSERT_TRUE(gate.WaitArrived(1));
    zel::testing::EventWaitProbe probe;
    // Runs on its own thread because this set waits for the held notification of "one", and the
    // gate is opened by the test thread.
    std::thread second([&] { EXPECT_TRUE(property.Set(std::string("two"))); });
    ASSERT_TRUE(probe.WaitReached(zel_data::EventWait::kRaise, 1));
    gate.Open();
    second.join();
    property.WaitForPendingNotifications();
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace zel_data
