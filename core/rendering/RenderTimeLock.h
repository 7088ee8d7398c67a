#pragma once

// The render lock a trigger group holds: every engine command of the group is stamped with one
// render time. The holder may take it again (nested groups); other threads wait for it to be let
// go. A plain mutex guards the owner and the count; the wait is on a condition, not on a held
// mutex, so no lock is held while a thread waits for the group to end.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "core/rendering/IRenderAccess.h"
#include "core/rendering/RenderParts.h"

namespace rendering {

class RenderTimeLock final : public IRenderClock, public IRenderAccess {
public:
    // `engineTime` answers the engine's clock, stamped (plus kScheduleMargin) when no time is
    // given.
    explicit RenderTimeLock(std::function<double()> engineTime)
        : engineTime_(std::move(engineTime)) {}

    // How far ahead of the engine's clock a group without a time of its own is stamped: 32 ms,
    // two frames at 60 Hz. The engine applies a command in the first frame whose tick reaches its
    // time, so a group lands two to three frames after it was taken, and a machine that needs up
    // to 32 ms to queue the group's commands still has them all in that one frame.
    static constexpr double kScheduleMargin = 0.032;

    // IRenderAccess: the trigger side holds it over a group of engine commands.
    void LockRender(double renderTime) override;
    void UnlockRender() override;
    // The stamped time while the calling thread holds the lock; else waits for it to be free and
    // answers 0.
    double LockedRenderTime() override;

private:
    std::function<double()> engineTime_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    int32_t count_ = 0;
    double time_ = 0.0;
};

}  // namespace rendering
