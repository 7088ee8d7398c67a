/*
 * Keeps one process-wide copy of the create info behind a mutex. Register fills it if it is free,
 * Current hands out copies, and Release empties it so that a later Register can succeed.
 */
#include "core/engine/CreateInfoRegistration.h"

#include <cstring>
#include <mutex>

#include "base/logging/SendErrorToHost.h"

namespace zel {
namespace {

struct Registration {
    std::mutex mutex;
    bool held = false;
    ZelCoreInstanceCreateInfo info{};
};

Registration& State() {
    static Registration* state = new Registration();  // callbacks may run during exit
    return *state;
}

}  // namespace

bool CreateInfoRegistration::Register(const ZelCoreInstanceCreateInfo& info) {
    Registration& state = State();
    {
        // The lock ends before SendErrorToHost below, which can reach the host through the log
        // hooks and so call Current; holding this non-recursive mutex there would deadlock.
        std::lock_guard lock(state.mutex);
        if (!state.held) {
            std::memcpy(&state.info, &info, sizeof info);
            state.held = true;
            return true;
        }
    }
    SendErrorToHost(
        "Multiple instances of CoreInstanceCreateInfo cannot be in memory at the same time.");
    return false;
}

void CreateInfoRegistration::Release() {
    Registration& state = State();
    std::lock_guard lock(state.mutex);
    std::memset(&state.info, 0, sizeof state.info);
    state.held = false;
}

bool CreateInfoRegistration::IsHeld() {
    Registration& state = State();
    std::lock_guard lock(state.mutex);
    return state.held;
}

std::optional<ZelCoreInstanceCreateInfo> CreateInfoRegistration::Current() {
    Registration& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.held) {
        return std::nullopt;
    }
    // Returned by value, so callers use the callbacks after the mutex is released.
    return state.info;
}

}  // namespace zel
