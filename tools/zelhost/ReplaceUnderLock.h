// Setting a callback that other threads read under a lock.
#pragma once

#include <mutex>
#include <utility>

namespace zelhost {

// Puts `value` in `slot` under `mutex`; what the slot held goes only once the lock is let go of, as
// its captures may take locks of their own or hold the last share of something whose end waits.
template <typename T>
void ReplaceUnderLock(std::mutex& mutex, T& slot, T value) {
    {
        std::lock_guard lock(mutex);
        std::swap(slot, value);
    }
}

}  // namespace zelhost
