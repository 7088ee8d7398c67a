#include "core/rendering/RenderTimeLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/base/runtime/Bounded.h"

namespace rendering {
namespace {

using namespace std::chrono_literals;

// The holder takes the lock again inside its own group and keeps its first time; the time goes
// when the outermost group ends. Without a given time the engine's clock plus the margin a group
// needs to be queued is stamped.
TEST(RenderTimeLock, HolderNestsAndKeepsItsTime) {
    RenderTimeLock lock([] { return 2.0; });
    EXPECT_EQ(lock.LockedRenderTime(), 0.0);
    lock.LockRender(5.0);
    lock.LockRender(0.0);
    EXPECT_EQ(lock.LockedRenderTime(), 5.0);
    lock.UnlockRender();
    EXPECT_EQ(lock.LockedRenderTime(), 5.0);
    lock.UnlockRender();
    EXPECT_EQ(lock.LockedRenderTime(), 0.0);

    lock.LockRender(0.0);
    EXPECT_DOUBLE_EQ(lock.LockedRenderTime(), 2.0 + RenderTimeLock::kScheduleMargin);
    lock.UnlockRender();
}

// Another thread's engine command waits for the group to end, holding nothing, and is stamped 0
// (the next frame); an unlock from a thread that does not hold the lock changes nothing.
TEST(RenderTimeLock, OtherThreadsWaitForTheGroupAndCannotEndIt) {
    zel::testing::FinishesWithin(10s, "render lock hand-over", [] {
        RenderTimeLock lock([] { return 0.0; });
        lock.LockRender(7.0);
        std::thread stranger([&] { lock.UnlockRender(); });
        stranger.join();
        EXPECT_EQ(lock.LockedRenderTime(), 7.0);

        std::atomic<bool> released{false};
        bool sawRelease = false;
        double stamped = -1.0;
        std::thread other([&] {
            stamped = lock.LockedRenderTime();
            sawRelease = released.load();
        });
        std::this_thread::sleep_for(5ms);
        released = true;
        lock.UnlockRender();
        other.join();
        EXPECT_TRUE(sawRelease);
        EXPECT_EQ(stamped, 0.0);

        // Free again: another thread takes it at once.
        std::thread next([&] {
            lock.LockRender(1.0);
            EXPECT_EQ(lock.LockedRenderTime(), 1.0);
            lock.UnlockRender();
        });
        next.join();
    });
}

}  // namespace
}  // namespace rendering
