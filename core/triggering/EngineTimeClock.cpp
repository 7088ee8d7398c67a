/*
 * Supplies engine time in nanoseconds and bridges gaps with the fallback clock, using the offset
 * remembered from the last engine reading.
 */
#include "core/triggering/EngineTimeClock.h"

#include <algorithm>
#include <utility>

namespace zel::triggering {

EngineTimeClock::EngineTimeClock(EngineTime engineTime, std::shared_ptr<IClock> fallback)
    : engineTime_(std::move(engineTime)),
      fallback_(fallback ? std::move(fallback) : SteadyClock::Shared()) {}

int64_t EngineTimeClock::NowNs() const {
    // Read outside the lock: the render engine has locks of its own.
    const std::optional<double> engine = engineTime_ ? engineTime_() : std::nullopt;
    const int64_t steady = fallback_->NowNs();
    std::lock_guard lock(mutex_);
    int64_t now = 0;
    if (engine) {
        now = SecondsToNs(*engine);
        // With the engine at 5 s and the fallback at 100 s the offset is -95 s, so a fallback
        // reading of 102 s later gives 7 s.
        fallbackOffset_ = now - steady;
    } else {
        now = steady + fallbackOffset_;
    }
    // Hides backward steps, such as an engine that restarts at a lower time.
    last_ = std::max(last_, now);
    return last_;
}

}  // namespace zel::triggering
