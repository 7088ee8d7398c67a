#include "common/TimerService.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/ErrorReport.h"
#include "common/LetGoThreads.h"

namespace zel {

namespace {

// A wait on a real clock is cut to this length: waking early only leads to another look, and a
// due time near the end of the clock cannot overflow the wait's deadline.
constexpr int64_t kTimerServiceLongestWaitNs = int64_t{3600} * 1'000'000'000;

int64_t TimerServiceDueAt(int64_t now, int64_t delay) {
    return now > std::numeric_limits<int64_t>::max() - delay ? std::numeric_limits<int64_t>::max()
                                                             : now + delay;
}

}  // namespace

struct TimerService::State {
    explicit State(std::shared_ptr<IClock> c) : clock(std::move(c)) {}

    const std::shared_ptr<IClock> clock;
    mutable std::mutex mutex;
    std::condition_variable wake;             // the service's own thread: an earlier task, a stop
    mutable std::condition_variable changed;  // Armed() changed
    // Ordered by due time, then by arming order.
    std::map<std::pair<int64_t, uint64_t>, std::function<void()>> tasks;
    uint64_t nextSeq = 0;
    bool stopped = false;

    // Runs the tasks due now one by one, each taken out under the lock and run (and released)
    // without it, until none is due or the service stopped.
    void RunDue() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex);
                if (stopped || tasks.empty() || tasks.begin()->first.first > clock->NowNs()) {
                    return;
                }
                task = std::move(tasks.begin()->second);
                tasks.erase(tasks.begin());
            }
            changed.notify_all();
            // A throwing task must neither end the service's thread nor escape into the clock
            // that moved on a manual clock's listener call.
            try {
                task();
            } catch (const std::exception& e) {
                common::ReportError(std::string("Timer task threw an exception: ") + e.what());
            } catch (...) {
                common::ReportError("Timer task threw an exception: unknown exception");
            }
        }
    }

    // The body of the thread a clock that advances on its own gets.
    void Run() {
        std::unique_lock lock(mutex);
        while (!stopped) {
            if (tasks.empty()) {
                wake.wait(lock);
                continue;
            }
            const int64_t due = tasks.begin()->first.first;
            const int64_t now = clock->NowNs();
            if (due > now) {
                const uint64_t left = static_cast<uint64_t>(due) - static_cast<uint64_t>(now);
                wake.wait_for(lock, std::chrono::nanoseconds(
                                        std::min<uint64_t>(left, kTimerServiceLongestWaitNs)));
                continue;
            }
            lock.unlock();
            RunDue();
            lock.lock();
        }
    }
};

void TimerService::Timer::Cancel() const {
    auto state = state_.lock();
    if (!state) {
        return;
    }
    std::function<void()> task;  // released after the lock
    {
        std::lock_guard lock(state->mutex);
        auto it = state->tasks.find({due_, seq_});
        if (it == state->tasks.end()) {
            return;
        }
        task = std::move(it->second);
        state->tasks.erase(it);
    }
    state->changed.notify_all();
}

TimerService::TimerService(std::shared_ptr<IClock> clock)
    : state_(std::make_shared<State>(clock ? std::move(clock) : SteadyClock::Shared())) {
    if (state_->clock->AdvancesOnItsOwn()) {
        thread_ = std::thread([state = state_] { state->Run(); });
        return;
    }
    listener_ = state_->clock->Listen([weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock()) {
            state->RunDue();
        }
    });
}

TimerService::~TimerService() {
    Stop();
}

const std::shared_ptr<IClock>& TimerService::GetClock() const {
    return state_->clock;
}

TimerService::Timer TimerService::After(std::chrono::nanoseconds delay,
                                        std::function<void()> task) {
    Timer timer;
    bool earliest = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) {
            return timer;  // `task` is released on return, outside the lock
        }
        timer.state_ = state_;
        timer.due_ = TimerServiceDueAt(state_->clock->NowNs(), std::max<int64_t>(delay.count(), 0));
        timer.seq_ = state_->nextSeq++;
        const std::pair key{timer.due_, timer.seq_};
        earliest = state_->tasks.empty() || key < state_->tasks.begin()->first;
        state_->tasks.emplace(key, std::move(task));
    }
    if (earliest) {
        state_->wake.notify_all();
    }
    state_->changed.notify_all();
    return timer;
}

void TimerService::Stop() {
    std::map<std::pair<int64_t, uint64_t>, std::function<void()>> dropped;
    std::shared_ptr<void> listener;
    std::thread thread;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        dropped.swap(state_->tasks);
        listener = std::move(listener_);
        thread = std::move(thread_);
    }
    state_->wake.notify_all();
    state_->changed.notify_all();
    // Waits for a listener call (and so a task) in progress on another thread; from inside that
    // call it does not wait.
    listener.reset();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            common::LetGo(std::move(thread));  // the thread holds the state and ends on return
        } else {
            thread.join();
        }
    }
    dropped.clear();
}

std::size_t TimerService::Armed() const {
    std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
}

bool TimerService::WaitArmed(const std::function<bool(std::size_t)>& ready,
                             std::chrono::nanoseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return ready(state_->tasks.size()); });
}

}  // namespace zel
