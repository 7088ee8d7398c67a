#pragma once

// The engine's manual clock and the timer service it drives, as the media tests inject them:
// time limits fire on Advance(), on the advancing thread, and no test waits for real time to pass.

#include <chrono>
#include <cstddef>
#include <memory>

#include "common/Clock.h"
#include "common/TimerService.h"

namespace media::testing {

struct ManualTimers {
    std::shared_ptr<zel::ManualClock> clock = std::make_shared<zel::ManualClock>();
    std::shared_ptr<zel::TimerService> timers = std::make_shared<zel::TimerService>(clock);

    void Advance(std::chrono::nanoseconds by) { clock->AdvanceNs(by.count()); }

    // Waits (in real time, at most `limit`) until at least `n` tasks are armed: the code under
    // test arms its limits on other threads.
    bool WaitArmed(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return timers->WaitArmed([n](std::size_t armed) { return armed >= n; }, limit);
    }

    // Waits (in real time, at most `limit`) until exactly `n` tasks are armed: lets a test move
    // time only once limits of work still in flight (a write, say) were cancelled.
    bool WaitArmedExactly(std::size_t n,
                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return timers->WaitArmed([n](std::size_t armed) { return armed == n; }, limit);
    }
};

}  // namespace media::testing
