#pragma once

#include <memory>

#include "core/rendering/IRenderAccess.h"

namespace zel {

// Holds the render lock for one trigger group: the render engine applies everything done inside
// at one render time. Without render access it holds nothing, and callers check Held().
class RenderLock {
public:
    RenderLock(const std::weak_ptr<rendering::IRenderAccess>& access, double renderTime)
        : access_(access.lock()) {
        if (access_) {
            access_->LockRender(renderTime);
        }
    }
    ~RenderLock() {
        if (access_) {
            access_->UnlockRender();
        }
    }
    RenderLock(const RenderLock&) = delete;
    RenderLock& operator=(const RenderLock&) = delete;
    bool Held() const { return access_ != nullptr; }
    // The render time the group's commands carry (0 without the render side).
    double Time() const { return access_ ? access_->LockedRenderTime() : 0.0; }

private:
    std::shared_ptr<rendering::IRenderAccess> access_;
};

}  // namespace zel
