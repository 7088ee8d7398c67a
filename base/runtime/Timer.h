#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace zel::event_loop {

class EventLoop;

// A one-shot or periodic timer, always held by shared pointer (the loop and its creator share it).
// Periodic timers keep whole intervals from their first due time, so they do not drift; one that
// fell behind fires once per loop cycle until it has caught up.
class Timer {
public:
    // The first firing is one interval after the timer is added to a loop.
    Timer(std::function<void()> callback, uint64_t intervalNs, bool singleShot);
    // The first firing is `initialDelayNs` after the timer is added to a loop.
    Timer(std::function<void()> callback, uint64_t initialDelayNs, uint64_t intervalNs,
          bool singleShot);

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    uint64_t IntervalNs() const { return interval_; }
    bool IsSingleShot() const { return singleShot_; }
    // Nanoseconds on the loop's clock; meaningful once the timer was added to a running loop.
    int64_t DueNs() const { return due_.load(); }

private:
    friend class EventLoop;

    std::function<void()> callback_;
    uint64_t initialDelay_;
    uint64_t interval_;
    bool singleShot_;
    std::atomic<int64_t> due_{0};
};

}  // namespace zel::event_loop
