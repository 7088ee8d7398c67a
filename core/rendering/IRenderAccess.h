#pragma once

namespace rendering {

// The render lock. The trigger engine holds it (nested) while it executes an operation's steps and
// while it updates the active resources, so their render changes land on one render time.
class IRenderAccess {
public:
    virtual ~IRenderAccess() = default;

    // Locks the render mutex with a nested count. The first lock records the render time:
    // `renderTime` when above 0, otherwise the engine's current time plus 32 ms
    // (RenderTimeLock::kScheduleMargin).
    virtual void LockRender(double renderTime) = 0;
    // Lowers the count and unlocks the render mutex.
    virtual void UnlockRender() = 0;
    // The time the first lock recorded, for the thread that holds it (the render lock's
    // IRenderClock answer); 0 where no time is recorded.
    virtual double LockedRenderTime() { return 0.0; }
};

}  // namespace rendering
