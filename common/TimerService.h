#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "common/Clock.h"

namespace zel {

// Runs tasks once a delay has passed on an `IClock`. On a clock that advances on its own, tasks
// run on a thread of the service's own; on a clock moved by hand (`ManualClock`), they run on the
// thread that moves it, before the move returns, so a test sees every task that fell due run
// without waiting for another thread. Either way no lock of the service is held while a task
// runs or its captures are released, and tasks due at the same time run in the order they were
// armed.
class TimerService {
    struct State;

public:
    // The handle After() returns; an empty one (default-made, or for a task refused after Stop)
    // does nothing. Cancel() drops a task that has not started yet: its captures are released
    // before Cancel() returns, on the calling thread, with no lock of the service held. A task
    // already running finishes. Copies share the task.
    class Timer {
    public:
        Timer() = default;
        void Cancel() const;

    private:
        friend class TimerService;
        std::weak_ptr<State> state_;
        int64_t due_ = 0;
        uint64_t seq_ = 0;
    };

    // `clock` null: `SteadyClock::Shared()`.
    explicit TimerService(std::shared_ptr<IClock> clock = nullptr);
    // Stops.
    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    const std::shared_ptr<IClock>& GetClock() const;

    // Runs `task` once `delay` has passed from now on the clock (no delay: at the clock's next
    // look). After Stop() the task is dropped and its captures released before this returns.
    Timer After(std::chrono::nanoseconds delay, std::function<void()> task);

    // Drops every task not started yet (captures released on this thread, with no lock held) and
    // refuses later ones. Waits for a task running on another thread; called from inside a task,
    // it does not wait for that one (its thread ends, or goes on moving its clock, once it
    // returns).
    void Stop();

    // Tasks armed and neither started nor cancelled.
    std::size_t Armed() const;
    // Waits until `ready(Armed())` holds, at most `limit` in real time; false on the limit. For
    // tests whose code arms its timers on other threads; `ready` runs under the service's lock.
    bool WaitArmed(const std::function<bool(std::size_t)>& ready,
                   std::chrono::nanoseconds limit) const;

private:
    std::shared_ptr<State> state_;
    // Guarded by the state's mutex; Stop() takes them out.
    std::thread thread_;              // on a clock that advances on its own
    std::shared_ptr<void> listener_;  // on a clock moved by hand
};

}  // namespace zel
