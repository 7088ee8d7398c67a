#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

// Change events of the observable state. Subscribers never run on the raising thread: every raise
// becomes one task on the shared thread pool, the tasks of one event run strictly one after
// another in the order of their raises, and each calls the subscribers in subscription order with
// its own copy of the arguments.
namespace zel_data {

namespace detail {
class EventState;
}  // namespace detail

// The token of one subscription; dropping it ends the subscription. Once Remove (or the
// destructor) has returned, the callable is not running and will not run again, with one
// exception that cannot wait: a subscriber that ends its own subscription from inside its
// callback returns normally and is simply not called again.
class EventId {
public:
    EventId() noexcept = default;
    ~EventId();
    EventId(EventId&& other) noexcept;
    // Ends the subscription this token held before taking over the other one.
    EventId& operator=(EventId&& other) noexcept;
    EventId(const EventId&) = delete;
    EventId& operator=(const EventId&) = delete;

    // Ends the subscription if it is still active and empties the token; a second call does
    // nothing, and so does a call after the event is gone.
    void Remove() noexcept;

    // True while the token holds a subscription (its event may already be gone).
    explicit operator bool() const noexcept { return id_ != 0; }

private:
    friend class detail::EventState;
    EventId(std::weak_ptr<detail::EventState> state, std::uint32_t id) noexcept;

    std::weak_ptr<detail::EventState> weakState_;
    std::uint32_t id_ = 0;
};

namespace detail {

// What every event shares, whatever its argument types: subscribers are callables over a type-
// erased pointer to the notification's copy of the arguments.
class EventCore {
public:
    using Invoker = std::function<void(const void* arguments)>;
    using ArgumentsFactory = std::shared_ptr<const void> (*)(const void* context);

    EventCore();
    ~EventCore();
    EventCore(const EventCore&) = delete;
    EventCore& operator=(const EventCore&) = delete;

    // An empty invoker yields an empty token and subscribes nothing.
    EventId Add(Invoker invoker);
    // `make` builds the notification's copy of the arguments from `context`; it is only called
    // when there is at least one subscriber to receive it.
    void Raise(ArgumentsFactory make, const void* context);
    void WaitBeforeRaise();
    void RaiseQueued(ArgumentsFactory make, const void* context);
    void WaitForPendingRaise();
    bool WaitForPendingRaiseFor(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<EventState> state_;
};

}  // namespace detail

// An event over the argument types of its subscribers. Neither copied nor moved: tokens and
// notification tasks refer to its state.
template <typename... Args>
class Event {
public:
    using Callback = std::function<void(Args...)>;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // The subscription lasts exactly as long as the returned token holds it.
    template <typename F>
    [[nodiscard]] EventId Add(F&& callable) {
        Callback callback(std::forward<F>(callable));
        if (!callback) {
            return {};
        }
        return core_.Add([callback = std::move(callback)](const void* arguments) {
            std::apply(callback, *static_cast<const Stored*>(arguments));
        });
    }

    // Starts one notification that carries copies of the arguments. Waits first for the previous
    // notification of this event, except on a thread that is running a notification itself: there
    // the new one is queued behind the running ones. Does nothing while the engine shuts down.
    void Raise(const std::remove_reference_t<Args>&... args) {
        const std::tuple<const std::remove_reference_t<Args>&...> references(args...);
        core_.Raise(&MakeStored, &references);
    }

    // The two halves of Raise, for writers that raise while they hold locks of their own (the
    // properties): WaitBeforeRaise waits for the previous notification and must be called before
    // those locks are taken; RaiseQueued then starts the notification behind any still queued and
    // never waits. Holding a lock across the wait would deadlock against a subscriber that needs
    // that lock.
    void WaitBeforeRaise() { core_.WaitBeforeRaise(); }
    void RaiseQueued(const std::remove_reference_t<Args>&... args) {
        const std::tuple<const std::remove_reference_t<Args>&...> references(args...);
        core_.RaiseQueued(&MakeStored, &references);
    }

    void WaitForPendingRaise() { core_.WaitForPendingRaise(); }
    // Gives up after `timeout`; true when the notifications raised so far have finished.
    bool WaitForPendingRaiseFor(std::chrono::milliseconds timeout) {
        return core_.WaitForPendingRaiseFor(timeout);
    }

private:
    using Stored = std::tuple<std::decay_t<Args>...>;

    static std::shared_ptr<const void> MakeStored(const void* context) {
        const auto& references =
            *static_cast<const std::tuple<const std::remove_reference_t<Args>&...>*>(context);
        return std::make_shared<const Stored>(references);
    }

    detail::EventCore core_;
};

// Waits until the notifications raised on the event so far have finished (their subscribers have
// returned). Called from inside one of that event's own subscribers it returns
// at once: waiting there would wait for itself.
template <typename... Args>
void WaitForPendingRaise(Event<Args...>& event) {
    event.WaitForPendingRaise();
}

}  // namespace zel_data
