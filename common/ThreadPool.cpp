#include "common/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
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
    std::size_t capacity = 1;
    std::size_t waiting = 0;  // workers waiting for a task
    std::vector<std::thread> workers;

    // Workers start with the first tasks that find none waiting, not with the pool: a process
    // that never posts (an idle instance) holds no threads for it. Under the lock.
    void StartWorkerIfNeeded() {
        if (queue.size() <= waiting || workers.size() >= capacity) {
            return;
        }
        workers.emplace_back([this] { Work(); });
    }

    void Work() {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                ++waiting;
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                --waiting;
                if (queue.empty()) {
                    return;  // stopping, and nothing left that was queued before it
                }
                task = std::move(queue.front());
                queue.pop_front();
                ++running;
            }
            RunReportingExceptions(task, "Thread pool");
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
};

std::size_t ThreadPool::DefaultWorkerCount() noexcept {
    const std::size_t hardware = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hardware, 2, 16);
}

ThreadPool::ThreadPool() : ThreadPool(DefaultWorkerCount()) {}

ThreadPool::ThreadPool(std::size_t workers) : impl_(std::make_unique<Impl>()) {
    impl_->capacity = std::clamp<std::size_t>(workers, 1, kMaxWorkers);
    impl_->workers.reserve(impl_->capacity);
}

ThreadPool::~ThreadPool() {
    // Destroying the tasks outside the lock breaks their promises and lets their captures post
    // (which is refused now) without deadlocking. No worker starts once the pool stops, so the
    // list is complete when Close returns.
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
    return impl_->capacity;
}

std::size_t ThreadPool::StartedWorkerCount() const {
    std::lock_guard lock(impl_->mutex);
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
            try {
                impl_->StartWorkerIfNeeded();
            } catch (const std::system_error&) {
                // No thread to be had: the workers already started take the task in turn. With
                // none at all it stays queued until one starts or the pool stops.
            }
            impl_->wake.notify_one();
            return true;
        }
    }
    return false;  // `task` is destroyed here, outside the lock
}

}  // namespace common
