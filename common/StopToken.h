#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace common {

namespace detail {
struct StopState;
}

// The read side of a shared stop state. A default-constructed token can never be stopped.
class stop_token {
public:
    stop_token() noexcept = default;

    bool stop_requested() const noexcept;
    bool stop_possible() const noexcept { return state_ != nullptr; }

    // Sleeps until stop is requested or `timeout` has passed on the steady clock; true when stop
    // was requested. Worker loops use it as their sleep so that a stop never waits out a period.
    bool wait_for(std::chrono::nanoseconds timeout) const;

private:
    friend class stop_source;
    friend class stop_callback;
    explicit stop_token(std::shared_ptr<detail::StopState> state) noexcept
        : state_(std::move(state)) {}

    std::shared_ptr<detail::StopState> state_;
};

// Owns the right to request a stop on a new shared stop state.
class stop_source {
public:
    stop_source();

    stop_token get_token() const noexcept { return stop_token(state_); }
    bool stop_requested() const noexcept;

    // The first request sets the flag, wakes every waiter and then runs the registered stop
    // callbacks on this thread in registration order; it returns true. Later requests do
    // nothing and return false. A callback that throws ends the process (std::terminate).
    bool request_stop();

private:
    std::shared_ptr<detail::StopState> state_;
};

// Registers a function to run when stop is requested, for as long as this object lives. When
// stop was already requested the function runs at once, in the constructor. Destruction
// unregisters it and, if it is running on another thread just then, waits for it to return.
class stop_callback {
public:
    // Throws std::bad_function_call for an empty function: better here than at stop time.
    stop_callback(const stop_token& token, std::function<void()> callback);
    ~stop_callback();

    stop_callback(const stop_callback&) = delete;
    stop_callback& operator=(const stop_callback&) = delete;

private:
    std::shared_ptr<detail::StopState> state_;
    std::uint64_t id_ = 0;
};

// Runs `hook` in a stop_callback's destructor that is about to wait for its function running on
// another thread, with no lock held; an empty hook removes it. Lets tests know the destructor
// reached that wait instead of sleeping. Not for production code: without a hook the cost is one
// atomic load per such wait.
void SetStopCallbackWaitHookForTesting(std::function<void()> hook);

}  // namespace common
