/*
 * Reads wall, steady and per-thread processor time from the system, and implements a clock that is
 * moved by hand. The manual clock keeps its time and listeners in a shared State. A move changes
 * the time under the State's lock, then Notify copies the listener list and calls each entry with
 * no lock held. Each Listener has its own lock and list of running calls, which lets the token
 * from Listen unregister it and wait out calls on other threads.
 */
#include "common/Clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zel {

std::shared_ptr<IClock> SteadyClock::Shared() {
    static const std::shared_ptr<IClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

int64_t SystemWallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t ThreadCpuNs() {
    // Zeroed first, so a clock_gettime that fails gives 0 rather than stray bytes.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t IClock::WallNs() const {
    return SystemWallNs();
}

int64_t SteadyClock::NowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One registered listener. Its calls are counted so a token released on another thread waits
// for a call in progress instead of freeing what the listener uses under it.
struct ManualClock::Listener {
    explicit Listener(std::function<void()> fn) : function(std::move(fn)) {}
    const std::function<void()> function;
    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    std::vector<std::thread::id> callers;  // threads inside `function` now
};

// Held apart from the clock so that tokens can refer to it weakly and be released after the clock
// is gone.
struct ManualClock::State {
    std::atomic<int64_t> now{0};
    std::atomic<int64_t> wallMinusNow{0};
    std::mutex mutex;  // guards `listeners` and `nextId`, and orders moves of `now`
    std::map<uint64_t, std::shared_ptr<Listener>> listeners;
    // Starts at 1 because the id becomes the token's pointer: an id of 0 would make a live token
    // test as empty.
    uint64_t nextId = 1;
};

ManualClock::ManualClock(int64_t startNs, int64_t wallStartNs) : state_(std::make_shared<State>()) {
    state_->now.store(startNs);
    state_->wallMinusNow.store(wallStartNs - startNs);
}

ManualClock::~ManualClock() = default;

int64_t ManualClock::NowNs() const {
    return state_->now.load();
}

int64_t ManualClock::WallNs() const {
    return state_->now.load() + state_->wallMinusNow.load();
}

void ManualClock::SetWallNs(int64_t wallNs) {
    std::lock_guard lock(state_->mutex);
    // Only the difference is stored: with now at 500, setting 2000 keeps 1500, and an advance of
    // 100 then reads as 2100.
    state_->wallMinusNow.store(wallNs - state_->now.load());
}

std::shared_ptr<void> ManualClock::Listen(std::function<void()> listener) {
    auto entry = std::make_shared<Listener>(std::move(listener));
    uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->listeners.emplace(id, entry);
    }
    std::weak_ptr<State> weak = state_;
    // The token only needs a deleter; the pointer it holds is never read.
    return std::shared_ptr<void>(
        reinterpret_cast<void*>(static_cast<uintptr_t>(id)), [weak, id, entry](void*) {
            // Erasing keeps the listener out of later Notify copies; `removed` below stops copies
            // already taken. The State's lock ends with this block, before the wait, since a
            // running listener may need it to move the clock.
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->listeners.erase(id);
            }
            std::unique_lock lock(entry->mutex);
            entry->removed = true;
            const auto self = std::this_thread::get_id();
            // Calls on this very thread are left out of the wait: they cannot end until the
            // token's release returns.
            entry->idle.wait(lock, [&] {
                return std::all_of(entry->callers.begin(), entry->callers.end(),
                                   [&](std::thread::id caller) { return caller == self; });
            });
        });
}

void ManualClock::SetNs(int64_t ns) {
    {
        std::lock_guard lock(state_->mutex);
        // With now at 500, SetNs(300) leaves 500, yet the listeners are still called.
        state_->now.store(std::max(state_->now.load(), ns));
    }
    Notify();
}

void ManualClock::AdvanceNs(int64_t deltaNs) {
    {
        std::lock_guard lock(state_->mutex);
        state_->now.store(state_->now.load() + std::max<int64_t>(deltaNs, 0));
    }
    Notify();
}

void ManualClock::Notify() {
    // The copied pointers keep each Listener alive through the loop even when its token is
    // released meanwhile.
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(state_->mutex);
        listeners.reserve(state_->listeners.size());
        for (auto& [id, listener] : state_->listeners) {
            listeners.push_back(listener);
        }
    }
    const auto self = std::this_thread::get_id();
    for (auto& listener : listeners) {
        {
            std::lock_guard lock(listener->mutex);
            if (listener->removed) {
                continue;
            }
            listener->callers.push_back(self);
        }
        listener->function();
        {
            std::lock_guard lock(listener->mutex);
            // Takes out one entry only: a listener that moves the clock is called again inside
            // itself, and its thread is then listed once per nested call.
            auto it = std::find(listener->callers.begin(), listener->callers.end(), self);
            listener->callers.erase(it);
        }
        listener->idle.notify_all();
    }
}

}  // namespace zel
