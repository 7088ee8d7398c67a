#pragma once

// An I/O loop and its timers for code that must not include Asio: the loop is Asio's, compiled
// once in this folder, so a file that only runs a loop and waits on timers parses none of it.

#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace zel::netio {

class IoLoop {
public:
    IoLoop();
    ~IoLoop();
    IoLoop(const IoLoop&) = delete;
    IoLoop& operator=(const IoLoop&) = delete;

    // From any thread; runs `task` on the thread that runs the loop.
    void Post(std::function<void()> task);
    // Runs handlers until stopped or, unless some work is held, until none is left.
    void Run();
    // Runs the handlers that are ready, without waiting.
    void Poll();
    // From any thread: Run returns as soon as it can; Restart lets it run again.
    void Stop();
    void Restart();
    // Keeps Run from returning for want of work while the holder lives.
    std::shared_ptr<void> HoldWork();

    boost::asio::io_context& Context();

private:
    std::unique_ptr<boost::asio::io_context> io_;
};

// A timer on a loop; only the loop's thread uses it.
class IoTimer {
public:
    explicit IoTimer(IoLoop& loop);
    ~IoTimer();
    IoTimer(const IoTimer&) = delete;
    IoTimer& operator=(const IoTimer&) = delete;

    // Calls `done` on the loop once `delay` has passed (`fired` true) or the wait was cancelled
    // (false). A new wait cancels the one pending.
    void Wait(std::chrono::milliseconds delay, std::function<void(bool fired)> done);
    void Cancel();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zel::netio
