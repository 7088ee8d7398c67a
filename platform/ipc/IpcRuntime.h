#pragma once

// The threads behind the hub and the TCP endpoints: a delivery pool of up to four threads that
// runs strands (serial queues) and one I/O thread that serves the sockets and timers. None starts
// with the runtime: the I/O thread starts when the first socket or timer asks for the I/O context,
// and a delivery thread when a posted task finds none free, so a hub nobody connects to holds
// only what its own status deliveries needed. Both are Asio;
// this header only names the I/O context so that its includers stay free of Asio. Internal to
// libzelipc.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace zel::ipc {

using Clock = std::chrono::steady_clock;

class Runtime;

// Tasks posted to one strand run one at a time, in order, on the delivery pool.
class Strand : public std::enable_shared_from_this<Strand> {
public:
    struct Impl;
    explicit Strand(std::unique_ptr<Impl> impl);
    ~Strand();
    void Post(std::function<void()> task);
    // Drops what has not started yet: a dropped task never runs (its captures are released on the
    // pool, where it would have run).
    void Clear();

private:
    std::unique_ptr<Impl> impl_;
};

// Runs `hook` on a thread whose InFlight::CloseAndWait is about to wait for running callbacks,
// with no lock held; an empty hook removes it. Lets tests know that a teardown has reached that
// wait instead of sleeping. Not for production code: without a hook the cost is one atomic load
// per wait.
void SetCloseWaitHookForTesting(std::function<void()> hook);

// Run `hook` (no lock held; an empty hook removes it) when a task is posted to a strand, and when
// a callback does not run because its owner went: a strand task dropped by Clear, or one refused
// by a closed InFlight. Together they let a test prove that a delivery queued behind a close was
// skipped rather than sleep to see none. Not for production code: one atomic load each when unset.
void SetStrandPostHookForTesting(std::function<void()> hook);
void SetSkippedCallbackHookForTesting(std::function<void()> hook);

// Counts callbacks in flight for one owner so its teardown can wait for them.
class InFlight {
public:
    // False once closed: the callback must not run.
    bool Enter();
    void Leave();
    // Marks closed: callbacks not yet started will not run.
    void Close();
    // Marks closed and waits for running callbacks unless the caller runs one of them.
    void CloseAndWait();
    bool Closed() const { return closed_.load(); }
    // True while this thread runs a callback of this owner.
    bool OnThisThread() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> closed_{false};
    int running_ = 0;
    std::vector<std::thread::id> threads_;
};

// The process-wide runtime; every user holds a reference (AcquireRuntime).
class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts the I/O thread if it has not started yet.
    boost::asio::io_context& Io();
    std::shared_ptr<Strand> MakeStrand();
    bool OnPoolThread() const;
    bool OnIoThread() const;
    // Threads started so far: the I/O thread (0 or 1) and the delivery pool (0 to 4).
    int IoThreadsStarted() const;
    int PoolThreadsStarted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::shared_ptr<Runtime> AcquireRuntime();

}  // namespace zel::ipc
