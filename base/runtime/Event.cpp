#include "base/runtime/Event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/logging/Log.h"
#include "base/runtime/EventHooks.h"
#include "base/runtime/ShutdownGate.h"
#include "common/ThreadPool.h"

namespace zel_data::detail {

namespace {

// One subscription. Its call mutex is held for as long as a notification runs the callable, so
// that ending the subscription can wait for that call to return.
struct Subscriber {
    explicit Subscriber(EventCore::Invoker i) : invoker(std::move(i)) {}

    std::mutex callMutex;
    EventCore::Invoker invoker;  // guarded by callMutex
    std::atomic<bool> removed{false};
    std::atomic<std::thread::id> runner{};
};

using Snapshot = std::vector<std::shared_ptr<Subscriber>>;

// The event state whose notification this thread is running, if any: waiting for that
// notification from inside it would never end.
thread_local const EventState* tl_notifying = nullptr;

std::atomic<bool> g_hasWaitHook{false};
std::mutex g_waitHookMutex;
std::function<void(EventWait)> g_waitHook;

bool HasWaitHook() {
    return g_hasWaitHook.load(std::memory_order_relaxed);
}

void RunWaitHook(EventWait where) {
    if (!HasWaitHook()) {
        return;
    }
    std::function<void(EventWait)> hook;
    {
        std::lock_guard lock(g_waitHookMutex);
        hook = g_waitHook;
    }
    if (hook) {
        hook(where);
    }
}

}  // namespace

class EventState : public std::enable_shared_from_this<EventState> {
public:
    EventId Add(EventCore::Invoker invoker) {
        auto subscriber = std::make_shared<Subscriber>(std::move(invoker));
        std::lock_guard lock(mutex_);
        const std::uint32_t id = ++nextId_;
        // Ids repeat only after the counter wrapped; 0 is the empty token's id.
        if (id == 0 || subscribers_.count(id) != 0) {
            return {};
        }
        subscribers_.emplace(id, std::move(subscriber));
        snapshot_.reset();
        return EventId(weak_from_this(), id);
    }

    void Remove(std::uint32_t id) noexcept {
        std::shared_ptr<Subscriber> subscriber;
        {
            // Also while the event is being destroyed: its destructor waits for the running
            // notification, and so must this removal, or the owner would be freed under the
            // running callback. Once the destructor has taken the subscribers, nothing is found.
            std::lock_guard lock(mutex_);
            const auto found = subscribers_.find(id);
            if (found == subscribers_.end()) {
                return;
            }
            subscriber = std::move(found->second);
            subscribers_.erase(found);
            snapshot_.reset();
        }
        subscriber->removed.store(true);
        if (subscriber->runner.load() == std::this_thread::get_id()) {
            // Ended from inside its own callback: the notification drops the callable once the
            // call has returned.
            return;
        }
        RunWaitHook(EventWait::kRemoval);
        EventCore::Invoker released;
        {
            std::lock_guard call(subscriber->callMutex);
            released = std::move(subscriber->invoker);
            subscriber->invoker = nullptr;
        }
        // `released` is destroyed here, on the unsubscribing thread, outside every lock.
    }

    // A raising thread waits for the previous notification of this event, so a fast writer
    // cannot pile copies up behind a slow subscriber. A thread that is itself running a
    // notification does not: the pool is bounded, and pool threads waiting on each other's queued
    // work could all end up blocked; its raise is queued behind the running one instead.
    void WaitBeforeRaise() noexcept {
        if (tl_notifying != nullptr) {
            return;
        }
        std::unique_lock lock(mutex_);
        if (done_ != raised_ && HasWaitHook()) {
            lock.unlock();
            RunWaitHook(EventWait::kRaise);
            lock.lock();
        }
        finished_.wait(lock, [this] { return done_ == raised_; });
    }

    // Queues one notification behind those already queued; never waits for them, so it may be
    // called with the raising property's locks held.
    void RaiseQueued(EventCore::ArgumentsFactory make, const void* context) {
        // Counted from the shutdown check until the notification is queued, so that BeginShutdown
        // either sees this raise out or it raises nothing.
        const RaiseAdmission admission;
        if (!admission.Admitted()) {
            return;
        }
        std::unique_lock lock(mutex_);
        if (!alive_) {
            return;
        }
        const std::shared_ptr<const Snapshot> snapshot = CurrentSnapshotLocked();
        if (snapshot->empty()) {
            return;
        }
        queue_.push_back(Notification{snapshot, make(context)});
        ++raised_;
        if (draining_) {
            return;
        }
        draining_ = true;
        lock.unlock();
        // The ticket notices when the pool drops the task unrun (at process exit), so that
        // nobody waits for these notifications forever.
        auto ticket = std::make_shared<DrainTicket>(shared_from_this());
        common::ThreadPool::Shared().Post([ticket] { ticket->Run(); });
    }

    void WaitForPendingRaise() noexcept {
        if (tl_notifying == this) {
            return;
        }
        std::unique_lock lock(mutex_);
        const std::uint64_t target = raised_;
        if (done_ < target && HasWaitHook()) {
            lock.unlock();
            RunWaitHook(EventWait::kPending);
            lock.lock();
        }
        finished_.wait(lock, [&] { return done_ >= target; });
    }

    // As WaitForPendingRaise, but gives up after `timeout`; true when the notifications finished.
    bool WaitForPendingRaiseFor(std::chrono::milliseconds timeout) noexcept {
        if (tl_notifying == this) {
            return true;
        }
        std::unique_lock lock(mutex_);
        const std::uint64_t target = raised_;
        if (done_ < target && HasWaitHook()) {
            lock.unlock();
            RunWaitHook(EventWait::kPending);
            lock.lock();
        }
        return finished_.wait_for(lock, timeout, [&] { return done_ >= target; });
    }

    // The event is being destroyed: tokens that outlive it find nothing to remove, and the
    // notifications in flight finish before the subscribers are freed.
    void Close() noexcept {
        bool inFlight = false;
        {
            std::lock_guard lock(mutex_);
            alive_ = false;
            inFlight = done_ != raised_;
        }
        if (inFlight) {
            RunWaitHook(EventWait::kDestruction);
        }
        WaitForPendingRaise();
        std::map<std::uint32_t, std::shared_ptr<Subscriber>> subscribers;
        {
            std::lock_guard lock(mutex_);
            subscribers.swap(subscribers_);
            snapshot_.reset();
        }
    }

private:
    struct Notification {
        std::shared_ptr<const Snapshot> snapshot;
        std::shared_ptr<const void> arguments;
    };

    class DrainTicket {
    public:
        explicit DrainTicket(std::shared_ptr<EventState> state) : state_(std::move(state)) {}
        ~DrainTicket() {
            if (!ran_) {
                state_->Abandon();
            }
        }
        void Run() {
            ran_ = true;
            state_->Drain();
        }

    private:
        std::shared_ptr<EventState> state_;
        bool ran_ = false;
    };

    // Runs the queued notifications one after another on one pool thread.
    void Drain() noexcept {
        const EventState* outer = tl_notifying;
        tl_notifying = this;
        std::unique_lock lock(mutex_);
        while (!queue_.empty()) {
            Notification notification = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            Notify(*notification.snapshot, notification.arguments.get());
            notification = {};
            lock.lock();
            ++done_;
            finished_.notify_all();
        }
        draining_ = false;
        lock.unlock();
        tl_notifying = outer;
    }

    void Abandon() noexcept {
        std::lock_guard lock(mutex_);
        done_ += queue_.size();
        queue_.clear();
        draining_ = false;
        finished_.notify_all();
    }

    std::shared_ptr<const Snapshot> CurrentSnapshotLocked() {
        if (!snapshot_) {
            auto snapshot = std::make_shared<Snapshot>();
            snapshot->reserve(subscribers_.size());
            for (const auto& [id, subscriber] : subscribers_) {
                snapshot->push_back(subscriber);
            }
            snapshot_ = std::move(snapshot);
        }
        return snapshot_;
    }

    // Walks the subscribers that were present when the event was raised, in subscription order.
    // Ones ended since are skipped; one that throws is logged and the walk goes on.
    void Notify(const Snapshot& snapshot, const void* arguments) noexcept {
        for (const std::shared_ptr<Subscriber>& subscriber : snapshot) {
            std::lock_guard call(subscriber->callMutex);
            if (subscriber->removed.load() || !subscriber->invoker) {
                continue;
            }
            subscriber->runner.store(std::this_thread::get_id());
            try {
                subscriber->invoker(arguments);
            } catch (const std::exception& e) {
                zel::LogError("Change notification subscriber threw an exception: %s", e.what());
            } catch (...) {
                zel::LogError("Change notification subscriber threw an unknown exception.");
            }
            subscriber->runner.store(std::thread::id());
            if (subscriber->removed.load()) {
                subscriber->invoker = nullptr;
            }
        }
    }

    std::mutex mutex_;  // guards every member below
    std::map<std::uint32_t, std::shared_ptr<Subscriber>> subscribers_;
    std::uint32_t nextId_ = 0;
    bool alive_ = true;
    std::shared_ptr<const Snapshot> snapshot_;  // rebuilt after a subscription came or went
    std::condition_variable finished_;          // signalled whenever a notification finished
    std::deque<Notification> queue_;
    bool draining_ = false;  // a pool task runs (or is about to run) the queue
    std::uint64_t raised_ = 0;
    std::uint64_t done_ = 0;
};

EventCore::EventCore() : state_(std::make_shared<EventState>()) {}

EventCore::~EventCore() {
    state_->Close();
}

EventId EventCore::Add(Invoker invoker) {
    if (!invoker) {
        return {};
    }
    return state_->Add(std::move(invoker));
}

void EventCore::Raise(ArgumentsFactory make, const void* context) {
    state_->WaitBeforeRaise();
    state_->RaiseQueued(make, context);
}

void EventCore::WaitBeforeRaise() {
    state_->WaitBeforeRaise();
}

void EventCore::RaiseQueued(ArgumentsFactory make, const void* context) {
    state_->RaiseQueued(make, context);
}

void EventCore::WaitForPendingRaise() {
    state_->WaitForPendingRaise();
}

bool EventCore::WaitForPendingRaiseFor(std::chrono::milliseconds timeout) {
    return state_->WaitForPendingRaiseFor(timeout);
}

}  // namespace zel_data::detail

namespace zel_data {

void SetEventWaitHookForTesting(std::function<void(EventWait)> hook) {
    std::function<void(EventWait)> previous;
    {
        std::lock_guard lock(detail::g_waitHookMutex);
        previous = std::exchange(detail::g_waitHook, std::move(hook));
        detail::g_hasWaitHook.store(static_cast<bool>(detail::g_waitHook));
    }
}

}  // namespace zel_data

namespace zel_data {

EventId::EventId(std::weak_ptr<detail::EventState> state, std::uint32_t id) noexcept
    : weakState_(std::move(state)), id_(id) {}

EventId::~EventId() {
    Remove();
}

EventId::EventId(EventId&& other) noexcept
    : weakState_(std::move(other.weakState_)), id_(std::exchange(other.id_, 0)) {}

EventId& EventId::operator=(EventId&& other) noexcept {
    if (this != &other) {
        Remove();
        weakState_ = std::move(other.weakState_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void EventId::Remove() noexcept {
    if (id_ != 0) {
        if (const std::shared_ptr<detail::EventState> state = weakState_.lock()) {
            state->Remove(id_);
        }
    }
    weakState_.reset();
    id_ = 0;
}

}  // namespace zel_data
