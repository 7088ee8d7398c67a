#include "base/runtime/EventLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "base/runtime/FaultGuard.h"
#include "base/runtime/JobHooks.h"
#include "common/LetGoThreads.h"

namespace zel::event_loop {

namespace {

// A test hook: set and cleared by tests, read with one relaxed load where it may run.
struct TestHook {
    std::atomic<bool> set{false};
    std::mutex mutex;
    std::function<void()> hook;

    bool IsSet() const { return set.load(std::memory_order_relaxed); }

    void Run() {
        std::function<void()> copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            copy = hook;
        }
        if (copy) {
            copy();
        }
    }

    void Replace(std::function<void()> next) {
        std::function<void()> previous;  // destroyed after the lock
        std::lock_guard<std::mutex> lock(mutex);
        previous = std::exchange(hook, std::move(next));
        set.store(static_cast<bool>(hook));
    }
};

TestHook g_stopWaitHook;
TestHook g_postedHook;
TestHook g_workerStartHook;

}  // namespace

void SetStopWaitHookForTesting(std::function<void()> hook) {
    g_stopWaitHook.Replace(std::move(hook));
}

void SetPostedHookForTesting(std::function<void()> hook) {
    g_postedHook.Replace(std::move(hook));
}

void SetWorkerStartHookForTesting(std::function<void()> hook) {
    g_workerStartHook.Replace(std::move(hook));
}
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kLongestWaitNs = 3'600'000'000'000;  // one hour

int64_t AddSaturated(int64_t base, uint64_t delta) {
    if (delta > static_cast<uint64_t>(kNever) || base > kNever - static_cast<int64_t>(delta)) {
        return kNever;
    }
    return base + static_cast<int64_t>(delta);
}

void ReportSafely(const std::string& text) {
    try {
        SendErrorToHost(text);
    } catch (...) {
    }
}

}  // namespace

struct EventLoop::Impl final : Job::Owner, std::enable_shared_from_this<EventLoop::Impl> {
    struct Posted {
        std::function<void()> callable;
        bool isCompletion = false;  // a job's completion: delivered even when the loop stops
    };

    explicit Impl(std::shared_ptr<IClock> c) : clock(c ? std::move(c) : SteadyClock::Shared()) {}

    std::shared_ptr<IClock> clock;

    std::mutex dispatchMutex;
    std::condition_variable dispatchWake;
    std::deque<Posted> posted;
    std::vector<std::shared_ptr<Timer>> timers;
    bool rescan = false;  // timers changed or the clock moved: compute the next due time again
    // Completions of jobs that finished while the loop was stopping.
    std::vector<std::function<void()>> lateCompletions;

    std::mutex jobMutex;
    std::condition_variable jobWake;
    std::deque<std::shared_ptr<Job>> jobs;

    std::thread dispatcher;
    std::vector<std::thread> workers;
    std::atomic<std::size_t> workerCount{0};
    std::atomic<bool> running{false};
    // Moves on at every stop, so a thread that was let go by StopDetached and comes back from its
    // stuck callable after a restart leaves instead of serving the new run.
    std::atomic<uint64_t> generation{0};
    std::atomic<std::thread::id> dispatcherId{};
    std::shared_ptr<void> clockListener;

    // Cancels that have won their job but not yet handed its completion over. A stop waits for
    // them before it collects the late completions, so that none lands after the collection.
    std::mutex cancelMutex;
    std::condition_variable cancelsDone;
    std::size_t cancelsInFlight = 0;

    void BeginCancel() noexcept override {
        std::lock_guard<std::mutex> lock(cancelMutex);
        ++cancelsInFlight;
    }

    void EndCancel() noexcept override {
        {
            std::lock_guard<std::mutex> lock(cancelMutex);
            --cancelsInFlight;
        }
        cancelsDone.notify_all();
    }

    void Deliver(const std::shared_ptr<Job>& job, JobStatus status) override {
        DeliverCompletion(job, status);
    }

    void WaitForCancelsInFlight() {
        std::unique_lock<std::mutex> lock(cancelMutex);
        if (cancelsInFlight != 0 && g_stopWaitHook.IsSet()) {
            lock.unlock();
            g_stopWaitHook.Run();
            lock.lock();
        }
        cancelsDone.wait(lock, [this] { return cancelsInFlight == 0; });
    }

    void Wake() {
        {
            std::lock_guard<std::mutex> lock(dispatchMutex);
            rescan = true;
        }
        dispatchWake.notify_all();
    }

    int64_t NextDueLocked() const {
        int64_t next = kNever;
        for (const auto& timer : timers) {
            next = std::min(next, timer->due_.load());
        }
        return next;
    }

    bool IsLoopThread() const {
        const std::thread::id self = std::this_thread::get_id();
        if (self == dispatcherId.load()) {
            return true;
        }
        for (const std::thread& worker : workers) {
            if (worker.get_id() == self) {
                return true;
            }
        }
        return false;
    }

    bool Active(uint64_t ownGeneration) const {
        return running.load() && generation.load() == ownGeneration;
    }

    // Returns when a callable is posted, a timer is due, the timers or the clock changed, or the
    // loop stops. The next due time is read again after every wakeup: a timer added while the
    // dispatcher waited may be due at once.
    void WaitForWork(std::unique_lock<std::mutex>& lock, uint64_t ownGeneration) {
        while (posted.empty() && Active(ownGeneration) && !rescan) {
            const int64_t next = NextDueLocked();
            const int64_t now = clock->NowNs();
            if (now >= next) {
                return;
            }
            if (clock->AdvancesOnItsOwn() && next != kNever) {
                // Capped so a due time near the end of the clock cannot overflow the wait's
                // deadline; waking early only leads to another look.
                dispatchWake.wait_for(
                    lock, std::chrono::nanoseconds(std::min(next - now, kLongestWaitNs)));
            } else {
                dispatchWake.wait(lock);
            }
        }
    }

    // Moves the callbacks of the timers due at `now` into `batch`. Every timer is looked at, not
    // only those known when the wait began, so one added in between fires in this very cycle.
    // Single-shot timers that fired go to `retired`, to be released once the lock is dropped: the
    // loop may hold the last reference, and the callback's captures may call back into the loop.
    void CollectDueTimersLocked(int64_t now, std::vector<std::function<void()>>& batch,
                                std::vector<std::shared_ptr<Timer>>& retired) {
        for (std::size_t i = 0; i < timers.size();) {
            Timer& timer = *timers[i];
            if (now < timer.due_.load()) {
                ++i;
                continue;
            }
            batch.push_back(timer.callback_);
            if (timer.singleShot_) {
                retired.push_back(std::move(timers[i]));
                timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // Whole intervals from the first due time: a late timer catches up one firing per
            // cycle instead of drifting. A zero interval is pushed one step on so it cannot
            // starve the loop.
            const uint64_t step = std::max<uint64_t>(timer.interval_, 1);
            timer.due_.store(AddSaturated(timer.due_.load(), step));
            ++i;
        }
    }

    void RunDispatcher(uint64_t ownGeneration) {
        FaultGuardScope guard;
        dispatcherId.store(std::this_thread::get_id());
        std::vector<std::function<void()>> batch;
        std::vector<std::shared_ptr<Timer>> retired;
        while (Active(ownGeneration)) {
            batch.clear();
            retired.clear();
            std::unique_lock<std::mutex> lock(dispatchMutex);
            WaitForWork(lock, ownGeneration);
            rescan = false;
            if (!Active(ownGeneration)) {
                break;
            }
            // One posted callable, then the timers due now, so timers fire between callables.
            if (!posted.empty()) {
                batch.push_back(std::move(posted.front().callable));
                posted.pop_front();
            }
            CollectDueTimersLocked(clock->NowNs(), batch, retired);
            lock.unlock();
            for (const auto& callable : batch) {
                // A stop (or the loop's destruction by one of these callables) drops the rest of
                // the batch like any other dropped work.
                if (!Active(ownGeneration)) {
                    break;
                }
                RunGuarded(callable);
            }
        }
        std::thread::id self = std::this_thread::get_id();
        dispatcherId.compare_exchange_strong(self, std::thread::id{});
    }

    void RunWorker(uint64_t ownGeneration) {
        FaultGuardScope guard;
        if (g_workerStartHook.IsSet()) {
            g_workerStartHook.Run();
        }
        while (Active(ownGeneration)) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(jobMutex);
                jobWake.wait(lock, [&] { return !jobs.empty() || !Active(ownGeneration); });
                if (!Active(ownGeneration)) {
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
                if (!jobs.empty()) {
                    jobWake.notify_one();
                }
            }
            if (!job->TryTake()) {
                continue;  // canceled while queued; its completion was delivered by Cancel
            }
            RunGuarded(job->work_);
            job->status_.store(JobStatus::Completed);
            DeliverCompletion(job, JobStatus::Completed);
        }
    }

    // Completions run on the dispatcher. One that comes in while the loop stops is kept for Stop
    // to deliver, so a job always reports.
    void DeliverCompletion(const std::shared_ptr<Job>& job, JobStatus status) {
        Posted call{[job, status] { job->completion_(status); }, true};
        {
            std::lock_guard<std::mutex> lock(dispatchMutex);
            if (!running.load()) {
                lateCompletions.push_back(std::move(call.callable));
                return;
            }
            posted.push_back(std::move(call));
        }
        dispatchWake.notify_one();
    }

    // Shared by Stop, StopDetached and the destructor: returns the completions still owed to
    // callers. What the loop drops is taken out under its locks and destroyed after they are
    // released and before any thread is joined: a job blocked in WaitEvent on this loop is
    // released by the drop of its call (so the join cannot wait for it forever), and a capture
    // whose destructor removes a timer or cancels a job finds the loop unlocked.
    // How a stop ends the loop's threads: joined; let go (the loop is destroyed on one of them,
    // which cannot join itself, and a teardown joins them once they left); or detached (the
    // dispatcher is stuck, and nothing may wait for it, a teardown included).
    enum class ThreadEnd { Join, LetGo, Detach };

    std::vector<std::function<void()>> Halt(ThreadEnd end) {
        std::deque<Posted> droppedCalls;
        std::vector<std::shared_ptr<Timer>> droppedTimers;
        std::deque<std::shared_ptr<Job>> droppedJobs;
        {
            std::scoped_lock lock(dispatchMutex, jobMutex);
            running.store(false);
            generation.fetch_add(1);
            droppedCalls.swap(posted);
            droppedTimers.swap(timers);
            droppedJobs.swap(jobs);
            rescan = false;
        }
        dispatchWake.notify_all();
        jobWake.notify_all();

        std::vector<std::function<void()>> owed;
        for (Posted& entry : droppedCalls) {
            if (entry.isCompletion) {
                owed.push_back(std::move(entry.callable));
            }
        }
        droppedCalls.clear();
        droppedTimers.clear();
        for (const auto& job : droppedJobs) {
            if (job->TryCancel()) {
                owed.push_back([job] { job->completion_(JobStatus::Canceled); });
            }
        }
        droppedJobs.clear();

        const auto endThread = [end](std::thread& thread) {
            if (!thread.joinable()) {
                return;
            }
            switch (end) {
                case ThreadEnd::Join:
                    thread.join();
                    break;
                case ThreadEnd::LetGo:
                    common::LetGo(std::move(thread));
                    break;
                case ThreadEnd::Detach:
                    thread.detach();
                    break;
            }
        };
        endThread(dispatcher);
        for (std::thread& worker : workers) {
            endThread(worker);
        }
        workers.clear();
        workerCount.store(0);
        std::shared_ptr<void> listener = std::move(clockListener);
        listener.reset();

        // A cancel that won its job before the drop above delivers into the late completions;
        // wait for it so that its completion is collected here and not lost.
        WaitForCancelsInFlight();
        std::vector<std::function<void()>> late;
        {
            std::lock_guard<std::mutex> lock(dispatchMutex);
            late.swap(lateCompletions);
        }
        for (auto& completion : late) {
            owed.push_back(std::move(completion));
        }
        return owed;
    }

    void CheckNotOnLoopThread() const {
        if (IsLoopThread()) {
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                    "EventLoop stopped from one of its own threads");
        }
    }
};

EventLoop::EventLoop(std::shared_ptr<IClock> clock)
    : impl_(std::make_shared<Impl>(std::move(clock))) {}

EventLoop::~EventLoop() {
    Impl& impl = *impl_;
    if (!impl.running.load() && !impl.dispatcher.joinable()) {
        return;
    }
    if (impl.IsLoopThread()) {
        // The last owner let go of the loop inside one of its own callables or jobs. A thread
        // cannot join itself, so the threads are let go for a teardown to join; each holds the
        // loop's state until it has left, and the completions owed are dropped with it.
        try {
            impl.Halt(Impl::ThreadEnd::LetGo);
        } catch (...) {
        }
        return;
    }
    try {
        Stop();
    } catch (...) {
    }
}

void EventLoop::Start(uint32_t threadCount) {
    Impl& impl = *impl_;
    if (impl.running.load()) {
        return;
    }
    impl.running.store(true);
    impl.clockListener = impl.clock->Listen([weak = std::weak_ptr<Impl>(impl_)] {
        if (auto alive = weak.lock()) {
            alive->Wake();
        }
    });
    // Every thread holds the loop's state, so a thread that was let go (StopDetached, or a loop
    // destroyed on one of its own threads) never outlives what it uses.
    const uint64_t generation = impl.generation.load();
    impl.dispatcher = std::thread([self = impl_, generation] { self->RunDispatcher(generation); });
    const uint32_t count = std::min(threadCount, kMaxWorkers);
    for (uint32_t i = 0; i < count; ++i) {
        impl.workers.emplace_back([self = impl_, generation] { self->RunWorker(generation); });
        impl.workerCount.store(impl.workers.size());
    }
}

void EventLoop::Stop() {
    impl_->CheckNotOnLoopThread();
    for (const auto& completion : impl_->Halt(Impl::ThreadEnd::Join)) {
        RunGuarded(completion);
    }
}

void EventLoop::StopDetached() {
    impl_->CheckNotOnLoopThread();
    if (!impl_->dispatcher.joinable()) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "EventLoop has no thread to let go");
    }
    // The stuck thread may still be inside a callable that uses what the completions use, so they
    // are not called here; the queued jobs are marked canceled all the same.
    impl_->Halt(Impl::ThreadEnd::Detach);
}

void EventLoop::AddTimer(std::shared_ptr<Timer> timer) {
    if (!timer || !impl_->running.load()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->dispatchMutex);
        if (!impl_->running.load() ||
            std::find(impl_->timers.begin(), impl_->timers.end(), timer) != impl_->timers.end()) {
            return;
        }
        timer->due_.store(AddSaturated(impl_->clock->NowNs(), timer->initialDelay_));
        impl_->timers.push_back(std::move(timer));
        impl_->rescan = true;
    }
    impl_->dispatchWake.notify_all();
}

void EventLoop::RemoveTimer(std::shared_ptr<Timer> timer) {
    std::shared_ptr<Timer> removed;  // released after the lock
    {
        std::lock_guard<std::mutex> lock(impl_->dispatchMutex);
        auto found = std::find(impl_->timers.begin(), impl_->timers.end(), timer);
        if (found == impl_->timers.end()) {
            return;
        }
        removed = std::move(*found);
        impl_->timers.erase(found);
        impl_->rescan = true;
    }
    impl_->dispatchWake.notify_all();
}

bool EventLoop::IsRunning() {
    return impl_->running.load();
}

void EventLoop::Post(const std::function<void()>& callable) {
    if (!callable) {
        ReportSafely("Must have valid a function pointer");
        return;
    }
    if (!impl_->running.load()) {
        return;
    }
    // Copied before the lock and, when refused, destroyed after it: captures are user code.
    Impl::Posted entry{callable, false};
    {
        std::lock_guard<std::mutex> lock(impl_->dispatchMutex);
        if (!impl_->running.load()) {
            return;
        }
        impl_->posted.push_back(std::move(entry));
    }
    impl_->dispatchWake.notify_one();
    if (g_postedHook.IsSet()) {
        g_postedHook.Run();
    }
}

std::shared_ptr<Timer> EventLoop::CreateTimer(const std::function<void()>& callback,
                                              uint64_t intervalNs, bool singleShot) {
    if (!callback) {
        ReportSafely("Must have valid a function pointer");
        return nullptr;
    }
    if (!impl_->running.load()) {
        return nullptr;
    }
    auto timer = std::make_shared<Timer>(callback, intervalNs, singleShot);
    AddTimer(timer);
    return timer;
}

std::shared_ptr<Job> EventLoop::InternalQueueJob(const std::function<void()>& work,
                                                 const std::function<void(JobStatus)>& completion) {
    if (!work || !completion) {
        ReportSafely("Must have valid function pointers");
        return nullptr;
    }
    if (!impl_->running.load() || impl_->workerCount.load() == 0) {
        ReportSafely("Must call Start() with a non-zero thread count");
        return nullptr;
    }
    auto job = Job::Create(work, completion, std::weak_ptr<Job::Owner>(impl_));
    {
        std::lock_guard<std::mutex> lock(impl_->jobMutex);
        if (!impl_->running.load()) {
            return nullptr;
        }
        impl_->jobs.push_back(job);
    }
    impl_->jobWake.notify_one();
    return job;
}

bool EventLoop::IsDispatcherThread() {
    return std::this_thread::get_id() == impl_->dispatcherId.load();
}

bool EventLoop::RunGuarded(const std::function<void()>& callable) noexcept {
    try {
        callable();
        return true;
    } catch (const std::exception& e) {
        try {
            LogError("%s", e.what());
        } catch (...) {
        }
        ReportSafely(e.what());
    } catch (...) {
        ReportSafely("Unknown exception");
    }
    return false;
}

}  // namespace zel::event_loop
