#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "common/LetGoThreads.h"
#include "common/TestHook.h"
#include "core/pco/PCOTransport.h"
#include "base/runtime/Clock.h"

namespace pco {

namespace {

zel::TestHook<int64_t> g_idleHook;

void RunIdleHook(int64_t seenNs) {
    g_idleHook.Run(seenNs);
}

zel::TestHook<> g_endHook;

void RunEndHook() {
    g_endHook.Run();
}

}  // namespace

void UpdateTimer::SetEndHookForTesting(std::function<void()> hook) {
    g_endHook.Set(std::move(hook));
}

void UpdateTimer::SetIdleHookForTesting(std::function<void(int64_t seenNs)> hook) {
    g_idleHook.Set(std::move(hook));
}

struct UpdateTimer::State {
    std::shared_ptr<zel::IClock> clock;
    int64_t periodNs = 0;
    std::function<void()> tick;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::shared_ptr<void> listener;
    std::thread thread;

    int64_t due = 0;

    void Run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            const int64_t now = clock->NowNs();
            if (now < due) {
                if (g_idleHook.IsSet()) {
                    lock.unlock();
                    RunIdleHook(now);
                    lock.lock();
                    if (stopping || clock->NowNs() != now) {
                        continue;  // stopped or moved while the hook ran: its wake-up is gone
                    }
                }
                if (clock->AdvancesOnItsOwn()) {
                    wake.wait_for(lock, std::chrono::nanoseconds(due - now));
                } else {
                    wake.wait(lock);
                }
                continue;
            }
            // The next call is one period after this one was due, however long the call takes;
            // a late tick is not followed by a burst of catch-up calls.
            due = due + periodNs > now ? due + periodNs : now + periodNs;
            lock.unlock();
            tick();
            lock.lock();
        }
    }
};

UpdateTimer::UpdateTimer(std::shared_ptr<zel::IClock> clock, int64_t seconds,
                         std::function<void()> tick)
    : state_(std::make_shared<State>()) {
    state_->clock = clock ? std::move(clock) : zel::SteadyClock::Shared();
    // A period of zero or less would call the handler without pause.
    state_->periodNs = std::clamp<int64_t>(seconds, 1, int64_t(1) << 32) * 1'000'000'000;
    state_->tick = std::move(tick);
    // Counted from the call, not from whenever the thread gets to run.
    state_->due = state_->clock->NowNs() + state_->periodNs;
    std::weak_ptr<State> weak = state_;
    state_->listener = state_->clock->Listen([weak] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->wake.notify_all();
        }
    });
    state_->thread = std::thread([state = state_] {
        state->Run();
        state->tick = nullptr;
        RunEndHook();
    });
}

UpdateTimer::~UpdateTimer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->wake.notify_all();
    }
    state_->listener.reset();
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        // Ended from its own tick: the thread keeps the state alive until the tick returns, and a
        // teardown joins it.
        common::LetGo(std::move(state_->thread));
    } else {
        state_->thread.join();
    }
}

}  // namespace pco
