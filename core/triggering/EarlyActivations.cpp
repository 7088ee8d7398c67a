/*
 * Stores activations whose operation is not there yet, in arrival order. Keep stamps each with an
 * expiry time, Take hands one back, and Drop and Expire remove the rest, so the front is the
 * oldest whenever room has to be made.
 */
#include "core/triggering/EarlyActivations.h"

#include <algorithm>

#include "base/logging/Log.h"

namespace zel::triggering {
namespace {

void LogInvalidHandle(uint64_t handle) {
    LogWarning("Tried to activate invalid trigger handle: %d", static_cast<int>(handle));
}

}  // namespace

void EarlyActivations::Keep(uint64_t handle, double renderTime, bool force, double now) {
    // Makes room before adding, so the list never grows beyond kMaxKept.
    if (kept_.size() >= kMaxKept) {
        LogInvalidHandle(kept_.front().handle);
        kept_.erase(kept_.begin());
    }
    kept_.push_back(Activation{handle, renderTime, force, now + kLifetime});
}

std::optional<EarlyActivations::Activation> EarlyActivations::Take(uint64_t handle) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->handle == handle) {
            // Copied out before the erase, which invalidates the iterator.
            const Activation taken = *it;
            kept_.erase(it);
            return taken;
        }
    }
    return std::nullopt;
}

void EarlyActivations::Drop(uint64_t handle) {
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                               [handle](const Activation& a) { return a.handle == handle; }),
                kept_.end());
}

void EarlyActivations::Expire(double now) {
    for (std::size_t i = 0; i < kept_.size();) {
        // The limit itself counts as expired: kept at 5.0, an activation goes at 15.0.
        if (kept_[i].expires <= now) {
            LogInvalidHandle(kept_[i].handle);
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

}  // namespace zel::triggering
