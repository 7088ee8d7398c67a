/*
 * Calls a tick function at a fixed rate on a thread of its own. Start launches the thread, whose
 * loop sleeps on a condition variable until the next due time or a stop; Stop raises the flag,
 * wakes the loop and joins. One mutex guards the flag and the thread handle, and the loop lets go
 * of it while a tick runs.
 */
#include "platform/reroz/FrameTicker.h"

#include <chrono>
#include <exception>

#include "platform/reroz/Reroz.h"
#include "platform/reroz/ThreadPriority.h"

namespace reroz {

void FrameTicker::Start(double fps, Tick tick, std::function<void()> onEnd, int nice,
                        std::function<void()> onRefused) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        return;
    }
    stop_ = false;
    thread_ = std::thread([this, fps, tick = std::move(tick), onEnd = std::move(onEnd), nice,
                           onRefused = std::move(onRefused)] {
        if (nice != 0 && !SetThreadNice(nice) && onRefused) {
            onRefused();
        }
        Loop(fps, tick);
        if (onEnd) {
            onEnd();
        }
    });
}

void FrameTicker::Stop() {
    // The handle is moved out under the lock but joined after it is released: the loop needs the
    // mutex to see the flag, so a join that held it would not return.
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

void FrameTicker::Loop(double fps, const Tick& tick) {
    const auto period = std::chrono::duration<double>(1.0 / fps);
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stop_) {
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        wake_.wait_until(lock, next, [&] { return stop_; });
        if (stop_) {
            break;
        }
        lock.unlock();
        try {
            tick(next);
        } catch (const std::exception& e) {
            EmitException(e.what());
        }
        lock.lock();
        const auto now = std::chrono::steady_clock::now();
        // A lag of up to a second is made up: at 50 fps, a tick that ran 100 ms is followed by
        // about five without a wait.
        if (now > next + std::chrono::seconds(1)) {
            next = now;  // after a stall, do not race to catch up
        }
    }
}

}  // namespace reroz
