#pragma once

// The media application's runtime: an event loop served by a few worker threads, with timers
// taken from a timer service that tests can replace (one driven by a manual clock).

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/TimerService.h"

namespace media {

// Starts an operating-system thread running `body`; throws std::system_error when none can be
// made. Tests put one here that fails on purpose.
using ThreadSpawn = std::function<std::thread(std::function<void()>)>;
inline std::thread SpawnThread(const ThreadSpawn& spawn, std::function<void()> body) {
    return spawn ? spawn(std::move(body)) : std::thread(std::move(body));
}

// It is shut down by the process's runtime reaper one grace period after the application state
// is released, never on one of its own workers; afterwards Post() and After() discard their
// work (its captures are released on the calling thread, outside every lock).
class Runtime {
public:
    // `timers` null: the runtime's own service on the steady clock, stopped (its tasks dropped)
    // at shutdown. One given here belongs to the caller, who stops it.
    // Throws std::system_error when its workers cannot be started (those started are ended).
    static std::shared_ptr<Runtime> Create(std::shared_ptr<zel::TimerService> timers = nullptr,
                                           ThreadSpawn spawn = nullptr);
    virtual ~Runtime() = default;
    // False when the runtime was shut down (the task is then dropped).
    virtual bool Post(std::function<void()> task) = 0;
    // Posts `task` once `delay` has passed on the runtime's timers. Cancelling the timer drops a
    // task not posted yet, with its captures.
    virtual zel::TimerService::Timer After(std::chrono::milliseconds delay,
                                           std::function<void()> task) = 0;
    // Every time limit of the media service is measured by these.
    virtual std::shared_ptr<zel::TimerService> Timers() = 0;
    virtual void Shutdown() = 0;
    // For the process's end: stops like Shutdown() but waits at most `limit` for the workers to
    // leave the loop. Those still inside a task then (a host callback that does not return) are
    // detached: the end of the process must not hang on them.
    virtual void Halt(std::chrono::milliseconds limit) = 0;
};

}  // namespace media
