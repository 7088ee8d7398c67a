#include "platform/reroz/EngineCallbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/LetGoThreads.h"

namespace reroz {
namespace {

using namespace std::chrono_literals;

// Stopped from inside a callback, the callbacks drop what is queued and deliver nothing more;
// the delivering thread cannot join itself, so it is let go and a teardown joins it. Started
// again, they deliver again.
TEST(EngineCallbacksTest, StoppedFromACallbackDropsTheRestAndStartsAgain) {
    EngineCallbacks callbacks;
    callbacks.Start();
    std::atomic<int> delivered{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> stopped;
    callbacks.Post([&] {
        released.wait();
        callbacks.Drain();  // on the callback thread: returns at once
        callbacks.Stop();
        ++delivered;
        stopped.set_value();
    });
    for (int i = 0; i < 3; ++i) {
        callbacks.Post([&] { delivered += 100; });  // dropped by the stop
    }
    release.set_value();
    ASSERT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
    callbacks.Post([&] { delivered += 100; });  // not running: not delivered
    callbacks.Drain();
    EXPECT_EQ(common::JoinLetGoThreads(), 0u);
    EXPECT_EQ(delivered.load(), 1);

    callbacks.Start();
    callbacks.Post([&] { ++delivered; });
    callbacks.Drain();
    EXPECT_EQ(delivered.load(), 2);
}

}  // namespace
}  // namespace reroz
