// The runtime's threads start when first needed: the I/O thread with the first use of the I/O
// context, a delivery thread for each strand with work that finds none free.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "IpcTestSupport.h"
#include "platform/ipc/IpcRuntime.h"

using namespace zel::ipc;

namespace {

TEST(IpcRuntimeTest, ARuntimeNeverUsedHoldsNoThreads) {
    Runtime runtime;
    auto strand = runtime.MakeStrand();
    EXPECT_EQ(runtime.IoThreadsStarted(), 0);
    EXPECT_EQ(runtime.PoolThreadsStarted(), 0);
    EXPECT_FALSE(runtime.OnIoThread());
    EXPECT_FALSE(runtime.OnPoolThread());
}  // destroyed with nothing started: nothing to join

TEST(IpcRuntimeTest, OneStrandsTasksStartOneThreadAndTheIoThreadWaitsForItsFirstUse) {
    Runtime runtime;
    auto strand = runtime.MakeStrand();
    std::promise<bool> onPool;
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) {
        strand->Post([&] {
            if (ran.fetch_add(1) == 0) {
                onPool.set_value(runtime.OnPoolThread());
            }
        });
    }
    EXPECT_TRUE(onPool.get_future().get());
    EXPECT_TRUE(zel::ipc::test::Eventually([&] { return ran.load() == 5; }));
    // One strand's tasks never run side by side, so one thread serves them.
    EXPECT_EQ(runtime.PoolThreadsStarted(), 1);
    EXPECT_EQ(runtime.IoThreadsStarted(), 0);
    runtime.Io();
    EXPECT_EQ(runtime.IoThreadsStarted(), 1);
}

TEST(IpcRuntimeTest, BusyStrandsStartThreadsUpToThePoolSize) {
    for (int round = 0; round < 10; ++round) {
        Runtime runtime;
        constexpr int kStrands = 6;
        std::vector<std::shared_ptr<Strand>> strands;
        for (int i = 0; i < kStrands; ++i) {
            strands.push_back(runtime.MakeStrand());
        }
        // Each task holds its thread until four run at once, so work on the other strands must
        // get threads of its own.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> running{0};
        std::atomic<int> done{0};
        std::vector<std::thread> posters;
        for (int i = 0; i < kStrands; ++i) {
            posters.emplace_back([&, i] {
                strands[i]->Post([&] {
                    ++running;
                    released.wait();
                    ++done;
                });
            });
        }
        for (std::thread& poster : posters) {
            poster.join();
        }
        EXPECT_TRUE(zel::ipc::test::Eventually([&] { return running.load() == 4; }));
        EXPECT_EQ(runtime.PoolThreadsStarted(), 4);
        release.set_value();
        EXPECT_TRUE(zel::ipc::test::Eventually([&] { return done.load() == kStrands; }));
        EXPECT_EQ(runtime.PoolThreadsStarted(), 4);
    }
}

}  // namespace
