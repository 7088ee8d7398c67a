/*
 * Supplies nanosecond time from two clocks, the system's monotonic one and one that moves when it
 * is told to. The manual clock keeps its time, its listeners and their ids in a shared state that
 * listener tokens hold weakly, so a token may outlive the clock. Setting the time stores it first
 * and then calls the listeners under the state's mutex.
 */
#include "core/runtime/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace zel {

std::shared_ptr<IClock> SteadyClock::Shared() {
    static const std::shared_ptr<IClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

int64_t SteadyClock::NowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct ManualClock::State {
    // Atomic, so NowNs reads it without taking the mutex.
    std::atomic<int64_t> now{0};
    // Held while listeners run, so a token that is being released waits for a call in progress.
    std::recursive_mutex mutex;
    std::map<uint64_t, std::function<void()>> listeners;
    // Starting at 1 keeps the pointer built from an id non-null, so a token tests as true.
    uint64_t nextId = 1;
};

ManualClock::ManualClock(int64_t startNs) : state_(std::make_shared<State>()) {
    state_->now.store(startNs);
}

ManualClock::~ManualClock() = default;

int64_t ManualClock::NowNs() const {
    return state_->now.load();
}

std::shared_ptr<void> ManualClock::Listen(std::function<void()> listener) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    const uint64_t id = state_->nextId++;
    state_->listeners.emplace(id, std::move(listener));
    std::weak_ptr<State> weak = state_;
    // The token only needs a deleter; the pointer it holds is never read.
    return std::shared_ptr<void>(reinterpret_cast<void*>(static_cast<uintptr_t>(id)),
                                 [weak, id](void*) {
                                     if (auto state = weak.lock()) {
                                         std::lock_guard<std::recursive_mutex> lock(state->mutex);
                                         state->listeners.erase(id);
                                     }
                                 });
}

void ManualClock::SetNs(int64_t ns) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    int64_t current = state_->now.load();
    // Time does not go back: with 500 stored, a set to 300 keeps 500, and the listeners run all
    // the same.
    state_->now.store(std::max(current, ns));
    for (auto& [id, listener] : state_->listeners) {
        listener();
    }
}

void ManualClock::AdvanceNs(int64_t deltaNs) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    // Reading and setting under one lock makes concurrent advances of 10 and 20 add up to 30.
    // SetNs locks the mutex again, hence the recursive type.
    SetNs(state_->now.load() + std::max<int64_t>(deltaNs, 0));
}

}  // namespace zel
