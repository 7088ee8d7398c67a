#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/runtime/JobStatus.h"

namespace zel::event_loop {

class Timer;
class Job;

// Thrown to a WaitEvent caller whose callable never ran: the loop was not running, or stopped
// before the callable's turn came.
class EventLoopNotRunning : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An executor with one dispatcher thread: posted callables run one after another in posting order,
// timers fire between them, and jobs run on an optional pool of worker threads with their
// completions handed back to the dispatcher.
class IEventLoop {
public:
    virtual ~IEventLoop() = default;

    // Starts the dispatcher and min(threadCount, 64) workers; does nothing when already running.
    virtual void Start(uint32_t threadCount) = 0;
    // Stops and joins the loop's threads. Must not be called on one of them.
    virtual void Stop() = 0;
    // Stops without waiting for the threads, for a loop whose dispatcher is stuck. The threads let
    // go keep what they use alive until they end, so the loop may be destroyed meanwhile.
    virtual void StopDetached() = 0;
    virtual void AddTimer(std::shared_ptr<Timer> timer) = 0;
    virtual void RemoveTimer(std::shared_ptr<Timer> timer) = 0;
    virtual bool IsRunning() = 0;
    virtual void Post(const std::function<void()>& callable) = 0;
    // A timer whose first firing is one interval from now; empty when the loop does not run.
    virtual std::shared_ptr<Timer> CreateTimer(const std::function<void()>& callback,
                                               uint64_t intervalNs, bool singleShot) = 0;
    // Runs `work` on a worker; `completion` then runs on the dispatcher with the job's outcome.
    virtual std::shared_ptr<Job> InternalQueueJob(
        const std::function<void()>& work, const std::function<void(JobStatus)>& completion) = 0;
    // True on the dispatcher thread of this loop.
    virtual bool IsDispatcherThread() = 0;

    // Runs `callable` on the dispatcher and returns its result once it has run. A failure thrown by
    // the callable is thrown here; EventLoopNotRunning when it could not run. Must not be called on
    // the dispatcher thread itself (std::logic_error).
    template <typename Callable>
    std::invoke_result_t<Callable> WaitEvent(Callable&& callable) {
        using Result = std::invoke_result_t<Callable>;
        if constexpr (std::is_void_v<Result>) {
            RunAndWait([&callable] { std::forward<Callable>(callable)(); });
        } else {
            std::optional<Result> result;
            RunAndWait(
                [&callable, &result] { result.emplace(std::forward<Callable>(callable)()); });
            return std::move(*result);
        }
    }

private:
    void RunAndWait(std::function<void()> call);
};

}  // namespace zel::event_loop
