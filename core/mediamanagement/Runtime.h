#pragma once

// The media application's runtime: an event loop served by a few worker threads, with timers
// taken from a clock that tests can replace.

#include <chrono>
#include <functional>
#include <memory>

#include "Clock.h"

namespace media {

// It is shut down by the application's keepalive thread one grace period after the application
// state is released, never on one of its own workers; afterwards Post() and After() discard their
// work (its captures are released on the calling thread, outside every lock).
class Runtime {
public:
    // `clock` null: timers run on the runtime's own steady clock.
    static std::shared_ptr<Runtime> Create(std::shared_ptr<Clock> clock = nullptr);
    virtual ~Runtime() = default;
    // False when the runtime was shut down (the task is then dropped).
    virtual bool Post(std::function<void()> task) = 0;
    // Posts `task` once `delay` has passed on the runtime's clock.
    virtual void After(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    virtual std::shared_ptr<Clock> GetClock() = 0;
    virtual void Shutdown() = 0;
};

}  // namespace media
