#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "common/StoppableThread.h"

namespace kx2d {

class IKX2DInternal;

// One worker of the library's render pool. Every texture of a layer is made, drawn and released
// on the thread the layer is bound to. The thread starts when the pool is made, with the library,
// and sets up its own texture state before any layer is bound to it. Work comes back through
// futures; a task that never runs (the thread stopped, or its start failed) breaks its promise
// at once, so nobody waits for it without end.
class RenderThread {
public:
    static constexpr int kPoolSize = 4;
    // What each worker is called in the process's thread list.
    static constexpr const char* kThreadName = "kx2d-render";

    // The pool: one of the facade's per-type contexts.
    struct StaticData {
        std::mutex mutex;
        std::vector<std::shared_ptr<RenderThread>> threads;
    };

    explicit RenderThread(IKX2DInternal* library);
    ~RenderThread();
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

    template <typename F>
    auto Execute(const F& work) -> std::future<decltype(work())> {
        using Result = decltype(work());
        auto task = std::make_shared<std::packaged_task<Result()>>(work);
        std::future<Result> future = task->get_future();
        Post([task] { (*task)(); });
        return future;
    }

    // True once the thread has stopped taking work (start failed or stop requested).
    bool Ended() const { return ended_.load(); }
    int32_t Assignments() const { return assignments_.load(); }
    static void CreateThreads(IKX2DInternal* library);
    // The running thread with the fewest layers bound so far (earliest on ties); null when none.
    static std::shared_ptr<RenderThread> Allocate(IKX2DInternal* library);
    static void StopThreads(IKX2DInternal* library);

private:
    void Post(std::function<void()> task);
    // Stops taking work and wakes the thread; waits for nothing.
    void RequestStop();
    void ThreadProc(common::stop_token token);
    // Marks the thread ended and drops whatever is queued (outside the lock).
    void EndAndDiscard();

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::condition_variable wakeup_;
    bool stopping_ = false;  // guarded by mutex_
    std::atomic<bool> ended_{false};
    std::atomic<int32_t> assignments_{0};
    IKX2DInternal* const library_;
    common::StoppableThread thread_;
};

}  // namespace kx2d
