#pragma once

#include <memory>

#include "base/runtime/Clock.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/Job.h"
#include "base/runtime/Timer.h"

namespace zel::event_loop {

// The engine's executor (see IEventLoop). Every callable, timer callback and job runs under a
// guard: a C++ exception is logged, sent to the host, and the loop goes on; a processor fault
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL) on one of the loop's threads is reported with its stack trace
// to the log and the host, and then the process aborts, because going on after memory corruption
// is not safe.
//
// Stop drops posted callables and timers. Jobs never go missing: Stop calls the completion of
// every job still queued with Canceled, and delivers the completions of jobs that finished but
// whose completion had not run yet; both happen on the thread that calls Stop (the destructor
// included), after the loop's threads ended. Stop a loop before tearing down what its completions
// use. What a stop drops is destroyed with no loop lock held, before the threads are joined, so a
// job waiting on its own loop is released and captures may call back into the loop.
//
// Destroyed on one of its own threads (the last owner let go inside a callable or job), the loop
// hands its threads to common::LetGo instead of joining them, for a teardown to join once they
// have left. StopDetached detaches them: a stuck dispatcher must hold up no teardown.
class EventLoop final : public IEventLoop {
public:
    static constexpr uint32_t kMaxWorkers = 64;

    // `clock` drives the timers; the steady clock when none is given.
    explicit EventLoop(std::shared_ptr<IClock> clock = nullptr);
    ~EventLoop() override;

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void Start(uint32_t threadCount) override;
    void Stop() override;
    void StopDetached() override;
    void AddTimer(std::shared_ptr<Timer> timer) override;
    void RemoveTimer(std::shared_ptr<Timer> timer) override;
    bool IsRunning() override;
    void Post(const std::function<void()>& callable) override;
    std::shared_ptr<Timer> CreateTimer(const std::function<void()>& callback, uint64_t intervalNs,
                                       bool singleShot) override;
    std::shared_ptr<Job> InternalQueueJob(
        const std::function<void()>& work,
        const std::function<void(JobStatus)>& completion) override;
    bool IsDispatcherThread() override;

    // Runs `callable` and reports what escapes it; true when it returned normally.
    static bool RunGuarded(const std::function<void()>& callable) noexcept;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zel::event_loop
