#include "kx2d/RenderThread.h"

#include "common/StopToken.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/TextureWrapper.h"

#include <pthread.h>

#include <system_error>

namespace kx2d {

RenderThread::RenderThread(IKX2DInternal* library) : library_(library) {
    try {
        thread_ = common::StoppableThread([this](common::stop_token token) { ThreadProc(token); });
    } catch (const std::system_error&) {
        // No thread to be had: this one takes no work and no layer.
        ended_.store(true);
    }
}

RenderThread::~RenderThread() {
    RequestStop();
    if (thread_.Joinable()) {
        thread_.Join();
    }
    EndAndDiscard();
}

void RenderThread::RequestStop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeup_.notify_all();
    // Runs the thread's stop callback here, which takes mutex_: never called with it held.
    thread_.RequestStop();
}

void RenderThread::Post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (!ended_.load() && !stopping_) {
            tasks_.push_back(std::move(task));
            wakeup_.notify_one();
            return;
        }
    }
    // Dropped outside the lock: this breaks the task's promise (the waiter wakes with an error)
    // and destroys the caller's captures.
    task = nullptr;
}

void RenderThread::EndAndDiscard() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        ended_.store(true);
        dropped.swap(tasks_);
    }
    dropped.clear();
}

void RenderThread::ThreadProc(common::stop_token token) {
    pthread_setname_np(pthread_self(), kThreadName);
    std::unique_ptr<TextureWrapper> wrapper =
        TextureWrapper::Create(library_->GetRenderEngineType(), nullptr, nullptr, 16, 16, library_);
    if (!wrapper) {
        // Out of the pool before anyone hears of it, so nothing is handed to it after the report.
        EndAndDiscard();
        library_->GetLogFunctions()->ReportFault(
            "Failed to create TextureWrapper for RenderThread.  RenderThread Stopping...");
        return;
    }
    {
        common::stop_callback onStop(token, [this] {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wakeup_.notify_all();
        });
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wakeup_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (stopping_) {
                    break;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            task = nullptr;
        }
    }
    EndAndDiscard();
    wrapper->Release();
}

void RenderThread::CreateThreads(IKX2DInternal* library) {
    auto& pool = library->Context<StaticData>();
    std::vector<std::shared_ptr<RenderThread>> made;
    made.reserve(kPoolSize);
    for (int i = 0; i < kPoolSize; ++i) {
        made.push_back(std::make_shared<RenderThread>(library));
    }
    std::lock_guard lock(pool.mutex);
    for (auto& thread : made) {
        pool.threads.push_back(std::move(thread));
    }
}

std::shared_ptr<RenderThread> RenderThread::Allocate(IKX2DInternal* library) {
    auto& pool = library->Context<StaticData>();
    std::lock_guard lock(pool.mutex);
    std::shared_ptr<RenderThread> best;
    for (const auto& thread : pool.threads) {
        // A thread whose start failed (or that was stopped) takes no more layers.
        if (thread->Ended()) {
            continue;
        }
        if (!best || thread->Assignments() < best->Assignments()) {
            best = thread;
        }
    }
    if (best) {
        best->assignments_.fetch_add(1);
    }
    return best;
}

void RenderThread::StopThreads(IKX2DInternal* library) {
    auto& pool = library->Context<StaticData>();
    std::vector<std::shared_ptr<RenderThread>> threads;
    {
        std::lock_guard lock(pool.mutex);
        threads.swap(pool.threads);
        // Asked to stop before anyone can see the pool empty: once no thread can be allocated,
        // none takes queued work. Asking only flags and wakes the thread; it waits for nothing.
        for (const auto& thread : threads) {
            thread->RequestStop();
        }
    }
    // Joined here, outside the pool lock, unless a layer still holds a thread for a moment.
    threads.clear();
}

}  // namespace kx2d
