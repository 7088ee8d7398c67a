#include "common/StopToken.h"
#include "common/TestHook.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace common {
namespace detail {

struct StopState {
    struct Registration {
        std::uint64_t id;
        std::function<void()> callback;
    };

    std::mutex mutex;
    std::condition_variable stopped;  // waiters of wait_for
    std::condition_variable callbackFinished;
    std::atomic<bool> requested{false};
    std::list<Registration> callbacks;
    std::uint64_t nextId = 1;
    // The callback that request_stop is running right now, and on which thread.
    std::uint64_t runningId = 0;
    std::thread::id runningThread;
};

}  // namespace detail

namespace {

void RunStopCallback(const std::function<void()>& callback) noexcept {
    callback();
}

zel::TestHook<> g_waitHook;

void RunWaitHook() {
    g_waitHook.Run();
}

}  // namespace

void SetStopCallbackWaitHookForTesting(std::function<void()> hook) {
    g_waitHook.Set(std::move(hook));
}

bool stop_token::stop_requested() const noexcept {
    return state_ != nullptr && state_->requested.load(std::memory_order_acquire);
}

bool stop_token::wait_for(std::chrono::nanoseconds timeout) const {
    using Clock = std::chrono::steady_clock;
    if (state_ == nullptr) {
        if (timeout > std::chrono::nanoseconds::zero()) {
            std::this_thread::sleep_for(timeout);
        }
        return false;
    }
    std::unique_lock lock(state_->mutex);
    auto requested = [this] { return state_->requested.load(std::memory_order_relaxed); };
    const Clock::time_point now = Clock::now();
    if (timeout >= Clock::time_point::max() - now) {
        state_->stopped.wait(lock, requested);  // a deadline past the clock's range is "never"
        return true;
    }
    return state_->stopped.wait_until(lock, now + timeout, requested);
}

stop_source::stop_source() : state_(std::make_shared<detail::StopState>()) {}

bool stop_source::stop_requested() const noexcept {
    return state_->requested.load(std::memory_order_acquire);
}

bool stop_source::request_stop() {
    detail::StopState& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.requested.load(std::memory_order_relaxed)) {
        return false;
    }
    state.requested.store(true, std::memory_order_release);
    state.stopped.notify_all();

    // Callbacks run without the mutex, so that they may register, unregister or wait on the
    // same state; each is taken off the list before it runs.
    state.runningThread = std::this_thread::get_id();
    while (!state.callbacks.empty()) {
        {
            detail::StopState::Registration registration = std::move(state.callbacks.front());
            state.callbacks.pop_front();
            state.runningId = registration.id;
            lock.unlock();
            RunStopCallback(registration.callback);
        }
        lock.lock();
        state.runningId = 0;
        state.callbackFinished.notify_all();
    }
    return true;
}

stop_callback::stop_callback(const stop_token& token, std::function<void()> callback) {
    if (!callback) {
        throw std::bad_function_call();
    }
    if (token.state_ == nullptr) {
        return;  // can never be stopped: nothing to register
    }
    {
        std::lock_guard lock(token.state_->mutex);
        if (!token.state_->requested.load(std::memory_order_relaxed)) {
            state_ = token.state_;
            id_ = state_->nextId++;
            state_->callbacks.push_back({id_, std::move(callback)});
            return;
        }
    }
    RunStopCallback(callback);
}

stop_callback::~stop_callback() {
    if (state_ == nullptr) {
        return;
    }
    std::unique_lock lock(state_->mutex);
    for (auto it = state_->callbacks.begin(); it != state_->callbacks.end(); ++it) {
        if (it->id == id_) {
            // The function's captures are destroyed after the mutex is released.
            std::list<detail::StopState::Registration> removed;
            removed.splice(removed.begin(), state_->callbacks, it);
            lock.unlock();
            return;
        }
    }
    // Already taken by request_stop. A callback that ends its own registration must not wait
    // for itself.
    if (state_->runningThread != std::this_thread::get_id()) {
        if (state_->runningId == id_ && g_waitHook.IsSet()) {
            lock.unlock();
            RunWaitHook();
            lock.lock();
        }
        state_->callbackFinished.wait(lock, [this] { return state_->runningId != id_; });
    }
}

}  // namespace common
