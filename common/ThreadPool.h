#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace common {

// A bounded set of worker threads that run posted tasks in posting order (several at a time).
// Workers start as tasks need them (a task posted while none waits starts one, up to the bound)
// and then stay until the pool stops.
//
// Shutdown (the destructor) is deterministic: tasks already running finish, tasks still queued
// are discarded without running, and every worker is joined. A discarded task's future (from
// Submit) is then ready with std::future_error (broken_promise), so nobody waits on it forever.
// Tasks posted while the pool shuts down are discarded the same way. A task must not destroy its
// own pool, and a task that waits on work of the same pool can starve it.
class ThreadPool {
public:
    static constexpr std::size_t kMaxWorkers = 64;

    // Hardware concurrency, but at least 2 and at most 16: the pool carries notifications and
    // background work, not number crunching.
    static std::size_t DefaultWorkerCount() noexcept;

    ThreadPool();
    // `workers` is clamped to 1..kMaxWorkers.
    explicit ThreadPool(std::size_t workers);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The pool the whole process shares; made on first use and never destroyed, so it outlives
    // every user. At exit it stops: later tasks are refused (discarded as above), queued tasks are
    // discarded, running tasks get up to two seconds to finish, and the workers are let go.
    static ThreadPool& Shared();

    // The bound on workers.
    std::size_t WorkerCount() const noexcept;
    // Workers started so far (tests, footprint figures).
    std::size_t StartedWorkerCount() const;

    // Queues `task`; false (and the task discarded) when the pool is shutting down or the task is
    // empty. An exception that leaves a posted task is reported through common::ReportError.
    bool Post(std::function<void()> task);

    // Queues `fn` and returns the future of its result or its exception.
    template <typename F>
    std::future<std::invoke_result_t<std::decay_t<F>&>> Submit(F&& fn) {
        using Result = std::invoke_result_t<std::decay_t<F>&>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(fn));
        std::future<Result> future = task->get_future();
        Post([task = std::move(task)] { (*task)(); });
        return future;
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace common
