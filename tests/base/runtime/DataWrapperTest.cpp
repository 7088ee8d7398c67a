/*
 * Checks which writes to a DataWrapper count as a change, what its subscribers hear, and that
 * writers do not deadlock when subscribers set other properties. Most change rules run through
 * SetTwice, which stores one value, subscribes, stores a second and returns both the result of Set
 * and the number of notifications. Notifications may still be pending when a write returns, so the
 * tests call WaitForPendingNotifications before they look at what a subscriber recorded.
 */
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <thread>

#include <gtest/gtest.h>

#include "Bounded.h"
#include "EventWaitProbe.h"
#include "Gate.h"

#include "base/runtime/DataWrapper.h"
#include "uuid.pb.h"
#include "zelCore.pb.h"

namespace zel_data {
namespace {

using kx::data::TriggerTransferRenderState_TimecodeState;
using Timecode = TriggerTransferRenderState_TimecodeState;

struct Outcome {
    bool changed;
    int notified;
};

// Stores `first`, then sets `second` with one subscriber listening.
template <typename T>
Outcome SetTwice(T first, T second) {
    DataWrapper<T> property;
    // Set before subscribing, so the count covers the second value alone.
    property.Set(std::move(first));
    std::atomic<int> notified{0};
    EventId token = property.Subscribe([&](const T&) { ++notified; });
    const bool changed = property.Set(std::move(second));
    // Besides making the count final, this keeps a late notification from touching notified after
    // the function has returned.
    property.WaitForPendingNotifications();
    return {changed, notified.load()};
}

// The status is fixed to Playing, so two results differ only in time or fps unless the caller
// changes more.
Timecode MakeTimecode(float time, float fps) {
    Timecode state;
    state.set_status(Timecode::Playing);
    state.set_time(time);
    state.set_fps(fps);
    return state;
}

kx::data::UUID MakeUuid(const std::string& text) {
    kx::data::UUID uuid;
    uuid.set_string(text);
    return uuid;
}

// The same UUID in two letter cases: equal as an identifier, different as text.
const std::string kUpper = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const std::string kLower = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(DataWrapper, ChangeDetectionFollowsTheRuleOfEachValueKind) {
    struct Case {
        const char* name;
        std::function<Outcome()> run;
        bool changed;
    };
    // Small float moves are ignored: 1e-6 lies below 2^-18, about 3.8e-6, while 1e-3 lies above
    // it. NaN never equals itself, so storing it again counts as a change. A single UUID is
    // compared by its parsed value, and empty or unparsable text never matches, not even itself.
    // Inside a list that rule does not apply, so a different letter case there is a change.
    const Case cases[] = {
        {"equal messages", [] { return SetTwice(MakeTimecode(1, 30), MakeTimecode(1, 30)); },
         false},
        {"float moved by less than 2^-18",
         [] { return SetTwice(MakeTimecode(1.0f, 30), MakeTimecode(1.0f + 1e-6f, 30)); }, false},
        {"float moved by 1e-3",
         [] { return SetTwice(MakeTimecode(1.0f, 30), MakeTimecode(1.001f, 30)); }, true},
        {"NaN float over NaN float",
         [] { return SetTwice(MakeTimecode(kNaN, 30), MakeTimecode(kNaN, 30)); }, true},
        {"other enum value",
         [] {
             // Time and fps stay equal, so the status alone has to make the difference.
             Timecode stopped = MakeTimecode(1, 30);
             stopped.set_status(Timecode::Stopped);
             return SetTwice(MakeTimecode(1, 30), stopped);
         },
         true},
        {"same list",
         [] {
             return SetTwice(std::vector{MakeTimecode(1, 30), MakeTimecode(2, 30)},
                             std::vector{MakeTimecode(1, 30), MakeTimecode(2, 30)});
         },
         false},
        {"same elements in another order",
         [] {
             // Lists are compared position by position, not as sets.
             return SetTwice(std::vector{MakeTimecode(1, 30), MakeTimecode(2, 30)},
                             std::vector{MakeTimecode(2, 30), MakeTimecode(1, 30)});
         },
         true},
        {"longer list with the same prefix",
         [] {
             // The extra element equals the first one, so only the length tells the lists apart.
             return SetTwice(std::vector{MakeTimecode(1, 30)},
                             std::vector{MakeTimecode(1, 30), MakeTimecode(1, 30)});
         },
         true},
        {"empty optional over empty optional",
         [] { return SetTwice(std::optional<Timecode>(), std::optional<Timecode>()); }, false},
        {"filled optional over empty optional",
         [] { return SetTwice(std::optional<Timecode>(), std::optional(MakeTimecode(1, 30))); },
         true},
        {"empty optional over filled optional",
         [] { return SetTwice(std::optional(MakeTimecode(1, 30)), std::optional<Timecode>()); },
         true},
        {"equal filled optionals",
         [] {
             return SetTwice(std::optional(MakeTimecode(1, 30)),
                             std::optional(MakeTimecode(1, 30)));
         },
         false},
        {"same double", [] { return SetTwice(2.5, 2.5); }, false},
        {"NaN double over NaN double",
         [] {
             return SetTwice(std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::quiet_NaN());
         },
         true},
        {"same string", [] { return SetTwice(std::string("abc"), std::string("abc")); }, false},
        {"string with other bytes", [] { return SetTwice(std::string("abc"), std::string("abC")); },
         true},
        {"UUID in another letter case", [] { return SetTwice(MakeUuid(kUpper), MakeUuid(kLower)); },
         false},
        {"no UUID over no UUID", [] { return SetTwice(MakeUuid(""), MakeUuid("")); }, true},
        {"same unparsable UUID text",
         [] { return SetTwice(MakeUuid("not-a-uuid"), MakeUuid("not-a-uuid")); }, true},
        {"UUID list in another letter case",
         [] { return SetTwice(std::vector{MakeUuid(kUpper)}, std::vector{MakeUuid(kLower)}); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = c.run();
        EXPECT_EQ(outcome.changed, c.changed);
        // A change must notify exactly once, and a rejected value not at all.
        EXPECT_EQ(outcome.notified, c.changed ? 1 : 0);
    }
}

TEST(DataWrapper, MovingSetTakesTheListOnlyWhenItChanged) {
    DataWrapper<std::vector<Timecode>> property;
    std::vector<Timecode> list{MakeTimecode(1, 30), MakeTimecode(2, 30)};
    EXPECT_TRUE(property.Set(std::move(list)));
    // The accepted list was moved into the property, which leaves the source empty.
    EXPECT_TRUE(list.empty());

    std::vector<Timecode> same{MakeTimecode(1, 30), MakeTimecode(2, 30)};
    EXPECT_FALSE(property.Set(std::move(same)));
    // The comparison comes before the move, so a caller whose value is rejected still has its
    // list.
    EXPECT_EQ(same.size(), 2u);

    std::vector<Timecode> copied{MakeTimecode(3, 30)};
    EXPECT_TRUE(property.Set(copied));
    // An lvalue is copied even when it is accepted, so the caller's list keeps its element.
    EXPECT_EQ(copied.size(), 1u);
    const std::vector<Timecode> stored = property.Snapshot();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FLOAT_EQ(stored[0].time(), 3);
}

TEST(DataWrapper, UpdateRaisesOnlyWhenTheMutatorReportsAChange) {
    DataWrapper<Timecode> property;
    std::vector<float> seen;
    std::mutex seenMutex;
    EventId token = property.Subscribe([&](const Timecode& value) {
        // The subscriber may run on another thread, so seen is guarded here and again at the final
        // check.
        std::lock_guard lock(seenMutex);
        seen.push_back(value.time());
    });
    // The mutator's result decides whether subscribers are told. A new Timecode has time 0, so 4
    // is a change, the second 4 is not, and 5 is one again.
    const auto setTime = [](Timecode& value, float time) {
        if (value.time() == time) {
            return false;
        }
        value.set_time(time);
        return true;
    };
    EXPECT_TRUE(property.Update(setTime, 4.0f));
    EXPECT_FALSE(property.Update(setTime, 4.0f));
    EXPECT_TRUE(property.Update(setTime, 5.0f));
    property.WaitForPendingNotifications();
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<float>{4.0f, 5.0f}));
}

// Readers get results, never references into the stored value; a quiet write changes the value
// and nobody hears of it, so the next set of the old value is a change again.
TEST(DataWrapper, ReadsReturnCopiesAndQuietWritesNotifyNoOne) {
    DataWrapper<std::string> property;
    property.Set(std::string("first"));
    // The lambda returns a reference into the stored string, yet Read's own type must be a plain
    // std::string. Handing the reference on would let a caller use the value outside the lock.
    static_assert(
        std::is_same_v<decltype(property.Read(
                           [](const std::string& stored) -> const std::string& { return stored; })),
                       std::string>);
    EXPECT_EQ(property.Read([](const std::string& stored) { return stored.size(); }), 5u);
    std::atomic<int> notified{0};
    EventId token = property.Subscribe([&](const std::string&) { ++notified; });
    // Taken before the quiet write, so it shows below that a snapshot does not follow later
    // changes.
    const std::string copy = property.Snapshot();
    property.WriteWithoutNotifying([](std::string& stored) { stored = "quiet"; });
    property.WaitForPendingNotifications();
    EXPECT_EQ(copy, "first");
    EXPECT_EQ(property.Snapshot(), "quiet");
    EXPECT_EQ(notified.load(), 0);
    // Neither the reads nor the quiet write may leave the property locked.
    EXPECT_FALSE(property.IsLockedForTesting());
    // Write relies on the mutator's answer: true raises the one notification expected below.
    EXPECT_TRUE(property.Write([](std::string& stored) {
        stored = "first";
        return true;
    }));
    property.WaitForPendingNotifications();
    EXPECT_EQ(notified.load(), 1);
}

// Subscribers often set other properties. Two ordinary writers, each waiting for the previous
// notification of its own property, must not hold that property while they wait: P's subscriber
// sets Q while Q's subscriber sets P.
TEST(DataWrapper, SubscribersSettingEachOthersPropertyDoNotDeadlockWriters) {
    DataWrapper<std::string> p;
    DataWrapper<std::string> q;
    // Both subscribers stop at this gate, which keeps the notifications for "p1" and "q1"
    // unfinished until the test opens it.
    zel::testing::Gate held;
    EventId onP = p.Subscribe([&](const std::string& value) {
        // Reacting to the first value alone stops the two subscribers from setting each other's
        // property forever.
        if (value == "p1") {
            held.Arrive();
            held.Wait();
            q.Set(std::string("from p"));
        }
    });
    EventId onQ = q.Subscribe([&](const std::string& value) {
        if (value == "q1") {
            held.Arrive();
            held.Wait();
            p.Set(std::string("from q"));
        }
    });
    // Runs under a time limit, so a deadlock ends the test program with a message instead of
    // hanging it.
    zel::testing::FinishesWithin(std::chrono::seconds(10), "crossed writers", [&] {
        p.Set(std::string("p1"));
        q.Set(std::string("q1"));
        // From here both first notifications are known to be in progress, so the next writers have
        // something to wait for.
        ASSERT_TRUE(held.WaitArrived(2));
        // Created before the writer threads, so that it is in place when they reach their wait.
        zel::testing::EventWaitProbe probe;
        zel::testing::Gate started;
        std::thread writerP([&] {
            started.Arrive();
            p.Set(std::string("p2"));
        });
        std::thread writerQ([&] {
            started.Arrive();
            q.Set(std::string("q2"));
        });
        ASSERT_TRUE(started.WaitArrived(2));
        // Arriving at started only shows that the threads run. Opening the gate before both
        // writers really wait could let the test pass without ever creating the crossed situation.
        ASSERT_TRUE(probe.WaitReached(zel_data::EventWait::kRaise, 2));  // both writers wait now
        // Each subscriber now sets the other property while a writer is waiting on it; a writer
        // holding its property during that wait would block the subscriber it waits for.
        held.Open();
        writerP.join();
        writerQ.join();
        p.WaitForPendingNotifications();
        q.WaitForPendingNotifications();
    });
    const std::string storedP = p.Snapshot();
    const std::string storedQ = q.Snapshot();
    // The waiting writer and the other property's subscriber race, so either value may be stored
    // last. "p1" cannot remain, since both write after it.
    EXPECT_TRUE(storedP == "p2" || storedP == "from q") << storedP;
    EXPECT_TRUE(storedQ == "q2" || storedQ == "from p") << storedQ;
}

TEST(DataWrapper, UnknownFieldsTakePartInTheComparison) {
    // A newer host may send fields this engine does not know; a change in them is still a change.
    Timecode withUnknown = MakeTimecode(1, 30);
    // Adds field 99, which the message type does not define, to one side only; the known fields
    // stay equal.
    withUnknown.GetReflection()->MutableUnknownFields(&withUnknown)->AddVarint(99, 1);
    EXPECT_TRUE(SetTwice(MakeTimecode(1, 30), withUnknown).changed);
}

}  // namespace
}  // namespace zel_data
