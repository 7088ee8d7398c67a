#pragma once

// The time source of every time limit in the media service (handshake, requests, writes,
// reconnection pauses, the unresponsiveness guard). The runtime brings one driven by the steady
// clock; tests inject one they advance by hand, so no test waits for real time to pass.

#include <chrono>
#include <functional>
#include <memory>

namespace media {

class Clock {
public:
    // Returned by After(); Cancel() drops a task that has not started yet and releases its
    // captures soon after. A task already running finishes.
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void Cancel() = 0;
    };

    virtual ~Clock() = default;
    // Runs `task` once `delay` has passed, on a thread of the clock's own and never under one of
    // the clock's locks. After the clock stopped, tasks are dropped (their captures released).
    virtual std::shared_ptr<Timer> After(std::chrono::milliseconds delay,
                                         std::function<void()> task) = 0;
};

}  // namespace media
