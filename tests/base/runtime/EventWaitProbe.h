#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/runtime/EventHooks.h"

namespace zel::testing {

// Counts the threads that reached a wait inside an event, per kind of wait, while it lives; lets
// a test hand over to a thread that is provably at that wait instead of sleeping and hoping.
// Waits are bounded so broken code fails the test instead of hanging it.
class EventWaitProbe {
public:
    EventWaitProbe() {
        zel_data::SetEventWaitHookForTesting([this](zel_data::EventWait where) {
            std::lock_guard lock(mutex_);
            ++Count(where);
            changed_.notify_all();
        });
    }
    ~EventWaitProbe() { zel_data::SetEventWaitHookForTesting(nullptr); }
    EventWaitProbe(const EventWaitProbe&) = delete;
    EventWaitProbe& operator=(const EventWaitProbe&) = delete;

    // True once `count` threads reached the wait, or once `over` holds (the code under test
    // went past the wait without waiting); false after ten seconds.
    bool WaitReached(zel_data::EventWait where, int count,
                     const std::function<bool()>& over = nullptr) {
        std::unique_lock lock(mutex_);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (Count(where) >= count || (over && over())) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
    int Reached(zel_data::EventWait where) {
        std::lock_guard lock(mutex_);
        return Count(where);
    }

private:
    int& Count(zel_data::EventWait where) { return counts_[static_cast<int>(where)]; }

    std::mutex mutex_;
    std::condition_variable changed_;
    int counts_[4] = {};
};

}  // namespace zel::testing
