#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/Clock.h"

namespace zel::triggering {

// The trigger engine's time read from the render engine, so that timers, countdowns, live text
// links and the frames they are drawn into run on one clock: on a render engine with a manual
// clock a show gives the same frames every run. `engineTime` answers the render engine's time in
// seconds, or nothing while there is none (before it started, after it stopped); the time then
// goes on with the steady clock from where the engine left it. Never goes backwards.
class EngineTimeClock final : public IClock {
public:
    using EngineTime = std::function<std::optional<double>()>;
    EngineTimeClock(EngineTime engineTime, std::shared_ptr<IClock> fallback);

    int64_t NowNs() const override;
    // Read by the tick, never waited on: the trigger loop runs on its own clock.
    bool AdvancesOnItsOwn() const override { return true; }
    std::shared_ptr<void> Listen(std::function<void()>) override { return nullptr; }
    // The fallback's wall time.
    int64_t WallNs() const override { return fallback_->WallNs(); }

private:
    const EngineTime engineTime_;
    const std::shared_ptr<IClock> fallback_;
    mutable std::mutex mutex_;
    mutable int64_t last_ = INT64_MIN;
    mutable int64_t fallbackOffset_ = 0;  // engine time minus fallback time when last read
};

}  // namespace zel::triggering
