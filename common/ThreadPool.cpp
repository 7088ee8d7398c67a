#include "common/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ErrorReport.h"

namespace common {

struct ThreadPool::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;  // signalled when a task ends while the pool stops
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::size_t running = 0;  // tasks taken and not yet finished
    std::vector<std::thread> workers;

    void Work() {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (queue.empty()) {
                    return;  // stopping, and nothing left that was queued before it
                }
                task = std::move(queue.front());
                queue.pop_front();
                ++running;
            }
            RunGuarded(task);
            task = nullptr;  // its captures go before the task counts as finished
            {
                std::lock_guard lock(mutex);
                --running;
            }
            idle.notify_all();
        }
    }

    // Refuses new tasks and discards the queued ones (destroyed outside the lock, which breaks
    // their promises).
    void Close() {
        std::deque<std::function<void()>> discarded;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            discarded.swap(queue);
        }
        wake.notify_all();
        discarded.clear();
    }

    // The shared pool's exit step. Tasks still running get a bounded time to finish, as they may
    // use objects that the process destroys after this step; then the workers are let go rather
    // than joined, so a stuck task cannot hang the exit.
    void CloseAtExit() {
        Close();
        {
            std::unique_lock lock(mutex);
            idle.wait_for(lock, kExitGrace, [this] { return running == 0; });
        }
        for (std::thread& worker : workers) {
            if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
                worker.detach();
            }
        }
    }

    static constexpr std::chrono::seconds kExitGrace{2};

    static void RunGuarded(const std::function<void()>& task) {
        try {
            task();
        } catch (const std::exception& e) {
            ReportError(std::string("Thread pool task threw an exception: ") + e.what());
        } catch (...) {
            ReportError("Thread pool task threw an exception: unknown exception");
        }
    }
};

std::size_t ThreadPool::DefaultWorkerCount() noexcept {
    const std::size_t hardware = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hardware, 2, 16);
}

ThreadPool::ThreadPool() : ThreadPool(DefaultWorkerCount()) {}

ThreadPool::ThreadPool(std::size_t workers) : impl_(std::make_unique<Impl>()) {
    const std::size_t count = std::clamp<std::size_t>(workers, 1, kMaxWorkers);
    impl_->workers.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            impl_->workers.emplace_back([impl = impl_.get()] { impl->Work(); });
        }
    } catch (...) {
        {
            std::lock_guard lock(impl_->mutex);
            impl_->stopping = true;
        }
        impl_->wake.notify_all();
        for (std::thread& worker : impl_->workers) {
            worker.join();
        }
        throw;
    }
}

ThreadPool::~ThreadPool() {
    // Destroying the tasks outside the lock breaks their promises and lets their captures post
    // (which is refused now) without deadlocking.
    impl_->Close();
    for (std::thread& worker : impl_->workers) {
        worker.join();
    }
}

ThreadPool& ThreadPool::Shared() {
    // Never destroyed: objects that live until the process ends (the stores) post to it while
    // the process exits, in an order no static destructor could follow. At exit it only stops.
    static ThreadPool* const pool = new ThreadPool();
    static const bool closesAtExit = [] {
        return std::atexit([] { pool->impl_->CloseAtExit(); }) == 0;
    }();
    static_cast<void>(closesAtExit);
    return *pool;
}

std::size_t ThreadPool::WorkerCount() const noexcept {
    return impl_->workers.size();
}

bool ThreadPool::Post(std::function<void()> task) {
    if (!task) {
        return false;
    }
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->stopping) {
            impl_->queue.push_back(std::move(task));
            impl_->wake.notify_one();
            return true;
        }
    }
    return false;  // `task` is destroyed here, outside the lock
}

}  // namespace common
