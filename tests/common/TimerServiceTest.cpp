#include "common/TimerService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ErrorReport.h"
#include "common/LetGoThreads.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimerServiceWait = std::chrono::seconds(5);

// A manual clock and a service driven by it; tasks write what they were armed with into `ran`.
struct ManualTimers {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::vector<std::string> ran;
    TimerService timers{clock};

    TimerService::Timer Arm(std::chrono::nanoseconds delay, std::string name) {
        return timers.After(delay, [this, name] { ran.push_back(name); });
    }
    void Advance(std::chrono::nanoseconds by) { clock->AdvanceNs(by.count()); }
};

// A gate one thread waits at until another opens it.
class TimerServiceGate {
public:
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        wake_.notify_all();
    }
    bool Wait() {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, kTimerServiceWait, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool open_ = false;
};

// Tasks run when their time has come, not before, in due order, tasks due together in the order
// they were armed, and all of them on the thread that moves the clock, before the move returns.
TEST(TimerServiceTest, ManualClockRunsDueTasksInOrderInsideTheMove) {
    ManualTimers t;
    const auto self = std::this_thread::get_id();
    std::thread::id ranOn;
    t.timers.After(3ms, [&] { ranOn = std::this_thread::get_id(); });
    t.Arm(5ms, "b");
    t.Arm(2ms, "a");
    t.Arm(5ms, "c");
    t.Arm(0ms, "now");
    t.Arm(-1ms, "past");
    EXPECT_EQ(t.timers.Armed(), 6u);
    struct Step {
        std::chrono::nanoseconds by;
        std::vector<std::string> ran;
    };
    const std::vector<Step> steps = {
        {0ms, {"now", "past"}},
        {1999us, {"now", "past"}},
        {1us, {"now", "past", "a"}},
        {2999us, {"now", "past", "a"}},
        {1h, {"now", "past", "a", "b", "c"}},
    };
    for (const Step& step : steps) {
        t.Advance(step.by);
        EXPECT_EQ(t.ran, step.ran) << "at " << t.clock->NowNs() << " ns";
    }
    EXPECT_EQ(ranOn, self);
    EXPECT_EQ(t.timers.Armed(), 0u);
}

// Cancel drops the task and releases its captures before it returns; a copy cancels the same
// task; a task that ran, a refused one and an empty handle cancel nothing.
TEST(TimerServiceTest, CancelReleasesTheTaskAtOnce) {
    ManualTimers t;
    auto capture = std::make_shared<int>(0);
    auto timer = t.timers.After(1s, [capture] {});
    auto copy = timer;
    t.Arm(1s, "kept");
    EXPECT_EQ(capture.use_count(), 2);
    copy.Cancel();
    EXPECT_EQ(capture.use_count(), 1);
    EXPECT_EQ(t.timers.Armed(), 1u);
    timer.Cancel();
    TimerService::Timer().Cancel();
    t.Advance(1s);
    EXPECT_EQ(t.ran, std::vector<std::string>{"kept"});
    auto ran = t.Arm(1s, "ran");
    t.Advance(1s);
    ran.Cancel();
    t.timers.Stop();
    auto refused = t.timers.After(1s, [capture] {});
    EXPECT_EQ(capture.use_count(), 1);
    refused.Cancel();
    EXPECT_EQ(t.ran, (std::vector<std::string>{"kept", "ran"}));
}

// From inside a task: arming (a task due at once runs in the same move), cancelling a task due
// in the same move, moving the clock again, and stopping the service, which drops what is left
// and releases its captures.
TEST(TimerServiceTest, TasksMayReenterTheService) {
    ManualTimers t;
    TimerService::Timer doomed;
    t.timers.After(1ms, [&] {
        t.ran.push_back("first");
        doomed.Cancel();
        t.Arm(0ms, "armed now");
        t.Arm(1ms, "armed later");
    });
    doomed = t.Arm(1ms, "doomed");
    t.Advance(1ms);
    EXPECT_EQ(t.ran, (std::vector<std::string>{"first", "armed now"}));

    t.timers.After(1ms, [&] {
        t.ran.push_back("mover");
        t.Advance(5ms);
    });
    t.Arm(6ms, "after the inner move");
    t.Advance(1ms);
    EXPECT_EQ(t.ran, (std::vector<std::string>{"first", "armed now", "armed later", "mover",
                                               "after the inner move"}));

    auto capture = std::make_shared<int>(0);
    t.timers.After(1ms, [&] {
        t.ran.push_back("stopper");
        t.timers.Stop();
    });
    t.timers.After(1ms, [capture] { ADD_FAILURE() << "ran after the stop"; });
    t.Advance(1ms);
    EXPECT_EQ(t.ran.back(), "stopper");
    EXPECT_EQ(capture.use_count(), 1);
    EXPECT_EQ(t.timers.Armed(), 0u);
}

std::vector<std::string>* g_timerServiceReports = nullptr;

// A throwing task is reported and the tasks after it still run.
TEST(TimerServiceTest, AThrowingTaskIsReportedAndTheRestRun) {
    std::vector<std::string> reports;
    g_timerServiceReports = &reports;
    auto previous =
        common::SetErrorReporter([](const char* text) { g_timerServiceReports->push_back(text); });
    ManualTimers t;
    t.timers.After(1ms, [] { throw std::runtime_error("broken"); });
    t.Arm(1ms, "after");
    t.Advance(1ms);
    common::SetErrorReporter(previous);
    g_timerServiceReports = nullptr;
    EXPECT_EQ(t.ran, std::vector<std::string>{"after"});
    EXPECT_EQ(reports, std::vector<std::string>{"Timer task threw an exception: broken"});
}

// Stop on one thread while a task runs on the thread that moved the clock: Stop returns only
// once that task has finished, and the tasks it dropped never run.
TEST(TimerServiceTest, StopWaitsForATaskRunningOnAnotherThread) {
    ManualTimers t;
    TimerServiceGate started;
    TimerServiceGate release;
    std::atomic<bool> finished{false};
    t.timers.After(1ms, [&] {
        started.Open();
        release.Wait();
        finished = true;
    });
    t.timers.After(1h, [] { ADD_FAILURE() << "ran after the stop"; });
    std::thread mover([&] { t.Advance(1ms); });
    ASSERT_TRUE(started.Wait());
    bool finishedWhenStopReturned = false;
    std::thread stopper([&] {
        t.timers.Stop();
        finishedWhenStopReturned = finished;
    });
    // The stop has dropped the far task; the running one is let finish only now.
    ASSERT_TRUE(t.timers.WaitArmed([](std::size_t n) { return n == 0; }, kTimerServiceWait));
    release.Open();
    stopper.join();
    mover.join();
    EXPECT_TRUE(finishedWhenStopReturned);
    t.Advance(1h);
}

// On a clock that moves on its own the tasks run on the service's own thread; a cancelled one
// releases its captures at once; a service stopped from inside its own task leaves its thread
// for the teardown instead of joining itself.
TEST(TimerServiceTest, SteadyClockRunsTasksOnItsOwnThread) {
    auto timers = std::make_unique<TimerService>();
    EXPECT_EQ(timers->GetClock(), SteadyClock::Shared());
    auto capture = std::make_shared<int>(0);
    auto far = timers->After(1h, [capture] {});
    far.Cancel();
    EXPECT_EQ(capture.use_count(), 1);

    TimerServiceGate ran;
    std::thread::id ranOn;
    timers->After(1ms, [&] {
        ranOn = std::this_thread::get_id();
        ran.Open();
    });
    ASSERT_TRUE(ran.Wait());
    EXPECT_NE(ranOn, std::this_thread::get_id());

    TimerServiceGate stopped;
    timers->After(0ms, [&] {
        timers->Stop();
        stopped.Open();
    });
    ASSERT_TRUE(stopped.Wait());
    EXPECT_EQ(common::JoinLetGoThreads(), 0u);
    timers->After(0ms, [capture] {});
    EXPECT_EQ(capture.use_count(), 1);
    timers.reset();
}

// Code under test arms on another thread; the wait sees it, and gives up at its limit.
TEST(TimerServiceTest, WaitArmedSeesTasksArmedElsewhere) {
    ManualTimers t;
    std::thread armer([&] { t.Arm(1s, "elsewhere"); });
    EXPECT_TRUE(t.timers.WaitArmed([](std::size_t n) { return n == 1; }, kTimerServiceWait));
    armer.join();
    EXPECT_FALSE(t.timers.WaitArmed([](std::size_t n) { return n == 2; }, 1ms));
}

}  // namespace
}  // namespace zel
