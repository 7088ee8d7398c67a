#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/reroz/BandPool.h"
#include "platform/reroz/EngineOptions.h"

namespace reroz {
namespace {

using std::chrono::milliseconds;

// A gate the test opens: bands that pass it block until then.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void AwaitWaiters(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(BandPoolTest, EveryBandRunsExactlyOnceWhateverTheWorkerCount) {
    for (int workers : {0, 1, 3, 8}) {
        BandPool pool;
        pool.Start(workers);
        for (int bands : {1, 2, 7, 64}) {
            std::vector<std::atomic<int>> runs(bands);
            ASSERT_TRUE(pool.Run(
                bands, [&](int32_t band) { runs[band].fetch_add(1); }, milliseconds(5000)));
            for (int b = 0; b < bands; ++b) {
                EXPECT_EQ(runs[b].load(), 1) << workers << " workers, band " << b << "/" << bands;
            }
        }
    }
}

TEST(BandPoolTest, FirstFailureIsRethrownAfterTheOtherBandsEnded) {
    BandPool pool;
    pool.Start(3);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.Run(
                     16,
                     [&](int32_t band) {
                         ran.fetch_add(1);
                         if (band == 5) {
                             throw std::runtime_error("band");
                         }
                     },
                     milliseconds(5000)),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 16);
    EXPECT_EQ(pool.BandsInFlight(), 0);
    // The pool keeps working after a failure.
    EXPECT_TRUE(pool.Run(
        4, [](int32_t) {}, milliseconds(5000)));
}

TEST(BandPoolTest, StopWithBandsInFlightLetsThemEndAndCallersFinishTheRest) {
    BandPool pool;
    pool.Start(2);
    Gate gate;
    std::atomic<int> ran{0};
    std::atomic<bool> result{false};
    std::thread caller([&] {
        result = pool.Run(
            40,
            [&](int32_t) {
                gate.Wait();
                ran.fetch_add(1);
            },
            milliseconds(5000));
    });
    gate.AwaitWaiters(3);  // both workers and the caller hold a band
    std::promise<void> joining;
    BandPool::SetStopJoinHookForTesting([&] { joining.set_value(); });
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        pool.Stop();
        stopped = true;
    });
    // Stop is at the join: it cannot end before the workers' bands do, and it holds no lock the
    // bands (or the count below) need.
    EXPECT_EQ(joining.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pool.BandsInFlight(), 2);
    EXPECT_FALSE(stopped.load());
    gate.Open();
    stopper.join();
    BandPool::SetStopJoinHookForTesting(nullptr);
    caller.join();
    EXPECT_TRUE(result.load());
    EXPECT_EQ(ran.load(), 40);
    EXPECT_EQ(pool.WorkerCount(), 0);
    EXPECT_EQ(pool.BandsInFlight(), 0);
    // Stopped: the caller runs every band; started again: shared again.
    EXPECT_TRUE(pool.Run(
        5, [&](int32_t) { ran.fetch_add(1); }, milliseconds(10)));
    pool.Start(2);
    EXPECT_TRUE(pool.Run(
        5, [&](int32_t) { ran.fetch_add(1); }, milliseconds(5000)));
    EXPECT_EQ(ran.load(), 50);
}

TEST(BandPoolTest, HungBandIsNotWaitedForAndItsCapturesOutliveTheCaller) {
    BandPool pool;
    pool.Start(1);
    Gate gate;
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    std::atomic<int> seen{0};
    const std::thread::id callerId = std::this_thread::get_id();
    // The worker's band hangs at the gate; the caller's first band waits until it does, so the
    // worker surely holds one.
    const bool ended = pool.Run(
        64,
        [&gate, &seen, callerId, owned = std::move(owned)](int32_t) {
            if (std::this_thread::get_id() == callerId) {
                gate.AwaitWaiters(1);
            } else {
                gate.Wait();
                seen.fetch_add(*owned);
            }
        },
        milliseconds(5));
    EXPECT_FALSE(ended);
    EXPECT_FALSE(watch.expired());  // the pool still holds the work of the hung band
    EXPECT_EQ(pool.BandsInFlight(), 1);
    gate.Open();
    pool.Stop();
    EXPECT_EQ(seen.load(), 7);
    EXPECT_TRUE(watch.expired());
}

TEST(BandPoolTest, RunFromInsideABandCompletes) {
    BandPool pool;
    pool.Start(2);
    std::atomic<int> inner{0};
    ASSERT_TRUE(pool.Run(
        6,
        [&](int32_t) {
            EXPECT_TRUE(pool.Run(
                4, [&](int32_t) { inner.fetch_add(1); }, milliseconds(5000)));
        },
        milliseconds(5000)));
    EXPECT_EQ(inner.load(), 24);
}

TEST(BandPoolTest, StopFromInsideABandDoesNotDeadlock) {
    BandPool pool;
    pool.Start(2);
    std::atomic<int> ran{0};
    EXPECT_TRUE(pool.Run(
        8,
        [&](int32_t band) {
            if (band == 3) {
                pool.Stop();
            }
            ran.fetch_add(1);
        },
        milliseconds(5000)));
    EXPECT_EQ(ran.load(), 8);
    EXPECT_EQ(pool.WorkerCount(), 0);
}

TEST(BandPoolTest, WorkersStartOnlyForSharedBandsAndNeverBeyondTheCount) {
    struct Case {
        int workers;
        int bands;
        int started;  // after one Run
    };
    for (const Case& c : {Case{3, 1, 0}, Case{3, 2, 1}, Case{3, 64, 3}, Case{0, 64, 0}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.bands << " bands");
        BandPool pool;
        pool.Start(c.workers);
        EXPECT_EQ(pool.WorkerCount(), c.workers);
        EXPECT_EQ(pool.StartedWorkerCount(), 0);
        Gate gate;
        // The caller's bands wait until every started worker holds one, so none of them is
        // waiting when the count is read.
        const std::thread::id callerId = std::this_thread::get_id();
        ASSERT_TRUE(pool.Run(
            c.bands,
            [&](int32_t) {
                if (std::this_thread::get_id() == callerId) {
                    gate.AwaitWaiters(c.started);
                    gate.Open();
                } else {
                    gate.Wait();
                }
            },
            milliseconds(5000)));
        EXPECT_EQ(pool.StartedWorkerCount(), c.started);
    }
}

TEST(BandPoolTest, APoolStoppedBeforeItsFirstFrameHasNothingToJoin) {
    bool joined = false;
    BandPool::SetStopJoinHookForTesting([&] { joined = true; });
    {
        BandPool pool;
        pool.Start(3);
        pool.Stop();
        pool.Start(3);
    }  // destroyed while started, never used
    BandPool::SetStopJoinHookForTesting(nullptr);
    EXPECT_FALSE(joined);
}

TEST(BandPoolTest, FirstRunsFromTwoThreadsAtOnceStartExactlyTheWorkers) {
    for (int round = 0; round < 20; ++round) {
        BandPool pool;
        pool.Start(3);
        std::atomic<bool> go{false};
        std::atomic<int> ran{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < 2; ++i) {
            callers.emplace_back([&] {
                while (!go) {
                    std::this_thread::yield();
                }
                EXPECT_TRUE(pool.Run(
                    32, [&](int32_t) { ran.fetch_add(1); }, milliseconds(5000)));
            });
        }
        go = true;
        for (std::thread& caller : callers) {
            caller.join();
        }
        EXPECT_EQ(ran.load(), 64);
        EXPECT_LE(pool.StartedWorkerCount(), 3);
        EXPECT_GE(pool.StartedWorkerCount(), 1);
    }
}

TEST(BandPoolTest, StartAndRunWhileStopJoinsDoNotKeepTheOldWorkers) {
    BandPool pool;
    pool.Start(2);
    ASSERT_TRUE(pool.Run(
        16, [](int32_t) {}, milliseconds(5000)));
    ASSERT_GT(pool.StartedWorkerCount(), 0);
    std::atomic<int> ran{0};
    // Between Stop's release of the lock and its join the pool starts again and shares a frame:
    // the old workers must still end, or the join below never returns.
    BandPool::SetStopJoinHookForTesting([&] {
        pool.Start(2);
        EXPECT_TRUE(pool.Run(
            16, [&](int32_t) { ran.fetch_add(1); }, milliseconds(5000)));
    });
    pool.Stop();
    BandPool::SetStopJoinHookForTesting(nullptr);
    EXPECT_EQ(ran.load(), 16);
    EXPECT_EQ(pool.WorkerCount(), 2);
    pool.Stop();
    EXPECT_EQ(pool.StartedWorkerCount(), 0);
}

// An engine's default band workers: one fewer than the processors the process may run on, not
// than the machine has (a host pinned to two of eight processors gets one worker, not seven).
TEST(BandPoolTest, DefaultWorkersFollowTheProcessorsAllowed) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 3; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            allowed.push_back(cpu);
        }
    }
    for (size_t count = 1; count <= allowed.size(); ++count) {
        SCOPED_TRACE(count);
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (size_t i = 0; i < count; ++i) {
            CPU_SET(allowed[i], &pinned);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
        const int32_t workers = EngineOptions::DefaultWorkers();
        ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
        EXPECT_EQ(workers, int32_t(count) - 1);
    }
}

}  // namespace
}  // namespace reroz
