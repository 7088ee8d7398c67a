#include "platform/reroz/BandPool.h"
#include "common/LetGoThreads.h"
#include "common/TestHook.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace reroz {

namespace {

struct Job {
    std::function<void(int32_t)> work;
    int32_t bands = 0;
    int32_t next = 0;
    int32_t finished = 0;
    std::exception_ptr failure;
};

zel::TestHook<> g_stopJoinHook;

void RunStopJoinHook() {
    g_stopJoinHook.Run();
}

}  // namespace

void BandPool::SetStopJoinHookForTesting(std::function<void()> hook) {
    g_stopJoinHook.Set(std::move(hook));
}

struct BandPool::State {
    mutable std::mutex mutex;
    std::condition_variable wake;              // workers: new bands or stop
    std::condition_variable done;              // callers: a band ended
    std::deque<std::shared_ptr<Job>> pending;  // jobs with bands not yet taken
    std::vector<std::thread> threads;
    bool stop = false;
    int32_t inFlight = 0;  // bands running on workers

    // Takes the next band of the job at the front; the caller holds `mutex`.
    static int32_t Take(std::deque<std::shared_ptr<Job>>& queue, const std::shared_ptr<Job>& job) {
        const int32_t band = job->next++;
        if (job->next >= job->bands) {
            std::erase(queue, job);
        }
        return band;
    }

    // Runs one band without the lock and records its end.
    void RunBand(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job,
                 int32_t band) {
        lock.unlock();
        std::exception_ptr failure;
        try {
            job->work(band);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !job->failure) {
            job->failure = failure;
        }
        ++job->finished;
    }

    void Loop() {
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [&] { return stop || !pending.empty(); });
            if (stop) {
                return;
            }
            // Holding a share keeps the work alive even when its caller gave up waiting.
            std::shared_ptr<Job> job = pending.front();
            const int32_t band = Take(pending, job);
            ++inFlight;
            RunBand(lock, job, band);
            --inFlight;
            const bool last = job->finished == job->bands;
            lock.unlock();
            // The job's last share may go here, outside the lock: its captures are destroyed
            // with no pool lock held.
            job.reset();
            if (last) {
                done.notify_all();
            }
            lock.lock();
        }
    }
};

BandPool::BandPool() : state_(std::make_shared<State>()) {}

BandPool::~BandPool() {
    Stop();
}

void BandPool::Start(int32_t workers) {
    std::lock_guard lock(state_->mutex);
    if (!state_->threads.empty()) {
        return;
    }
    state_->stop = false;
    workers = std::clamp(workers, 0, 16);
    for (int32_t i = 0; i < workers; ++i) {
        // Threads hold the state, so a detached worker (Stop from a band) never outlives it.
        state_->threads.emplace_back([state = state_] { state->Loop(); });
    }
}

void BandPool::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
        threads.swap(state_->threads);
    }
    state_->wake.notify_all();
    if (!threads.empty() && g_stopJoinHook.IsSet()) {
        RunStopJoinHook();
    }
    for (std::thread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            common::LetGo(std::move(thread));  // stopped from inside a band: it ends after it
        } else {
            thread.join();
        }
    }
}

int32_t BandPool::WorkerCount() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int32_t>(state_->threads.size());
}

int32_t BandPool::BandsInFlight() const {
    std::lock_guard lock(state_->mutex);
    return state_->inFlight;
}

bool BandPool::Run(int32_t bands, std::function<void(int32_t)> work,
                   std::chrono::milliseconds wait) {
    return RunOn(*state_, bands, std::move(work), wait);
}

std::function<bool(int32_t, std::function<void(int32_t)>)> BandPool::Runner(
    std::chrono::milliseconds wait) const {
    return [state = state_, wait](int32_t bands, std::function<void(int32_t)> work) {
        return RunOn(*state, bands, std::move(work), wait);
    };
}

bool BandPool::RunOn(State& state, int32_t bands, std::function<void(int32_t)> work,
                     std::chrono::milliseconds wait) {
    if (bands <= 0) {
        return true;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->bands = bands;
    std::unique_lock lock(state.mutex);
    const bool share = bands > 1 && !state.threads.empty() && !state.stop;
    if (share) {
        state.pending.push_back(job);
    }
    // Waking workers costs more than one band is worth.
    if (share) {
        lock.unlock();
        state.wake.notify_all();
        lock.lock();
    }
    while (job->next < job->bands) {
        const int32_t band = State::Take(state.pending, job);
        state.RunBand(lock, job, band);
    }
    // Only bands that workers already took are awaited: work in flight, never new work.
    const bool ended = state.done.wait_for(lock, wait, [&] { return job->finished == job->bands; });
    if (!ended) {
        return false;
    }
    std::exception_ptr failure = std::exchange(job->failure, nullptr);
    lock.unlock();
    job.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return true;
}

}  // namespace reroz
