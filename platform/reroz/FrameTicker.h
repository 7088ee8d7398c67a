#pragma once

// The steady clock's render thread: runs `tick` once per frame period until stopped, telling it
// the moment the tick was due (exactly one period after the one before), however late it woke.
// After a stall of over a second it does not race to catch up. An exception from a tick is reported
// through the engine's exception callback and the thread ticks on.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace reroz {

class FrameTicker {
public:
    FrameTicker() = default;
    ~FrameTicker() { Stop(); }
    FrameTicker(const FrameTicker&) = delete;
    FrameTicker& operator=(const FrameTicker&) = delete;

    // `onEnd` runs on the ticker's thread after its last tick (tests use it to see the thread end).
    // The thread asks for the niceness `nice` when it is not 0 (ThreadPriority.h); `onRefused`
    // runs on it once when the system refuses.
    using Tick = std::function<void(std::chrono::steady_clock::time_point due)>;
    void Start(double fps, Tick tick, std::function<void()> onEnd = {}, int nice = 0,
               std::function<void()> onRefused = {});
    // Wakes the thread and joins it; the tick in progress ends first.
    void Stop();

private:
    void Loop(double fps, const Tick& tick);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};

}  // namespace reroz
