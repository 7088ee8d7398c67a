#pragma once

// A clock that only moves when the test says so: time limits fire at once on Advance(), and no
// test waits for real time to pass.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/mediamanagement/Clock.h"

namespace media::testing {

class ManualClock final : public Clock {
public:
    std::shared_ptr<Timer> After(std::chrono::milliseconds delay,
                                 std::function<void()> task) override {
        auto handle = std::make_shared<Handle>();
        {
            std::lock_guard lock(mu_);
            if (stopped_)
                return handle;
            entries_.push_back({now_ + delay, seq_++, std::move(task), handle});
        }
        cv_.notify_all();
        return handle;
    }

    // Moves time forward by `d` and runs, on this thread and in time order, every task that
    // falls due (also those armed by a task that ran).
    void Advance(std::chrono::milliseconds d) {
        std::unique_lock lock(mu_);
        const auto until = now_ + d;
        for (;;) {
            auto due = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
                return a.at != b.at ? a.at < b.at : a.seq < b.seq;
            });
            if (due == entries_.end() || due->at > until)
                break;
            {
                Entry e = std::move(*due);
                entries_.erase(due);
                now_ = std::max(now_, e.at);
                lock.unlock();  // the task and its captures run and go without the lock
                if (!e.handle->cancelled)
                    e.task();
            }
            lock.lock();
        }
        now_ = until;
    }

    // Tasks armed and neither run nor cancelled.
    std::size_t Armed() {
        std::lock_guard lock(mu_);
        return CountArmed();
    }

    // Waits (in real time, at most `limit`) until at least `n` tasks are armed: the code under
    // test arms its limits on other threads.
    bool WaitArmed(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return CountArmed() >= n; });
    }

    // Waits (in real time, at most `limit`) until exactly `n` tasks are armed: lets a test move
    // time only once limits of work still in flight (a write, say) were cancelled.
    bool WaitArmedExactly(std::size_t n,
                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (Armed() == n)
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // cancels do not notify
        }
    }

    // Drops every task (their captures are released on this thread) and every later one.
    void Stop() {
        std::vector<Entry> dropped;
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
            dropped.swap(entries_);
        }
    }

    ~ManualClock() override { Stop(); }

private:
    std::size_t CountArmed() const {
        return static_cast<std::size_t>(std::count_if(
            entries_.begin(), entries_.end(), [](auto& e) { return !e.handle->cancelled; }));
    }

    struct Handle final : Timer {
        std::atomic<bool> cancelled{false};
        void Cancel() override { cancelled = true; }
    };
    struct Entry {
        std::chrono::milliseconds at;
        std::uint64_t seq;
        std::function<void()> task;
        std::shared_ptr<Handle> handle;
    };

    std::mutex mu_;
    std::condition_variable cv_;
    std::chrono::milliseconds now_{0};
    std::uint64_t seq_ = 0;
    bool stopped_ = false;
    std::vector<Entry> entries_;
};

}  // namespace media::testing
