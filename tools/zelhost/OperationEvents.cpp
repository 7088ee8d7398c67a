#include "OperationEvents.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace zelhost {

OperationEvents& OperationEvents::Instance() {
    static OperationEvents events;
    return events;
}

void OperationEvents::Report(uint64_t handle, int32_t event) {
    {
        std::lock_guard lock(mutex_);
        auto& events = seen_[handle].events;
        if (events.size() < 16) {
            events.push_back(event);
        }
    }
    changed_.notify_all();
}

int32_t OperationEvents::WaitFor(uint64_t handle, std::initializer_list<int32_t> events,
                                 int milliseconds, const std::atomic<bool>* stop) {
    std::unique_lock lock(mutex_);
    int32_t found = -1;
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        if (stop != nullptr && stop->load()) {
            return true;
        }
        const auto it = seen_.find(handle);
        if (it == seen_.end()) {
            return false;
        }
        for (int32_t event : it->second.events) {
            if (std::find(events.begin(), events.end(), event) != events.end()) {
                found = event;
                return true;
            }
        }
        return false;
    });
    return found;
}

void OperationEvents::Wake() {
    // Taken so that a wait that just found `stop` unset is already waiting when notified.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

uint64_t OperationEvents::WaitForNew(uint64_t after, int32_t event, int milliseconds) {
    std::unique_lock lock(mutex_);
    uint64_t found = 0;
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        for (auto it = seen_.upper_bound(after); it != seen_.end(); ++it) {
            const auto& events = it->second.events;
            if (std::find(events.begin(), events.end(), event) != events.end()) {
                found = it->first;
                return true;
            }
        }
        return false;
    });
    return found;
}

uint64_t OperationEvents::ClaimNext(int32_t event, int milliseconds) {
    std::unique_lock lock(mutex_);
    uint64_t found = 0;
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        for (auto& [handle, record] : seen_) {
            if (!record.claimed && std::find(record.events.begin(), record.events.end(), event) !=
                                       record.events.end()) {
                record.claimed = true;
                found = handle;
                return true;
            }
        }
        return false;
    });
    return found;
}

void OperationEvents::Claim(uint64_t handle) {
    std::lock_guard lock(mutex_);
    seen_[handle].claimed = true;
}

void OperationEvents::Forget(uint64_t handle) {
    std::lock_guard lock(mutex_);
    for (auto it = seen_.begin(); it != seen_.end() && it->first <= handle;) {
        // Events that came after their operation was forgotten have no creation (0) left.
        const auto& events = it->second.events;
        const bool created = std::find(events.begin(), events.end(), 0) != events.end();
        it = it->second.claimed || !created ? seen_.erase(it) : std::next(it);
    }
}

size_t OperationEvents::Size() {
    std::lock_guard lock(mutex_);
    return seen_.size();
}

int ActivatePrepared(OperationEvents& events, const std::function<void(uint64_t handle)>& activate,
                     int firstMs, int moreMs, int stepMs, uint64_t* highest) {
    int count = 0;
    int wait = firstMs;
    for (;;) {
        // An operation counts as started once the engine created it; its preroll (a test
        // pattern drawn for every screen, under the sanitizers) may take longer than `firstMs`,
        // and an operation the host never activates would keep what it prerolled for good.
        const uint64_t started = events.ClaimNext(OperationEvents::kCreated, wait);
        if (started == 0) {
            events.Forget(*highest);
            return count;
        }
        const int32_t ready =
            events.WaitFor(started, {OperationEvents::kReady, OperationEvents::kReleased}, stepMs);
        if (ready == OperationEvents::kReady) {
            activate(started);
            events.WaitFor(started, {OperationEvents::kExecuting, OperationEvents::kReleased},
                           stepMs);
            ++count;
        }
        *highest = std::max(*highest, started);
        wait = moreMs;
    }
}

}  // namespace zelhost
