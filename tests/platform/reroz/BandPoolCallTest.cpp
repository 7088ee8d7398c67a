// The band pool's allocation-free entry: a function, its context and the context's owner. The
// owner keeps the context alive for bands still running after the caller gave up, and kept
// jobs run later work correctly.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/reroz/BandPool.h"

namespace reroz::band_call {
namespace {

using std::chrono::milliseconds;

struct Work {
    std::thread::id caller;
    std::atomic<bool> workerStarted{false};
    std::atomic<bool> release{false};
    std::atomic<int32_t> sum{0};
};

// Waits up to five seconds for `flag`.
bool AwaitFlag(const std::atomic<bool>& flag) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!flag.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    return flag.load();
}

void Band(void* context, int32_t band) {
    auto& work = *static_cast<Work*>(context);
    if (std::this_thread::get_id() == work.caller) {
        AwaitFlag(work.workerStarted);  // the worker surely holds a band
    } else {
        work.workerStarted = true;
        AwaitFlag(work.release);
    }
    work.sum.fetch_add(band + 1);
}

TEST(BandPoolCallTest, AHungBandKeepsItsOwnerAliveUntilItEnds) {
    BandPool pool;
    pool.Start(1);
    auto work = std::make_shared<Work>();
    work->caller = std::this_thread::get_id();
    std::weak_ptr<Work> watch = work;
    Work* context = work.get();
    EXPECT_FALSE(pool.Run(64, &Band, context, std::move(work), milliseconds(5)));
    EXPECT_FALSE(watch.expired()) << "the pool holds the owner of the hung band";
    EXPECT_EQ(pool.BandsInFlight(), 1);
    context->release = true;
    pool.Stop();
    EXPECT_TRUE(watch.expired());
}

TEST(BandPoolCallTest, KeptJobsRunEveryBandOfLaterWork) {
    for (const int32_t workers : {0, 2}) {
        SCOPED_TRACE(workers);
        BandPool pool;
        pool.Start(workers);
        for (int32_t round = 0; round < 50; ++round) {
            auto work = std::make_shared<Work>();
            work->release = true;
            work->workerStarted = true;
            const int32_t bands = 1 + round % 7;
            Work* context = work.get();
            ASSERT_TRUE(pool.Run(bands, &Band, context, work, milliseconds(5000)));
            EXPECT_EQ(work->sum.load(), bands * (bands + 1) / 2);
            EXPECT_EQ(work.use_count(), 1) << "the pool let go of the owner";
        }
        pool.Stop();
    }
}

}  // namespace
}  // namespace reroz::band_call
