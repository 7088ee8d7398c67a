// The operations' states the engine reports, kept for the host to wait on, and the activation of
// what the engine prerolls without a script step (OperationEvents.h).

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
        ++reports_;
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

uint64_t OperationEvents::Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
}

void OperationEvents::WaitForReport(uint64_t reports, int milliseconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(std::max(milliseconds, 0)),
                      [&] { return reports_ > reports; });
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

void OperationEvents::Unclaim(uint64_t handle) {
    std::lock_guard lock(mutex_);
    // Its record may have been forgotten while it was claimed: it is still an operation the
    // engine created, which ClaimNext hands out and Forget keeps.
    auto& record = seen_[handle];
    record.claimed = false;
    if (std::find(record.events.begin(), record.events.end(), kCreated) == record.events.end()) {
        record.events.insert(record.events.begin(), kCreated);
    }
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
    using Clock = std::chrono::steady_clock;
    // Each operation taken care of: waiting to be ready, then (activated) to go on air, each
    // until its own deadline.
    struct Tracked {
        uint64_t handle;
        bool activated;
        Clock::time_point deadline;
    };
    std::vector<Tracked> tracked;
    const auto step = std::chrono::milliseconds(stepMs);
    Clock::time_point claimUntil = Clock::now() + std::chrono::milliseconds(firstMs);
    int count = 0;
    for (;;) {
        // Read before the records are looked at: a report made while they are is not missed.
        const uint64_t reports = events.Reports();
        // An operation counts as started once the engine created it; its preroll (a test
        // pattern drawn for every screen, under the sanitizers) may take longer than `firstMs`,
        // and an operation the host never activates would keep what it prerolled for good.
        for (uint64_t started; (started = events.ClaimNext(OperationEvents::kCreated, 0)) != 0;) {
            tracked.push_back({started, false, Clock::now() + step});
            *highest = std::max(*highest, started);
        }
        std::sort(tracked.begin(), tracked.end(),
                  [](const Tracked& a, const Tracked& b) { return a.handle < b.handle; });
        const Clock::time_point now = Clock::now();
        // Each goes on air as soon as the engine reports it ready, in the order the engine
        // started those ready together: one still prerolling holds back no other (a message
        // fired behind a long slide is not kept waiting for it). A clear fired right after a cue
        // still wins over it: the engine cancels what a cleared layer holds pending.
        bool waiting = false;  // still waiting for one to be ready
        for (auto it = tracked.begin(); it != tracked.end();) {
            bool done = false;
            if (!it->activated) {
                const int32_t ready = events.WaitFor(
                    it->handle, {OperationEvents::kReady, OperationEvents::kReleased}, 0);
                if (ready == OperationEvents::kReady) {
                    activate(it->handle);
                    ++count;
                    it->activated = true;
                    it->deadline = Clock::now() + step;
                } else {
                    done = ready == OperationEvents::kReleased;
                    waiting = waiting || (!done && now < it->deadline);
                }
            }
            if (it->activated) {
                done = events.WaitFor(it->handle,
                                      {OperationEvents::kExecuting, OperationEvents::kReleased},
                                      0) >= 0 ||
                       now >= it->deadline;
            }
            if (done) {
                it = tracked.erase(it);
                // The first wait is over; a further operation may come a little after this one
                // went.
                claimUntil = Clock::now() + std::chrono::milliseconds(moreMs);
            } else {
                ++it;
            }
        }
        // What this pass no longer waits for is still prerolling: it is handed back, not
        // dropped, and goes on air in a later pass once the engine reports it ready, however long
        // its preroll takes (a slide of a great many text runs, a large picture).
        const bool onlyPrerolling =
            !waiting && std::all_of(tracked.begin(), tracked.end(),
                                    [](const Tracked& t) { return !t.activated; });
        if (onlyPrerolling && Clock::now() >= claimUntil) {
            for (const Tracked& left : tracked) {
                events.Unclaim(left.handle);
            }
            events.Forget(*highest);
            return count;
        }
        // Woken by any report (a creation, a preroll done, an operation on air or dropped), or
        // when the first wait runs out.
        // One still prerolling past its time wakes the pass by a report only: it is handed back
        // once nothing else is left.
        Clock::time_point until = claimUntil;
        bool timed = false;
        for (const Tracked& t : tracked) {
            if (t.activated || t.deadline > now) {
                until = timed ? std::min(until, t.deadline) : t.deadline;
                timed = true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        events.WaitForReport(reports, static_cast<int>(std::max<int64_t>(left, 0)) + 1);
    }
}

}  // namespace zelhost
