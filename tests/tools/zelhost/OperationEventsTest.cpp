#include "OperationEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zelhost {
namespace {

// The host's side as zelhost runs it while it serves: activations recorded, and the engine's
// answer to each (it goes on air, then the next cue releases it) reported as the engine does.
struct OperationEventsHost {
    OperationEvents events;
    std::mutex mutex;
    std::vector<uint64_t> activated;
    uint64_t highest = 0;

    int Activate(int firstMs = 20) {
        return ActivatePrepared(
            events,
            [this](uint64_t handle) {
                {
                    std::lock_guard lock(mutex);
                    activated.push_back(handle);
                }
                events.Report(handle, OperationEvents::kExecuting);
            },
            firstMs, 0, 2000, &highest);
    }
    void Prepare(uint64_t handle) {
        events.Report(handle, OperationEvents::kCreated);
        events.Report(handle, OperationEvents::kReady);
    }
    std::vector<uint64_t> Activated() {
        std::lock_guard lock(mutex);
        return activated;
    }
};

// Each batch of operations is prepared, then the host activates what is ready (as its activator
// thread does over and over); an operation whose handle comes after one already activated (two
// clients fired at once, the later handle's request reached the engine first) must be
// activated too: a prepared operation nobody activates keeps its prerolled slides for good.
TEST(OperationEventsTest, EveryPreparedOperationIsActivatedOnceWhateverOrderItCameIn) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint64_t>> batches;  // prepared, then an activation pass
        std::vector<uint64_t> released;              // dropped by the engine before ready
        std::vector<uint64_t> claimed;               // a script step activates these itself
        std::vector<uint64_t> expected;              // activated by the passes, in order
    };
    const Case cases[] = {
        {"in order", {{10, 11}, {12}}, {}, {}, {10, 11, 12}},
        {"a lower handle after a higher one", {{11}, {10}}, {}, {}, {11, 10}},
        {"several stragglers", {{14, 15}, {11, 16}, {12, 13}}, {}, {}, {14, 15, 11, 16, 12, 13}},
        {"lower handles in one batch go first", {{13, 11, 12}}, {}, {}, {11, 12, 13}},
        {"released before it was ready", {{20}, {21}}, {22}, {}, {20, 21}},
        {"a script step's own operation", {{30, 31}}, {}, {30}, {31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationEventsHost host;
        for (uint64_t handle : c.claimed) {
            host.events.Claim(handle);
        }
        for (uint64_t handle : c.released) {
            host.events.Report(handle, OperationEvents::kCreated);
            host.events.Report(handle, OperationEvents::kReleased);
        }
        int count = 0;
        for (const auto& batch : c.batches) {
            for (uint64_t handle : batch) {
                host.Prepare(handle);
            }
            count += host.Activate();
        }
        EXPECT_EQ(host.Activated(), c.expected);
        EXPECT_EQ(count, static_cast<int>(c.expected.size()));
        // Nothing is left to activate, and nothing is kept of what was taken care of.
        EXPECT_EQ(host.Activate(), 0);
        EXPECT_EQ(host.events.Size(), 0u);
    }
}

// No operation holds back another: one the engine never reports executing (nor releases), and
// one still prerolling, which a later one ready before it passes (a message fired behind a long
// slide); the one prerolling goes on air once it is ready.
TEST(OperationEventsTest, AnOperationThatNeverGoesOnAirOrStillPrerollsHoldsBackNoOther) {
    OperationEvents events;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint64_t> activated;
    uint64_t highest = 0;
    int count = -1;
    std::thread activator([&] {
        const int done = ActivatePrepared(
            events,
            [&](uint64_t handle) {
                {
                    std::lock_guard lock(mutex);
                    activated.push_back(handle);
                }
                changed.notify_all();
                if (handle != 7) {  // 7 never says it executes
                    events.Report(handle, OperationEvents::kExecuting);
                }
            },
            5000, 0, 60000, &highest);
        std::lock_guard lock(mutex);
        count = done;
    });
    const auto activatedSoon = [&](size_t size) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return activated.size() >= size; });
    };
    events.Report(7, OperationEvents::kCreated);
    events.Report(7, OperationEvents::kReady);
    ASSERT_TRUE(activatedSoon(1));
    events.Report(8, OperationEvents::kCreated);  // prerolls a while
    events.Report(9, OperationEvents::kCreated);
    events.Report(9, OperationEvents::kReady);
    EXPECT_TRUE(activatedSoon(2));
    events.Report(8, OperationEvents::kReady);
    EXPECT_TRUE(activatedSoon(3));
    // Only once the engine lets 7 go does the host stop waiting for it.
    events.Report(7, OperationEvents::kReleased);
    activator.join();
    EXPECT_EQ(activated, (std::vector<uint64_t>{7, 9, 8}));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(events.Size(), 0u);
}

// An operation whose preroll outlasts a pass's wait is handed back, not dropped: a later pass
// activates it once the engine reports it ready, however long that took; one the engine drops
// is let go.
TEST(OperationEventsTest, AnOperationReadyLongAfterItsPassIsStillActivated) {
    OperationEventsHost host;
    host.events.Report(3, OperationEvents::kCreated);
    host.events.Report(4, OperationEvents::kCreated);
    const auto pass = [&] {
        return ActivatePrepared(
            host.events,
            [&](uint64_t handle) {
                {
                    std::lock_guard lock(host.mutex);
                    host.activated.push_back(handle);
                }
                host.events.Report(handle, OperationEvents::kExecuting);
            },
            0, 0, 30, &host.highest);
    };
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(host.events.Size(), 2u) << "both kept, neither dropped";
    host.events.Report(4, OperationEvents::kReleased);
    host.events.Report(3, OperationEvents::kReady);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(host.Activated(), (std::vector<uint64_t>{3}));
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(host.events.Size(), 0u);
}

// An operation created but not yet claimed outlives the forgetting of the handles around it,
// and events that come after their operation was forgotten (its release) do not pile up.
TEST(OperationEventsTest, ForgettingKeepsWhatIsStillToBeActivatedAndNothingElse) {
    OperationEventsHost host;
    host.Prepare(5);
    host.Activate();
    host.events.Report(4, OperationEvents::kCreated);  // not ready yet: claimed, waited on
    host.events.Report(3, OperationEvents::kCreated);
    host.events.Report(5, OperationEvents::kReleased);  // late, after 5 was forgotten
    host.events.Forget(10);
    EXPECT_EQ(host.events.Size(), 2u);  // 3 and 4, neither claimed
    // 3 is ready first and on air before 4 is ready: two ready together would go in the order
    // the engine started them (4 first), which the thread's timing would otherwise decide.
    std::thread ready([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        host.events.Report(3, OperationEvents::kReady);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (host.Activated().size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        host.events.Report(4, OperationEvents::kReady);
    });
    EXPECT_EQ(host.Activate(), 2);
    ready.join();
    EXPECT_EQ(host.Activated(), (std::vector<uint64_t>{5, 3, 4}));
    EXPECT_EQ(host.events.Size(), 0u);
}

// Clients firing at once while the activator runs, as under a remote's load: handles reach the
// engine out of their order. Every cue goes on air exactly once and the record stays small.
TEST(OperationEventsTest, CuesFiredTogetherUnderLoadAreAllActivatedAndForgotten) {
    OperationEventsHost host;
    std::atomic<bool> stop{false};
    std::thread activator([&] {
        while (!stop.load()) {
            host.Activate(5);
        }
    });
    constexpr uint64_t kPairs = 400;
    std::atomic<uint64_t> nextHandle{1};
    std::vector<std::thread> clients;
    for (int client = 0; client < 2; ++client) {
        clients.emplace_back([&] {
            for (uint64_t i = 0; i < kPairs; ++i) {
                // Two handles taken, the later one reaches the engine first.
                const uint64_t first = nextHandle.fetch_add(2);
                host.Prepare(first + 1);
                host.Prepare(first);
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (host.Activated().size() < 4 * kPairs && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop.store(true);
    activator.join();
    std::vector<uint64_t> activated = host.Activated();
    std::sort(activated.begin(), activated.end());
    ASSERT_EQ(activated.size(), 4 * kPairs);
    EXPECT_EQ(std::set<uint64_t>(activated.begin(), activated.end()).size(), 4 * kPairs);
    EXPECT_EQ(activated.front(), 1u);
    EXPECT_EQ(activated.back(), 4 * kPairs);
    host.Activate();
    EXPECT_EQ(host.events.Size(), 0u);
}

}  // namespace
}  // namespace zelhost
