/*
 * Checks a stop signal shared by a source, its tokens and registered callbacks, and a thread
 * wrapper that stops and joins its body when it is destroyed or replaced. Tokens wait on the
 * signal with a timeout; callbacks have run by the time the stop request returns, or run at once
 * when registered after it. Where a test needs a certain interleaving, its threads agree on it
 * through promises or by spinning on atomics, so the order of those steps matters.
 */
#include "common/StoppableThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace common {
namespace {

using namespace std::chrono_literals;

// Long enough that a test which waits it out has failed.
constexpr auto kForever = 10s;

TEST(StopToken, WaitForReturnsOnStopOrTimeout) {
    struct Case {
        const char* name;
        bool stopFirst;
        std::chrono::nanoseconds timeout;
        bool expected;
    };
    // The answer tells whether a stop was requested, not whether time was left: a stop made
    // earlier gives true even with a zero timeout, while zero and negative timeouts without a stop
    // give false.
    const Case cases[] = {
        {"times out", false, 1ms, false},
        {"zero timeout", false, 0ns, false},
        {"negative timeout", false, -5ms, false},
        {"already stopped", true, kForever, true},
        {"already stopped, zero timeout", true, 0ns, true},
        {"already stopped, endless timeout", true, std::chrono::nanoseconds::max(), true},
    };
    for (const Case& c : cases) {
        stop_source source;
        if (c.stopFirst) {
            source.request_stop();
        }
        EXPECT_EQ(source.get_token().wait_for(c.timeout), c.expected) << c.name;
    }
}

// The largest timeout has a pass of its own because adding it to the present time would overflow;
// a deadline computed that way could land in the past and end the wait early with false.
TEST(StopToken, WaitForWakesWhenAnotherThreadStops) {
    for (const std::chrono::nanoseconds timeout :
         {std::chrono::nanoseconds(kForever), std::chrono::nanoseconds::max()}) {
        stop_source source;
        std::promise<void> waiting;
        std::thread waiter([&, token = source.get_token()] {
            // Set just before the wait, so the stop may arrive shortly before or during it; both
            // must give true.
            waiting.set_value();
            EXPECT_TRUE(token.wait_for(timeout));
        });
        waiting.get_future().wait();
        EXPECT_TRUE(source.request_stop());
        waiter.join();
    }
}

TEST(StopToken, DefaultTokenNeverStops) {
    stop_token token;
    EXPECT_FALSE(token.stop_possible());
    EXPECT_FALSE(token.stop_requested());
    EXPECT_FALSE(token.wait_for(1ms));
    bool called = false;
    // A token without a source still accepts a callback; it is simply never run.
    stop_callback callback(token, [&] { called = true; });
    EXPECT_FALSE(called);
}

TEST(StopCallback, RunsOnceInRegistrationOrder) {
    stop_source source;
    std::vector<std::string> calls;
    stop_callback first(source.get_token(), [&] { calls.push_back("first"); });
    // Held by pointer so that its registration can end before the stop while its neighbours stay
    // registered.
    auto gone =
        std::make_unique<stop_callback>(source.get_token(), [&] { calls.push_back("gone"); });
    stop_callback second(source.get_token(), [&] { calls.push_back("second"); });
    gone.reset();  // unregistered: must not run

    EXPECT_TRUE(source.request_stop());
    EXPECT_TRUE(source.get_token().stop_requested());
    // A second request returns false and runs nothing again, which is why the list below still
    // holds two entries.
    EXPECT_FALSE(source.request_stop());
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

TEST(StopCallback, RegisteredAfterStopRunsAtOnceOnTheRegisteringThread) {
    stop_source source;
    source.request_stop();
    // A default id stands for no thread, so the comparison also fails if the callback did not run.
    std::thread::id ranOn;
    stop_callback callback(source.get_token(), [&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(StopCallback, EmptyCallbackIsRefusedAtRegistration) {
    stop_source source;
    // The throw comes where the empty function is registered, not later on whichever thread
    // requests the stop.
    EXPECT_THROW(stop_callback(source.get_token(), std::function<void()>()),
                 std::bad_function_call);
    EXPECT_TRUE(source.request_stop());  // and stopping later does not throw
}

TEST(StopCallback, CallbacksMayRegisterAndUnregisterWhileStopping) {
    stop_source source;
    std::vector<std::string> calls;
    std::unique_ptr<stop_callback> later;
    std::unique_ptr<stop_callback> self;
    // The inner callback runs during its own registration, before the next statement, so "later"
    // is noted ahead of "registering".
    stop_callback registering(source.get_token(), [&] {
        // Registration after the stop flag is set runs at once, without deadlocking.
        later =
            std::make_unique<stop_callback>(source.get_token(), [&] { calls.push_back("later"); });
        calls.push_back("registering");
    });
    // Destroying a callback normally waits until its function has returned. Here the function
    // itself does the destroying, so such a wait would never end; the destructor has to return at
    // once on this thread.
    self = std::make_unique<stop_callback>(source.get_token(), [&] {
        calls.push_back("self");
        self.reset();  // a callback may end its own registration
    });
    source.request_stop();
    EXPECT_EQ(calls, (std::vector<std::string>{"later", "registering", "self"}));
    EXPECT_EQ(self, nullptr);
}

TEST(StopCallback, DestructionWaitsForTheRunningCallback) {
    stop_source source;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto callback = std::make_unique<stop_callback>(source.get_token(), [&] {
        entered = true;
        while (!release) {
            std::this_thread::yield();
        }
        finished = true;
    });
    std::thread stopper([&] { source.request_stop(); });
    // The callback must be running before it is destroyed; any earlier, destruction would merely
    // unregister it and there would be nothing to wait for.
    while (!entered) {
        std::this_thread::yield();
    }
    std::atomic<bool> finishedWhenDestroyed{false};
    std::atomic<bool> destroyed{false};
    std::atomic<int> destructorWaits{0};
    // Installed before the destroying thread starts, so its wait cannot be missed. The count lets
    // the test release the callback only once the destructor is known to be waiting, without a
    // sleep.
    SetStopCallbackWaitHookForTesting([&] { ++destructorWaits; });
    std::thread destroyer([&] {
        callback.reset();
        // Read directly after the destructor returns, to record whether the function had ended by
        // then.
        finishedWhenDestroyed = finished.load();
        destroyed = true;
    });
    // The destructor reached its wait for the running function, or returned without waiting.
    while (destructorWaits.load() == 0 && !destroyed.load()) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(destroyed.load()) << "the destructor returned while its function ran";
    release = true;
    destroyer.join();
    stopper.join();
    // The hook refers to a local counter, so it is taken out before the test returns, and after
    // both threads are joined.
    SetStopCallbackWaitHookForTesting(nullptr);
    EXPECT_TRUE(finishedWhenDestroyed);
}

TEST(StoppableThread, BodyGetsItsArgumentsThenTheToken) {
    std::promise<std::string> result;
    auto future = result.get_future();
    {
        // The promise can only be moved, so this also shows that arguments are moved through to
        // the body. The token comes last: "x", 7 and a token that can be stopped make "x7+token".
        StoppableThread thread(
            [](std::promise<std::string> out, std::string a, int b, stop_token token) {
                out.set_value(a + std::to_string(b) + (token.stop_possible() ? "+token" : ""));
            },
            std::move(result), std::string("x"), 7);
    }
    EXPECT_EQ(future.get(), "x7+token");
}

TEST(StoppableThread, DestructionStopsASleepingBodyAndRunsCallbacks) {
    std::atomic<bool> callbackRan{false};
    std::atomic<bool> woke{false};
    std::promise<void> registered;
    {
        StoppableThread thread([&](stop_token token) {
            stop_callback callback(token, [&] { callbackRan = true; });
            registered.set_value();
            woke = token.wait_for(kForever);
        });
        // Without this the block could close before the body has registered its callback, and the
        // stop would not meet a sleeping body.
        registered.get_future().wait();
        EXPECT_TRUE(thread.Joinable());
    }
    // True only if the stop ended the wait, as a timeout gives false. The destructor has joined
    // the body, so both flags are final here.
    EXPECT_TRUE(woke);
    EXPECT_TRUE(callbackRan);
}

TEST(StoppableThread, MoveAssignmentStopsAndJoinsTheReplacedThread) {
    std::atomic<bool> firstDone{false};
    StoppableThread thread([&](stop_token token) {
        token.wait_for(kForever);
        firstDone = true;
    });
    thread = StoppableThread([](stop_token token) { token.wait_for(kForever); });
    // Checked straight after the assignment, so the old body must have been joined by then and not
    // merely told to stop.
    EXPECT_TRUE(firstDone);
    EXPECT_TRUE(thread.Joinable());
    // The new thread has a stop state of its own; stopping the old one does not reach it.
    EXPECT_FALSE(thread.GetToken().stop_requested());

    StoppableThread empty;
    EXPECT_FALSE(empty.Joinable());
    EXPECT_FALSE(empty.GetToken().stop_possible());
    empty.RequestStop();  // nothing to stop
}

TEST(StoppableThread, JoiningFromItsOwnThreadIsAResourceDeadlock) {
    std::promise<StoppableThread*> self;
    std::promise<std::error_code> error;
    auto errorFuture = error.get_future();
    // The body may start before the constructor has returned, so it gets the object's address
    // through a promise that is set afterwards.
    StoppableThread thread([&, selfFuture = self.get_future()](stop_token) mutable {
        try {
            selfFuture.get()->Join();
            // Reached only if the join returned; the blank error code then fails the comparison
            // instead of leaving the test waiting.
            error.set_value({});
        } catch (const std::system_error& e) {
            error.set_value(e.code());
        }
    });
    self.set_value(&thread);
    EXPECT_EQ(errorFuture.get(), std::errc::resource_deadlock_would_occur);
}

TEST(StoppableThreadDeathTest, DestroyingFromItsOwnThreadEndsTheProcess) {
    // This style runs the test program anew for the child instead of only forking, which matters
    // once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* thread = new StoppableThread();
            std::promise<void> assigned;
            *thread = StoppableThread([thread, ready = assigned.get_future().share()](stop_token) {
                // Waits until the assignment is complete, so that the object deleted next really
                // owns this thread and its destructor would have to join the thread it runs on.
                // The child's main thread sleeps meanwhile to give that time to happen.
                ready.wait();
                delete thread;
            });
            assigned.set_value();
            std::this_thread::sleep_for(kForever);
        },
        "Resource deadlock");
}

}  // namespace
}  // namespace common
