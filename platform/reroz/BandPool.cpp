#include "platform/reroz/BandPool.h"
#include "common/LetGoThreads.h"
#include "common/TestHook.h"
#include "platform/reroz/ThreadPriority.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace reroz {

namespace {

struct Job {
    // Either `work` or `call` with its context, kept alive by `owner`.
    std::function<void(int32_t)> work;
    BandPool::BandCall call = nullptr;
    void* context = nullptr;
    std::shared_ptr<void> owner;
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

struct BandPool::State : std::enable_shared_from_this<BandPool::State> {
    mutable std::mutex mutex;
    std::condition_variable wake;               // workers: new bands or stop
    std::condition_variable done;               // callers: a band ended
    std::vector<std::shared_ptr<Job>> pending;  // jobs with bands not yet taken
    // Ended jobs kept for the next Run, so a frame's bands allocate nothing.
    std::vector<std::shared_ptr<Job>> spare;
    std::vector<std::thread> threads;
    bool stop = true;
    int32_t capacity = 0;  // workers allowed while running
    int32_t nice = 0;      // asked for by workers started from now on
    int32_t waiting = 0;   // started workers waiting for a band
    // Each Stop ends the workers of one generation; a Start racing with the join of the last
    // Stop cannot keep those workers looping, as they see their generation is over.
    uint64_t generation = 0;
    int32_t inFlight = 0;  // bands running on workers

    // Starts workers for the bands just queued that no waiting worker will take, up to
    // `capacity`. Under the lock, so Stop either sees a thread started here or this sees `stop`.
    void StartWorkersFor(int32_t bands) {
        int32_t wanted = std::min(bands - waiting, capacity - static_cast<int32_t>(threads.size()));
        for (; wanted > 0; --wanted) {
            try {
                // Threads hold the state, so a detached worker (Stop from a band) never outlives
                // it.
                threads.emplace_back([state = shared_from_this(), gen = generation, nice = nice] {
                    if (nice != 0) {
                        SetThreadNice(nice);
                    }
                    state->Loop(gen);
                });
            } catch (const std::system_error&) {
                return;  // no thread to be had: the caller and the started workers take the bands
            }
        }
    }

    // Takes the next band of the job at the front; the caller holds `mutex`.
    static int32_t Take(std::vector<std::shared_ptr<Job>>& queue, const std::shared_ptr<Job>& job) {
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
            if (job->call != nullptr) {
                job->call(job->context, band);
            } else {
                job->work(band);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !job->failure) {
            job->failure = failure;
        }
        ++job->finished;
    }

    void Loop(uint64_t gen) {
        std::unique_lock lock(mutex);
        while (true) {
            ++waiting;
            wake.wait(lock, [&] { return generation != gen || !pending.empty(); });
            --waiting;
            if (generation != gen) {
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

void BandPool::Start(int32_t workers, int32_t nice) {
    std::lock_guard lock(state_->mutex);
    if (!state_->stop) {
        return;
    }
    state_->stop = false;
    state_->capacity = std::clamp(workers, 0, 16);
    state_->nice = nice;
}

void BandPool::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
        state_->capacity = 0;
        ++state_->generation;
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
    return state_->capacity;
}

int32_t BandPool::StartedWorkerCount() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int32_t>(state_->threads.size());
}

int32_t BandPool::BandsInFlight() const {
    std::lock_guard lock(state_->mutex);
    return state_->inFlight;
}

struct BandPool::Work {
    std::function<void(int32_t)> work;
    BandCall call = nullptr;
    void* context = nullptr;
    std::shared_ptr<void> owner;
};

bool BandPool::Run(int32_t bands, std::function<void(int32_t)> work,
                   std::chrono::milliseconds wait) {
    return RunOn(*state_, bands, Work{std::move(work), nullptr, nullptr, nullptr}, wait);
}

bool BandPool::Run(int32_t bands, BandCall call, void* context, std::shared_ptr<void> owner,
                   std::chrono::milliseconds wait) {
    return RunOn(*state_, bands, Work{nullptr, call, context, std::move(owner)}, wait);
}

std::function<bool(int32_t, std::function<void(int32_t)>)> BandPool::Runner(
    std::chrono::milliseconds wait) const {
    return [state = state_, wait](int32_t bands, std::function<void(int32_t)> work) {
        return RunOn(*state, bands, Work{std::move(work), nullptr, nullptr, nullptr}, wait);
    };
}

bool BandPool::RunOn(State& state, int32_t bands, Work work, std::chrono::milliseconds wait) {
    if (bands <= 0) {
        return true;
    }
    std::unique_lock lock(state.mutex);
    std::shared_ptr<Job> job;
    // A kept job no worker holds any more is used again.
    for (auto it = state.spare.begin(); it != state.spare.end(); ++it) {
        if (it->use_count() == 1) {
            job = std::move(*it);
            state.spare.erase(it);
            break;
        }
    }
    if (!job) {
        lock.unlock();
        job = std::make_shared<Job>();
        lock.lock();
    }
    job->work = std::move(work.work);
    job->call = work.call;
    job->context = work.context;
    job->owner = std::move(work.owner);
    job->bands = bands;
    job->next = 0;
    job->finished = 0;
    job->failure = nullptr;
    const bool share = bands > 1 && state.capacity > 0 && !state.stop;
    if (share) {
        state.pending.push_back(job);
        // The caller takes one band itself.
        state.StartWorkersFor(bands - 1);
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
    // What the work captured goes outside the lock; the job itself is kept for the next Run.
    std::function<void(int32_t)> done = std::move(job->work);
    job->work = nullptr;
    std::shared_ptr<void> owner = std::move(job->owner);
    job->call = nullptr;
    job->context = nullptr;
    constexpr size_t kSpareJobs = 4;
    if (state.spare.size() < kSpareJobs) {
        state.spare.push_back(std::move(job));
    }
    lock.unlock();
    job.reset();
    done = nullptr;
    owner.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return true;
}

}  // namespace reroz
