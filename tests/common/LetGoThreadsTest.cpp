#include "common/LetGoThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace common {
namespace {

// A thread that waits until told to end; it stands for an owner's thread that is still inside
// its last callback when the owner lets it go.
class HeldThread {
public:
    std::thread Start() {
        return std::thread([this] {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return released_; });
            ended_ = true;
        });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }
    bool Ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    bool ended_ = false;
};

TEST(LetGoThreads, ATeardownJoinsWhatOwnersLetGo) {
    HeldThread held;
    LetGo(held.Start());
    LetGo(std::thread());  // nothing to join: not listed
    held.Release();
    EXPECT_EQ(JoinLetGoThreads(), 0u);
    EXPECT_TRUE(held.Ended());
    EXPECT_EQ(JoinLetGoThreads(), 0u);
}

// The owner destroyed on its own thread lets that thread go from inside it; a teardown on that
// same thread joins nothing, and a later one on another thread joins it.
TEST(LetGoThreads, ALetGoThreadJoinsNobody) {
    HeldThread other;
    LetGo(other.Start());
    std::atomic<std::size_t> leftInside{99};
    std::mutex startMutex;
    std::unique_lock startLock(startMutex);
    std::thread self([&] {
        std::lock_guard waitForHandOver(startMutex);
        leftInside = JoinLetGoThreads();
    });
    LetGo(std::move(self));
    startLock.unlock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (leftInside.load() == 99 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    other.Release();
    EXPECT_EQ(JoinLetGoThreads(), 0u);
    EXPECT_TRUE(other.Ended());
    EXPECT_EQ(leftInside.load(), 2u);
}

}  // namespace
}  // namespace common
