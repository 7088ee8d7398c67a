/*
 * Checks how MediaStateWrapper divides changes between two events: one for the whole value and one
 * for the current and remaining times alone. The first test stores a starting state, subscribes to
 * both events, sets a second state and compares the answer of Set, the calls and the stored value.
 * The second holds a time notification open while another set waits behind it, to show that
 * reading the value from a subscriber does not deadlock. Subscribers run apart from the setting
 * thread, so results are compared after WaitForPendingNotifications.
 */
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <thread>

#include <gtest/gtest.h>

#include "Bounded.h"
#include "EventWaitProbe.h"
#include "Gate.h"

#include "base/runtime/MediaStateWrapper.h"

namespace zel_data {
namespace {

// The playlist name is the same in every state, so two results differ only in the arguments given.
std::optional<MediaState> Playing(float current, float remaining, bool playing = true) {
    MediaState state;
    state.set_is_playing(playing);
    state.set_current_time(current);
    state.set_time_remaining(remaining);
    state.set_playlist_name("Walk-in");
    return state;
}

const float kNotANumber = std::numeric_limits<float>::quiet_NaN();

TEST(MediaStateWrapper, TimeOnlyChangesGoToTheTimeEventAlone) {
    struct Case {
        const char* name;
        std::optional<MediaState> first;
        std::optional<MediaState> second;
        bool setAnswers;
        int wholeValueCalls;
        std::vector<std::pair<float, float>> timeCalls;
    };
    // Set answers true when the whole-value event is raised. A change of the times alone answers
    // false although the value is stored, for example (1, 9) to (2, 8) gives one time call {2, 8}.
    // A NaN is not equal even to itself, so setting the same NaN state again counts as a full
    // change.
    const Case cases[] = {
        {"only the two times moved", Playing(1, 9), Playing(2, 8), false, 0, {{2, 8}}},
        {"only the current time moved", Playing(1, 9), Playing(1.5f, 9), false, 0, {{1.5f, 9}}},
        {"times and is_playing changed", Playing(1, 9), Playing(2, 8, false), true, 1, {}},
        {"nothing changed", Playing(1, 9), Playing(1, 9), false, 0, {}},
        {"another field changed, times equal", Playing(1, 9), Playing(1, 9, false), true, 1, {}},
        {"NaN time over NaN time", Playing(kNotANumber, 9), Playing(kNotANumber, 9), true, 1, {}},
        {"filled over empty", std::nullopt, Playing(1, 9), true, 1, {}},
        {"empty over filled", Playing(1, 9), std::nullopt, true, 1, {}},
        {"empty over empty", std::nullopt, std::nullopt, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaStateWrapper property;
        std::optional<MediaState> first = c.first;
        // Done before anyone subscribes, so the starting state adds nothing to the counts below.
        property.Set(std::move(first));

        std::atomic<int> wholeValueCalls{0};
        std::mutex timesMutex;
        std::vector<std::pair<float, float>> timeCalls;
        EventId whole =
            property.Subscribe([&](const std::optional<MediaState>&) { ++wholeValueCalls; });
        EventId times = property.SubscribeToTimes([&](float current, float remaining) {
            // The callback runs on another thread, so the list is guarded here and again where it
            // is compared.
            std::lock_guard lock(timesMutex);
            timeCalls.emplace_back(current, remaining);
        });

        std::optional<MediaState> second = c.second;
        EXPECT_EQ(property.Set(std::move(second)), c.setAnswers);
        property.WaitForPendingNotifications();
        EXPECT_EQ(wholeValueCalls.load(), c.wholeValueCalls);
        {
            std::lock_guard lock(timesMutex);
            EXPECT_EQ(timeCalls, c.timeCalls);
        }

        // Whatever was raised, the stored value is the new one.
        const std::optional<MediaState> stored = property.Snapshot();
        ASSERT_EQ(stored.has_value(), c.second.has_value());
        // A NaN time is left out because EXPECT_EQ on it would fail even when the right value was
        // stored.
        if (c.second && !std::isnan(c.second->current_time())) {
            EXPECT_EQ(stored->current_time(), c.second->current_time());
            EXPECT_EQ(stored->time_remaining(), c.second->time_remaining());
            EXPECT_EQ(stored->is_playing(), c.second->is_playing());
        }
    }
}

// A time subscriber that reads the whole value takes the shared lock; the next time-only set must
// not wait for that subscriber while it holds the value exclusively.
TEST(MediaStateWrapper, ATimeSubscriberMayReadTheValue) {
    MediaStateWrapper property;
    property.Set(Playing(1, 9));
    zel::testing::Gate held;
    std::mutex readMutex;
    std::vector<bool> playingSeen;
    EventId token = property.SubscribeToTimes([&](float current, float) {
        // Holds the first notification alone. The later one, with current time 3, passes straight
        // through, so a single Open is enough.
        if (current == 2) {
            held.Arrive();
            held.Wait();
        }
        // Runs after the hold, at a time when the second set is known to be waiting. If that set
        // kept the value locked, this read would wait for the set and the set for this subscriber.
        const bool playing = property.Read([](const std::optional<MediaState>& stored) {
            return stored.has_value() && stored->is_playing();
        });
        std::lock_guard guard(readMutex);
        playingSeen.push_back(playing);
    });
    zel::testing::FinishesWithin(std::chrono::seconds(10), "time-only sets", [&] {
        EXPECT_FALSE(property.Set(Playing(2, 8)));
        ASSERT_TRUE(held.WaitArrived(1));
        zel::testing::EventWaitProbe probe;
        zel::testing::Gate started;
        // Set waits here until the held notification has finished, so it needs a thread of its own
        // while the test opens the gate.
        std::thread next([&] {
            started.Arrive();
            EXPECT_FALSE(property.Set(Playing(3, 7)));
        });
        ASSERT_TRUE(started.WaitArrived(1));
        ASSERT_TRUE(probe.WaitReached(zel_data::EventWait::kRaise, 1));  // the next set waits now
        held.Open();
        next.join();
        property.WaitForPendingNotifications();
    });
    std::lock_guard guard(readMutex);
    // One entry for time 2 and one for time 3. Both states are playing, so both reads must have
    // found a stored value.
    EXPECT_EQ(playingSeen, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace zel_data
