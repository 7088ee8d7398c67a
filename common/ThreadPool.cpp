#include "common/ThreadPool.h"

#include <algorithm>
#include <condition_variable>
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
    std::deque<std::function<void()>> queue;
    bool stopping = false;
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
            }
            RunGuarded(task);
        }
    }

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
    std::deque<std::function<void()>> discarded;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        discarded.swap(impl_->queue);
    }
    impl_->wake.notify_all();
    // Destroying the tasks outside the lock breaks their promises and lets their captures post
    // (which is refused now) without deadlocking.
    discarded.clear();
    for (std::thread& worker : impl_->workers) {
        worker.join();
    }
}

ThreadPool& ThreadPool::Shared() {
    static ThreadPool pool;
    return pool;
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
