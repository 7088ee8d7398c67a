#pragma once

// A hook tests install to see one moment on another thread (a wait begun, a thread ended). Unset,
// it costs one relaxed load where it may run; it runs with no lock of its own held, and a hook
// replaced while it runs is destroyed outside the lock.

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace zel {

template <typename... Args>
class TestHook {
public:
    bool IsSet() const { return set_.load(std::memory_order_relaxed); }

    void Run(Args... args) const {
        if (!IsSet()) {
            return;
        }
        std::function<void(Args...)> copy;
        {
            std::lock_guard lock(mutex_);
            copy = hook_;
        }
        if (copy) {
            copy(args...);
        }
    }

    // An empty hook removes the one set.
    void Set(std::function<void(Args...)> next) {
        std::function<void(Args...)> previous;  // destroyed after the lock
        std::lock_guard lock(mutex_);
        previous = std::exchange(hook_, std::move(next));
        set_.store(static_cast<bool>(hook_));
    }

private:
    std::atomic<bool> set_{false};
    mutable std::mutex mutex_;
    std::function<void(Args...)> hook_;
};

}  // namespace zel
