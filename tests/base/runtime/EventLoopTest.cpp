/*
 * Exercises the event loop through its public calls: posted callables, timers, queued jobs,
 * blocking waits, and stopping and restarting. The fixture supplies a recorder for host messages,
 * a hand-driven clock and the loop, and each test starts the loop with the number of workers it
 * needs. Gates hold the dispatcher or a worker at a known point, so work can be queued, canceled
 * or dropped behind it in a fixed order. State written on the loop's threads is read once a wait,
 * a gate, a future or a join has ordered the two.
 */
#include "base/runtime/EventLoop.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Gate.h"
#include "HostRecorder.h"
#include "base/runtime/JobHooks.h"

namespace zel::event_loop {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using zel::testing::Gate;

// One millisecond in the nanoseconds that SetNs and DueNs count in, so 35 * kMs is 35,000,000.
constexpr uint64_t kMs = 1'000'000;

// Members are destroyed in reverse order, so the loop goes before the clock and the recorder
// declared ahead of it, but events_ goes before the loop. Callables that write to events_
// therefore rely on TearDown having stopped the loop first.
class EventLoopTest : public ::testing::Test {
protected:
    void TearDown() override { loop_.Stop(); }

    // Returns once everything that was due when it was called has run: the first call's cycle
    // may still run timers after it, the second call's cycle comes after that batch.
    void Drain() {
        // Needs a running loop and a caller off the dispatcher thread, because WaitEvent throws in
        // both other cases.
        loop_.WaitEvent([] {});
        loop_.WaitEvent([] {});
    }

    zel::testing::HostRecorder host_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    EventLoop loop_{clock_};
    std::vector<std::string> events_;  // written on the dispatcher, read after Drain
};

TEST_F(EventLoopTest, PostsRunOnePerCycleWithDueTimersBetweenAndTimersDoNotDrift) {
    loop_.Start(0);
    auto timer = loop_.CreateTimer([this] { events_.push_back("T"); }, 10 * kMs, false);
    ASSERT_TRUE(timer);
    Gate gate;
    // Parks the dispatcher inside a callable so that the three posts and the clock jump are in
    // place before it takes any of them.
    loop_.Post([&] {
        gate.Arrive();
        gate.Wait();
    });
    ASSERT_TRUE(gate.WaitArrived(1));
    for (const char* name : {"A", "B", "C"}) {
        loop_.Post([this, name] { events_.push_back(name); });
    }
    // The timer is 25 ms behind when the dispatcher comes back: it catches up once per cycle.
    clock_->SetNs(35 * kMs);
    gate.Open();
    Drain();
    EXPECT_THAT(events_, ElementsAre("A", "T", "B", "T", "C", "T"));
    // The next due time is counted from the previous due time, not from the clock. The firings for
    // 10, 20 and 30 ms happened at 35 ms and leave 40; counting from the clock would give 45.
    EXPECT_EQ(timer->DueNs(), static_cast<int64_t>(40 * kMs));

    clock_->SetNs(40 * kMs);
    Drain();
    // A due time equal to the clock counts as due, so the fourth firing happens at exactly 40 ms.
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "T"), 4);
    EXPECT_EQ(timer->DueNs(), static_cast<int64_t>(50 * kMs));
}

TEST_F(EventLoopTest, SingleShotImmediateAndRemovedTimers) {
    loop_.Start(0);
    int single = 0;
    int immediate = 0;
    int removed = 0;
    auto singleShot = loop_.CreateTimer([&] { ++single; }, 5 * kMs, true);
    // The third argument is the first delay and the fourth the period, so this timer is due at 0
    // and then every 10 ms.
    loop_.AddTimer(std::make_shared<Timer>([&] { ++immediate; }, 0, 10 * kMs, false));
    auto removedTimer = loop_.CreateTimer([&] { ++removed; }, 5 * kMs, false);
    Drain();
    EXPECT_EQ(immediate, 1);  // initial delay 0: the first cycle after adding
    EXPECT_EQ(single, 0);

    loop_.RemoveTimer(removedTimer);
    // 5 ms reaches the due time of the single-shot and the removed timer, but not the repeating
    // one, which is next due at 10 ms.
    clock_->SetNs(5 * kMs);
    Drain();
    EXPECT_EQ(single, 1);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(immediate, 1);

    loop_.RemoveTimer(singleShot);  // already gone: nothing changes
    clock_->SetNs(60 * kMs);
    Drain();
    EXPECT_EQ(single, 1);
    EXPECT_EQ(removed, 0);
    // At 60 ms the timer is several periods behind and catches up once per cycle. The total
    // depends on how many cycles have run, so only a lower bound is checked.
    EXPECT_GE(immediate, 2);
}

// The dispatcher may already be waiting, with the due times it saw before, when a timer is added
// and a callable posted right behind it; the timer must still fire no later than that callable's
// cycle, so before the next callable runs. The window is narrow, so the add is repeated.
TEST_F(EventLoopTest, TimerAddedWhileTheDispatcherWaitsFiresBeforeTheNextCallable) {
    constexpr int kRounds = 50;
    loop_.Start(0);
    int fired = 0;  // dispatcher only
    for (int round = 0; round < kRounds; ++round) {
        // Gives the dispatcher a chance to go back to waiting before the timer is added, which is
        // the state this test wants to hit.
        std::this_thread::yield();
        loop_.AddTimer(std::make_shared<Timer>([&] { ++fired; }, 0, kMs, true));
        loop_.Post([] {});
        // The count is read inside a callable, so on the dispatcher, and needs no lock. Each round
        // adds one single-shot timer, so round 0 must see 1 and round 49 must see 50.
        ASSERT_EQ(loop_.WaitEvent([&] { return fired; }), round + 1) << "round " << round;
    }
}

TEST_F(EventLoopTest, TimerOnTheSteadyClockFires) {
    EventLoop real;
    real.Start(0);
    std::promise<void> fired;
    // Single-shot matters here: a second firing would call set_value on a promise that is already
    // satisfied, which throws.
    auto timer = real.CreateTimer([&] { fired.set_value(); }, 2 * kMs, true);
    EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The promise is declared after the loop and so destroyed before it. Stopping here keeps a
    // late firing from reaching a dead promise.
    real.Stop();
}

TEST_F(EventLoopTest, GuardReportsFailuresAndTheLoopGoesOn) {
    struct Case {
        std::function<void()> fail;
        std::string hostText;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {[] { throw 7; }, "Unknown exception"},
        {std::function<void()>([] {
             std::function<void()> empty;
             empty();
         }),
         std::bad_function_call().what()},
    };
    loop_.Start(0);
    for (const Case& c : cases) {
        bool nextRan = false;
        loop_.Post(c.fail);
        loop_.Post([&] { nextRan = true; });
        // Also orders the write to nextRan before the read below, which is why a plain bool is
        // enough.
        Drain();
        EXPECT_TRUE(nextRan);
        ASSERT_FALSE(host_.Errors().empty());
        EXPECT_EQ(host_.Errors().back(), c.hostText);
    }
    EXPECT_THAT(host_.LogLines(kLogError), Contains("disk on fire"));
}

TEST_F(EventLoopTest, JobCompletionsRunOnTheDispatcherAlsoAfterAFailure) {
    loop_.Start(2);
    const std::function<void()> works[] = {[] {}, [] { throw std::runtime_error("job failed"); }};
    for (const auto& work : works) {
        std::promise<std::pair<JobStatus, bool>> outcome;
        auto job = loop_.InternalQueueJob(work, [&](JobStatus status) {
            outcome.set_value({status, loop_.IsDispatcherThread()});
        });
        ASSERT_TRUE(job);
        auto future = outcome.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const auto [status, onDispatcher] = future.get();
        // A job that throws still ends as Completed. Its failure shows only in the host's errors,
        // not in the status.
        EXPECT_EQ(status, JobStatus::Completed);
        EXPECT_TRUE(onDispatcher);
    }
    EXPECT_THAT(host_.Errors(), Contains("job failed"));
}

TEST_F(EventLoopTest, CancelStopsOnlyJobsNotYetTaken) {
    loop_.Start(1);
    Gate work;
    Gate completions;
    std::vector<JobStatus> first;
    std::vector<JobStatus> second;
    std::atomic<bool> secondRan{false};
    auto running = loop_.InternalQueueJob(
        [&] {
            work.Arrive();
            work.Wait();
        },
        [&](JobStatus s) {
            first.push_back(s);
            completions.Arrive();
        });
    // The only worker is now inside the first job, so the next job stays queued until the gate
    // opens and the cancel finds it not yet taken.
    ASSERT_TRUE(work.WaitArrived(1));
    auto queued = loop_.InternalQueueJob([&] { secondRan = true; },
                                         [&](JobStatus s) {
                                             second.push_back(s);
                                             completions.Arrive();
                                         });
    queued->Cancel();
    // The second cancel must not add a second report; the check on `second` expects exactly one
    // entry.
    queued->Cancel();
    running->Cancel();  // already taken: no effect
    work.Open();
    ASSERT_TRUE(completions.WaitArrived(2));
    // Stopping before the checks means that a surplus completion would already be in the vectors
    // when they are compared.
    loop_.Stop();
    EXPECT_THAT(first, ElementsAre(JobStatus::Completed));
    EXPECT_THAT(second, ElementsAre(JobStatus::Canceled));
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(queued->Status(), JobStatus::Canceled);
}

TEST_F(EventLoopTest, StopReportsEveryJobAndDropsPostedCallables) {
    loop_.Start(1);
    Gate work;
    Gate dispatcher;
    std::mutex mutex;
    std::vector<std::pair<int, JobStatus>> reports;
    std::vector<std::thread::id> reportThreads;
    auto report = [&](int n) {
        return [&, n](JobStatus status) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.emplace_back(n, status);
            reportThreads.push_back(std::this_thread::get_id());
        };
    };
    loop_.InternalQueueJob(
        [&] {
            work.Arrive();
            work.Wait();
        },
        report(1));
    ASSERT_TRUE(work.WaitArrived(1));
    loop_.InternalQueueJob([] { ADD_FAILURE() << "dropped job ran"; }, report(2));
    loop_.InternalQueueJob([] { ADD_FAILURE() << "dropped job ran"; }, report(3));
    // With the dispatcher held as well, it cannot deliver completions, so the reports are left to
    // the thread that calls Stop.
    loop_.Post([&] {
        dispatcher.Arrive();
        dispatcher.Wait();
    });
    ASSERT_TRUE(dispatcher.WaitArrived(1));
    bool droppedRan = false;
    loop_.Post([&] { droppedRan = true; });

    std::thread::id stopper;
    std::thread stopThread([&] {
        stopper = std::this_thread::get_id();
        loop_.Stop();
    });
    // Both gates stay shut until the stop has begun. Opened earlier, the worker could take job 2
    // and the dispatcher could run the callable that is meant to be dropped.
    while (loop_.IsRunning()) {
        std::this_thread::yield();
    }
    work.Open();
    dispatcher.Open();
    stopThread.join();

    // Sorted by job number because the test does not fix the order in which the finished job and
    // the dropped ones are reported.
    std::sort(reports.begin(), reports.end());
    EXPECT_THAT(reports, ElementsAre(std::make_pair(1, JobStatus::Completed),
                                     std::make_pair(2, JobStatus::Canceled),
                                     std::make_pair(3, JobStatus::Canceled)));
    for (auto id : reportThreads) {
        EXPECT_EQ(id, stopper);
    }
    EXPECT_FALSE(droppedRan);

    // A post while stopped is dropped for good; a restarted loop runs only what comes later.
    loop_.Post([&] { droppedRan = true; });
    loop_.Start(0);
    // Queued after the earlier post, so if that one had survived the restart it would have run
    // before this call returned.
    EXPECT_EQ(loop_.WaitEvent([] { return 5; }), 5);
    EXPECT_FALSE(droppedRan);
}

TEST_F(EventLoopTest, WaitEventReturnsResultsAndFailures) {
    // The loop has not been started yet: the caller gets the exception and the host gets a message
    // as well.
    EXPECT_THROW(loop_.WaitEvent([] { return 1; }), EventLoopNotRunning);
    EXPECT_THAT(host_.Errors(), Contains("Event loop must be running"));

    loop_.Start(0);
    EXPECT_EQ(loop_.WaitEvent([] { return std::string("done"); }), "done");
    // The callable's exception reaches the waiting thread with its own type, not wrapped or turned
    // into a host error text.
    EXPECT_THROW(loop_.WaitEvent([]() -> int { throw std::out_of_range("range"); }),
                 std::out_of_range);
    std::string onDispatcher;
    // A wait on the dispatcher would wait for a callable that only the dispatcher can run, so it
    // is refused with an exception instead of blocking forever.
    loop_.WaitEvent([&] {
        try {
            loop_.WaitEvent([] {});
        } catch (const std::logic_error& e) {
            onDispatcher = "refused";
        }
    });
    EXPECT_EQ(onDispatcher, "refused");
}

TEST_F(EventLoopTest, StopReleasesAWaitEventWhoseCallableNeverRan) {
    loop_.Start(0);
    Gate gate;
    loop_.Post([&] {
        gate.Arrive();
        gate.Wait();
    });
    ASSERT_TRUE(gate.WaitArrived(1));
    std::promise<std::string> outcome;
    // The waiter may get to WaitEvent before or after the stop begins. Either way the outcome is
    // "released": its callable is dropped behind the held dispatcher, or the call finds the loop
    // no longer running.
    std::thread waiter([&] {
        try {
            loop_.WaitEvent([] {});
            outcome.set_value("ran");
        } catch (const EventLoopNotRunning&) {
            outcome.set_value("released");
        }
    });
    std::thread stopper([&] { loop_.Stop(); });
    while (loop_.IsRunning()) {
        std::this_thread::yield();
    }
    gate.Open();
    stopper.join();
    auto result = outcome.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), "released");
    waiter.join();
}

TEST_F(EventLoopTest, JobsNeedWorkersAndWorkersAreCappedAt64) {
    loop_.Start(0);
    EXPECT_FALSE(loop_.InternalQueueJob([] {}, [](JobStatus) {}));
    EXPECT_THAT(host_.Errors(), Contains("Must call Start() with a non-zero thread count"));
    loop_.Stop();

    std::atomic<int> started{0};
    // Set before Start so that no worker can begin uncounted.
    SetWorkerStartHookForTesting([&] { ++started; });
    loop_.Start(100);
    loop_.Start(100);  // running already: no more workers
    Gate gate;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    for (int i = 0; i < 100; ++i) {
        loop_.InternalQueueJob(
            [&] {
                const int now = ++running;
                int seen = peak.load();
                // Raises peak to `now` unless it is already as high. A failed exchange reloads
                // `seen`: with now at 5, if another worker has just stored 6, the loop ends and 6
                // stays.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                gate.Arrive();
                gate.Wait();
                --running;
            },
            [](JobStatus) {});
    }
    // 64 jobs are inside the gate at once while the other 36 wait for a free worker. This proves
    // that at least 64 workers exist; the counts below rule out more.
    ASSERT_TRUE(gate.WaitArrived(64));
    gate.Open();
    loop_.Stop();
    // The hook refers to the local counter, so it is cleared before that goes out of scope.
    SetWorkerStartHookForTesting(nullptr);
    // Stop joined every worker, so each one the loop started has counted itself: no 65th could
    // still be on its way to a job.
    EXPECT_EQ(started.load(), 64);
    EXPECT_EQ(peak.load(), 64);
}

TEST_F(EventLoopTest, EmptyCallablesAreRefusedWithAMessage) {
    // One worker is started so that the jobs below are refused for their empty callables and not
    // for a lack of workers.
    loop_.Start(1);
    loop_.Post(std::function<void()>());
    EXPECT_FALSE(loop_.CreateTimer(std::function<void()>(), kMs, false));
    EXPECT_FALSE(loop_.InternalQueueJob(std::function<void()>(), [](JobStatus) {}));
    EXPECT_FALSE(loop_.InternalQueueJob([] {}, std::function<void(JobStatus)>()));
    EXPECT_THAT(
        host_.Errors(),
        ElementsAre("Must have valid a function pointer", "Must have valid a function pointer",
                    "Must have valid function pointers", "Must have valid function pointers"));
    // The refused calls left nothing behind that would break the loop: it still runs callables.
    EXPECT_EQ(loop_.WaitEvent([] { return 1; }), 1);
}

TEST_F(EventLoopTest, StopFromTheLoopsOwnThreadIsRefused) {
    loop_.Start(0);
    std::error_code refused;
    // Stop has to wait for the dispatcher to finish, which cannot happen while the dispatcher
    // itself is the caller. It throws instead, and the checks below show that the loop keeps
    // running.
    loop_.WaitEvent([&] {
        try {
            loop_.Stop();
        } catch (const std::system_error& e) {
            refused = e.code();
        }
    });
    EXPECT_EQ(refused, std::make_error_code(std::errc::resource_deadlock_would_occur));
    EXPECT_TRUE(loop_.IsRunning());
    EXPECT_EQ(loop_.WaitEvent([] { return 3; }), 3);
}

}  // namespace
}  // namespace zel::event_loop
