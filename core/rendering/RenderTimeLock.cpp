#include "core/rendering/RenderTimeLock.h"

namespace rendering {

void RenderTimeLock::LockRender(double renderTime) {
    const std::thread::id self = std::this_thread::get_id();
    {
        std::unique_lock lock(mutex_);
        if (count_ > 0 && owner_ == self) {
            ++count_;
            return;
        }
        released_.wait(lock, [this] { return count_ == 0; });
        owner_ = self;
        count_ = 1;
        time_ = renderTime;
    }
    if (renderTime <= 0.0) {
        // Read outside the mutex: the engine's clock takes its own lock. Only the holder writes
        // the time, and only the holder reads it back through LockedRenderTime.
        const double stamped = (engineTime_ ? engineTime_() : 0.0) + kScheduleMargin;
        std::lock_guard lock(mutex_);
        time_ = stamped;
    }
}

void RenderTimeLock::UnlockRender() {
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0 || owner_ != std::this_thread::get_id()) {
            return;  // not held by this thread: nothing to let go
        }
        if (--count_ > 0) {
            return;
        }
        owner_ = std::thread::id();
        time_ = 0.0;
    }
    released_.notify_all();
}

double RenderTimeLock::LockedRenderTime() {
    std::unique_lock lock(mutex_);
    if (count_ > 0 && owner_ == std::this_thread::get_id()) {
        return time_;
    }
    // Another thread's group runs: its commands go first, as they did under the held lock.
    released_.wait(lock, [this] { return count_ == 0; });
    return 0.0;
}

}  // namespace rendering
