#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zel::testing {

// Lets a test hold a loop thread inside a callable and know when it got there. Waits are bounded
// so a broken loop fails the test instead of hanging it.
class Gate {
public:
    void Arrive() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kLimit, [&] { return open_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool WaitArrived(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] { return arrived_ >= count; });
    }
    int Arrived() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrived_;
    }

private:
    static constexpr std::chrono::seconds kLimit{10};
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

}  // namespace zel::testing
