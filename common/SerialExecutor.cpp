#include "common/SerialExecutor.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "common/ErrorReport.h"
#include "common/LetGoThreads.h"

namespace common {

struct SerialExecutor::State {
    std::mutex mutex;
    std::condition_variable changed;  // a task ended, the executor shut down, the loop ended
    std::deque<std::function<void()>> queue;
    bool accepting = true;
    bool running = false;       // a task taken from the queue has not finished yet
    bool loopEnded = false;     // the thread has left its loop and touches nothing any more
    std::uint64_t posted = 0;   // tasks accepted
    std::uint64_t settled = 0;  // tasks that ran or were dropped
    std::atomic<std::thread::id> threadId{};

    // The thread's body. It holds the state, so an executor destroyed meanwhile (on this very
    // thread) leaves it nothing dangling.
    void Run() {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [this] { return !accepting || !queue.empty(); });
            if (queue.empty()) {
                break;  // shut down, and nothing left to run
            }
            std::function<void()> task = std::move(queue.front());
            queue.pop_front();
            running = true;
            lock.unlock();
            RunReportingExceptions(task, "Serial executor");
            task = nullptr;  // its captures go before the task counts as done
            lock.lock();
            running = false;
            ++settled;
            changed.notify_all();
        }
        loopEnded = true;
        changed.notify_all();
    }

    template <typename Predicate>
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds bound,
                 Predicate ready) {
        if (bound == kNoBound) {
            changed.wait(lock, ready);
            return true;
        }
        return changed.wait_for(lock, bound, ready);
    }
};

SerialExecutor::SerialExecutor() : state_(std::make_shared<State>()) {}

SerialExecutor::~SerialExecutor() {
    Shutdown(Queued::Drop);
    std::thread thread;
    {
        std::lock_guard lock(state_->mutex);
        thread = std::move(thread_);
    }
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        LetGo(std::move(thread));  // destroyed from one of its tasks: it ends when that returns
    } else {
        thread.join();
    }
}

bool SerialExecutor::Post(std::function<void()> task) {
    if (!task) {
        return false;
    }
    {
        std::lock_guard lock(state_->mutex);
        if (state_->accepting) {
            if (!thread_.joinable()) {
                try {
                    thread_ = std::thread([state = state_] { state->Run(); });
                } catch (const std::system_error& e) {
                    ReportError(std::string("Serial executor has no thread: ") + e.what());
                    return false;  // the task goes after the lock
                }
                state_->threadId.store(thread_.get_id());
            }
            state_->queue.push_back(std::move(task));
            ++state_->posted;
            state_->changed.notify_all();
            return true;
        }
    }
    return false;  // `task` is destroyed after the lock
}

SerialExecutor::ShutdownReport SerialExecutor::Shutdown(Queued queued,
                                                        std::chrono::nanoseconds bound) {
    ShutdownReport report;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->accepting = false;
        if (queued == Queued::Drop) {
            dropped.swap(state_->queue);
            report.dropped = dropped.size();
            state_->settled += dropped.size();
        }
        state_->changed.notify_all();
    }
    dropped.clear();  // captures may post (refused now); no lock is held

    std::thread ended;
    {
        std::unique_lock lock(state_->mutex);
        if (state_->threadId.load() == std::thread::id()) {
            return report;  // never started: nothing ran
        }
        const auto inFlight = [this] {
            return state_->queue.size() + (state_->running ? std::size_t{1} : std::size_t{0});
        };
        if (IsCurrent() || !state_->WaitFor(lock, bound, [this] { return state_->loopEnded; })) {
            report.unfinished = inFlight();
            return report;
        }
        ended = std::move(thread_);
    }
    if (ended.joinable()) {
        ended.join();  // it has left its loop: this returns at once
    }
    return report;
}

bool SerialExecutor::WaitIdle(std::chrono::nanoseconds bound) {
    if (IsCurrent()) {
        return true;
    }
    std::unique_lock lock(state_->mutex);
    const std::uint64_t target = state_->posted;
    return state_->WaitFor(lock, bound,
                           [&] { return state_->settled >= target || state_->loopEnded; });
}

bool SerialExecutor::IsCurrent() const {
    return state_->threadId.load() == std::this_thread::get_id();
}

}  // namespace common
