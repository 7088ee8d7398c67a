// Stopping and destroying a loop while its own threads, its jobs or the captures it drops call back
// into it. Each scenario runs bounded: a regression fails loudly instead of hanging the run.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Bounded.h"
#include "Gate.h"
#include "HostRecorder.h"
#include "base/runtime/EventLoop.h"
#include "base/runtime/JobHooks.h"
#include "common/LetGoThreads.h"

namespace zel::event_loop {
namespace {

using zel::testing::DestroyNotice;
using zel::testing::FinishesWithin;
using zel::testing::Gate;

constexpr std::chrono::seconds kLimit{10};
constexpr uint64_t kHourNs = 3'600'000'000'000;

// Holds the dispatcher inside a callable, lets `queue` add work behind it, then stops the loop
// from another thread and releases the dispatcher once the stop has begun, so that what `queue`
// added is dropped by the stop rather than run.
void StopBehindHeldDispatcher(EventLoop& loop, const std::function<void()>& queue) {
    Gate held;
    loop.Post([&] {
        held.Arrive();
        held.Wait();
    });
    ASSERT_TRUE(held.WaitArrived(1));
    queue();
    std::thread stopper([&] { loop.Stop(); });
    while (loop.IsRunning()) {
        std::this_thread::yield();
    }
    held.Open();
    stopper.join();
}

TEST(EventLoopTeardown, StopReleasesAJobThatWaitsOnItsOwnLoop) {
    zel::testing::HostRecorder host;
    EventLoop loop(std::make_shared<ManualClock>());
    loop.Start(1);
    std::promise<std::string> outcome;
    std::atomic<JobStatus> reported{JobStatus::Queued};
    Gate jobWaits;
    Gate jobPosted;
    FinishesWithin(kLimit, "Stop with a job inside WaitEvent", [&] {
        StopBehindHeldDispatcher(loop, [&] {
            SetPostedHookForTesting([&] { jobPosted.Arrive(); });
            loop.InternalQueueJob(
                [&] {
                    jobWaits.Arrive();
                    try {
                        loop.WaitEvent([] {});
                        outcome.set_value("ran");
                    } catch (const EventLoopNotRunning&) {
                        outcome.set_value("released");
                    }
                },
                [&](JobStatus status) { reported = status; });
            ASSERT_TRUE(jobWaits.WaitArrived(1));
            // The job's call is queued behind the held dispatcher, which cannot take it.
            ASSERT_TRUE(jobPosted.WaitArrived(1));
        });
    });
    SetPostedHookForTesting(nullptr);
    EXPECT_EQ(outcome.get_future().get(), "released");
    EXPECT_EQ(reported.load(), JobStatus::Completed);
}

// A capture that the loop destroys may belong to an owner that removes its timer or cancels its
// job from its destructor; the loop must not hold its own locks while it destroys captures.
TEST(EventLoopTeardown, CapturesDestroyedByTheLoopMayCallBackIntoIt) {
    struct Case {
        const char* name;
        // Arranges for the loop to destroy a capture whose destructor runs `reenter`, then makes
        // the loop do it.
        std::function<void(EventLoop&, std::function<void()> reenter)> run;
    };
    const Case cases[] = {
        {"posted callable dropped by Stop",
         [](EventLoop& loop, std::function<void()> reenter) {
             StopBehindHeldDispatcher(loop, [&] {
                 auto notice = std::make_shared<DestroyNotice>(std::move(reenter));
                 loop.Post([notice] { ADD_FAILURE() << "dropped callable ran"; });
             });
         }},
        {"timer dropped by Stop",
         [](EventLoop& loop, std::function<void()> reenter) {
             auto notice = std::make_shared<DestroyNotice>(std::move(reenter));
             loop.AddTimer(
                 std::make_shared<Timer>([notice = std::move(notice)] {}, kHourNs, false));
             loop.Stop();
         }},
        {"single-shot timer retired after firing",
         [](EventLoop& loop, std::function<void()> reenter) {
             auto notice = std::make_shared<DestroyNotice>(std::move(reenter));
             loop.AddTimer(
                 std::make_shared<Timer>([notice = std::move(notice)] {}, 0, kHourNs, true));
             loop.WaitEvent([] {});
             loop.WaitEvent([] {});
             loop.Stop();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLoop loop(std::make_shared<ManualClock>());
        loop.Start(1);
        auto other = loop.CreateTimer([] {}, kHourNs, false);
        Gate busy;
        loop.InternalQueueJob(
            [&] {
                busy.Arrive();
                busy.Wait();
            },
            [](JobStatus) {});
        ASSERT_TRUE(busy.WaitArrived(1));
        std::atomic<JobStatus> canceled{JobStatus::Queued};
        auto queued = loop.InternalQueueJob([] {}, [&](JobStatus s) { canceled = s; });
        std::atomic<int> reentered{0};
        FinishesWithin(kLimit, c.name, [&] {
            std::thread release([&] {
                while (reentered.load() == 0) {
                    std::this_thread::yield();
                }
                busy.Open();
            });
            c.run(loop, [&] {
                loop.RemoveTimer(other);
                queued->Cancel();
                ++reentered;
            });
            busy.Open();
            release.join();
        });
        EXPECT_EQ(reentered.load(), 1);
        EXPECT_EQ(canceled.load(), JobStatus::Canceled);
    }
}

// A cancel that has won its job but not yet handed the completion over when the loop stops (or is
// destroyed) must still report exactly once, and must not touch a freed loop.
TEST(EventLoopTeardown, CancelRacingStopReportsOnceAndOutlivesNothing) {
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<EventLoop>&)> stop;
    };
    const Case cases[] = {
        {"Stop", [](std::unique_ptr<EventLoop>& loop) { loop->Stop(); }},
        {"destruction", [](std::unique_ptr<EventLoop>& loop) { loop.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loop = std::make_unique<EventLoop>(std::make_shared<ManualClock>());
        loop->Start(1);
        Gate busy;
        loop->InternalQueueJob(
            [&] {
                busy.Arrive();
                busy.Wait();
            },
            [](JobStatus) {});
        ASSERT_TRUE(busy.WaitArrived(1));
        std::atomic<int> reports{0};
        std::atomic<JobStatus> reported{JobStatus::Queued};
        auto job = loop->InternalQueueJob([] { ADD_FAILURE() << "canceled job ran"; },
                                          [&](JobStatus s) {
                                              reported = s;
                                              ++reports;
                                          });
        Gate window;
        SetCancelWindowHookForTesting([&] {
            window.Arrive();
            window.Wait();
        });
        FinishesWithin(kLimit, c.name, [&] {
            std::thread canceler([&] { job->Cancel(); });
            ASSERT_TRUE(window.WaitArrived(1));
            busy.Open();
            std::atomic<bool> stopped{false};
            std::atomic<int> stopWaits{0};
            SetStopWaitHookForTesting([&] { ++stopWaits; });
            std::thread stopper([&] {
                c.stop(loop);
                stopped = true;
            });
            // The stop reached its wait for the cancel in flight, or was over without it.
            while (stopWaits.load() == 0 && !stopped.load()) {
                std::this_thread::yield();
            }
            EXPECT_FALSE(stopped.load()) << "the stop did not wait for the cancel in flight";
            window.Open();
            canceler.join();
            stopper.join();
        });
        SetCancelWindowHookForTesting(nullptr);
        SetStopWaitHookForTesting(nullptr);
        EXPECT_EQ(reports.load(), 1);
        EXPECT_EQ(reported.load(), JobStatus::Canceled);
        job->Cancel();  // after the loop stopped or went away: nothing happens
        EXPECT_EQ(reports.load(), 1);
    }
}

// The last owner of a loop may let go of it from inside one of the loop's own callables or jobs.
// The loop then lets its threads go: the callable finishes, nothing terminates the process, and
// what was still queued is dropped. A teardown joins those threads, after which nothing of the
// loop (its clock included) is held any more.
TEST(EventLoopTeardown, DestroyedOnItsOwnThreadLetsItsThreadsGo) {
    struct Case {
        const char* name;
        bool fromJob;
    };
    for (const Case& c : {Case{"dispatcher", false}, Case{"worker", true}}) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<ManualClock>();
        std::weak_ptr<ManualClock> clockHeld = clock;
        auto owner = std::make_shared<EventLoop>(std::move(clock));
        owner->Start(1);
        std::weak_ptr<EventLoop> watch = owner;
        Gate handedOver;
        std::promise<bool> finished;
        auto future = finished.get_future();
        auto letGo = [&] {
            handedOver.Wait();
            owner.reset();  // the last reference, dropped on the loop's own thread
            finished.set_value(watch.expired());
        };
        if (c.fromJob) {
            owner->InternalQueueJob(letGo, [](JobStatus) {});
        } else {
            owner->Post(letGo);
        }
        handedOver.Open();
        ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
        EXPECT_TRUE(future.get());
        EXPECT_EQ(common::JoinLetGoThreads(), 0u);
        EXPECT_TRUE(clockHeld.expired());
    }
}

}  // namespace
}  // namespace zel::event_loop
