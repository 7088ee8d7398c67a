#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/runtime/Event.h"
#include "base/runtime/MessagesEqual.h"

namespace kx::data {
class UUID;
}  // namespace kx::data

namespace zel_data {

namespace detail {

// Whether a new value is no change of the stored one, per kind of value.
bool ValuesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b);
// UUID properties compare by value: texts that differ only in letter case are equal, and a text
// that does not parse (no UUID at all included) never equals anything.
bool ValuesEqual(const kx::data::UUID& a, const kx::data::UUID& b);
// A NaN on either side is always a change.
inline bool ValuesEqual(double a, double b) {
    return a == b;
}
inline bool ValuesEqual(const std::string& a, const std::string& b) {
    return a == b;
}

template <typename M>
bool ValuesEqual(const std::optional<M>& a, const std::optional<M>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a.has_value() || MessagesEqual(*a, *b);
}

// Same length and pairwise equal in order; stops at the first pair that differs.
template <typename M>
bool ValuesEqual(const std::vector<M>& a, const std::vector<M>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!MessagesEqual(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// The pair of a property's write mutex and its exclusive value lock, taken together without
// deadlock and released on every way out.
class ExclusiveHold {
public:
    ExclusiveHold(std::mutex& mutex, std::shared_mutex& lock) : mutex_(mutex), lock_(lock) {
        std::lock(mutex_, lock_);
    }
    ~ExclusiveHold() {
        if (exclusive_) {
            lock_.unlock();
        }
        mutex_.unlock();
    }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

    // Keeps the write mutex, so that the raise that follows carries this writer's value.
    void ReleaseExclusive() {
        lock_.unlock();
        exclusive_ = false;
    }

private:
    std::mutex& mutex_;
    std::shared_mutex& lock_;
    bool exclusive_ = true;
};

}  // namespace detail

class MediaStateWrapper;

// One observable value behind its own locks, which never leave the class. Readers run a function
// over the value under the shared lock (Read) or take a copy (Snapshot); writers go through Set or
// Write, which wait for the previous notification with no lock held, change the value under the
// write mutex and the exclusive lock, and queue the notification under the shared lock without
// waiting. Subscribers run on the shared thread pool, never under these locks, and may read and
// set any property, this one included.
template <typename T>
class DataWrapper {
public:
    using ValueType = T;

    DataWrapper() = default;
    DataWrapper(const DataWrapper&) = delete;
    DataWrapper& operator=(const DataWrapper&) = delete;

    // Runs `reader(value)` under the shared lock and returns its result by value, so that no
    // reference into the stored value outlives the lock. The reader must not set this property,
    // wait for anything, or call host or subscriber code. A reader that reads a second property
    // nests that property's Read inside its own; every site keeps the same order of properties.
    template <typename Reader>
    auto Read(Reader&& reader) const -> std::decay_t<std::invoke_result_t<Reader, const T&>> {
        std::shared_lock reading(lock_);
        return std::forward<Reader>(reader)(std::as_const(value_));
    }

    // A copy of the stored value.
    T Snapshot() const {
        return Read([](const T& stored) { return stored; });
    }

    // Stores a copy when it differs from the stored value and then notifies; true when the value
    // changed.
    bool Set(const T& newValue) {
        return Mutate([&](T& stored) {
            if (detail::ValuesEqual(stored, newValue)) {
                return false;
            }
            if (&stored != &newValue) {
                Assign(stored, newValue);
            }
            return true;
        });
    }

    // As above, but takes over the argument's contents when the value changed; when it did not,
    // the argument keeps them.
    bool Set(T&& newValue) {
        return Mutate([&](T& stored) {
            if (detail::ValuesEqual(stored, newValue)) {
                return false;
            }
            if (&stored != &newValue) {
                stored = std::move(newValue);
                ClearMovedFrom(newValue);
            }
            return true;
        });
    }

    // `mutator(value, args...)` changes the stored value in place under the exclusive lock and
    // answers whether it changed anything; the property notifies when it did. The same rules as
    // for a reader hold for the mutator.
    template <typename Mutator, typename... Args>
    bool Write(Mutator&& mutator, Args&&... args) {
        return Mutate(
            [&](T& stored) -> bool { return mutator(stored, std::forward<Args>(args)...); });
    }

    // Changes the stored value in place under the write mutex and the exclusive lock and notifies
    // no one: for a subscriber that takes back a flag it has just acted on, so that the next
    // report of the same value counts as a change again. Waits for nothing, so it is safe inside
    // this property's own subscribers.
    template <typename Mutator>
    void WriteWithoutNotifying(Mutator&& mutator) {
        detail::ExclusiveHold hold(mutex_, lock_);
        std::forward<Mutator>(mutator)(value_);
    }

    // As WriteWithoutNotifying, but gives up at once when another writer or a reader holds the
    // value: empty then, else the mutator's result. For a periodic writer that must never wait
    // (the next period brings a newer value anyway).
    template <typename Mutator>
    auto TryWriteWithoutNotifying(Mutator&& mutator)
        -> std::optional<std::invoke_result_t<Mutator, T&>> {
        std::unique_lock writer(mutex_, std::try_to_lock);
        if (!writer.owns_lock()) {
            return std::nullopt;
        }
        std::unique_lock exclusive(lock_, std::try_to_lock);
        if (!exclusive.owns_lock()) {
            return std::nullopt;
        }
        return std::forward<Mutator>(mutator)(value_);
    }

    // The older name of Write.
    template <typename Mutator, typename... Args>
    bool Update(Mutator&& mutator, Args&&... args) {
        return Write(std::forward<Mutator>(mutator), std::forward<Args>(args)...);
    }

    // Calls `subscriber(value)` after every change, with a reference to the notification's own
    // copy of the value; the subscription lasts exactly as long as the returned token holds it.
    template <typename Subscriber>
    [[nodiscard]] EventId Subscribe(Subscriber&& subscriber) {
        return event_.Add(std::forward<Subscriber>(subscriber));
    }

    // Waits until the notifications started so far have finished; returns at once inside one of
    // this property's own subscribers.
    void WaitForPendingNotifications() { event_.WaitForPendingRaise(); }
    // As above, but gives up after `timeout`, for a writer that must not hang on a subscriber
    // that never returns; true when the notifications finished in time.
    bool WaitForPendingNotificationsFor(std::chrono::milliseconds timeout) {
        return event_.WaitForPendingRaiseFor(timeout);
    }

    // For tests, from a thread holding none of its locks: true while a reader or writer holds it.
    bool IsLockedForTesting() const {
        std::unique_lock probe(lock_, std::try_to_lock);
        return !probe.owns_lock();
    }

    // For the stores' ResetForTesting only: puts the value back to empty without notifying.
    void ResetForTesting() {
        detail::ExclusiveHold hold(mutex_, lock_);
        value_ = T{};
    }

private:
    friend class MediaStateWrapper;

    // Waits for the previous notification before taking the property's locks, and raises under
    // them without waiting: a writer that held `mutex_` across that wait would deadlock with a
    // subscriber that sets this property (or reads it, for an exclusive hold) while another
    // writer waits on that subscriber's own property.
    template <typename Change>
    bool Mutate(Change&& change) {
        event_.WaitBeforeRaise();
        detail::ExclusiveHold hold(mutex_, lock_);
        const bool changed = change(value_);
        hold.ReleaseExclusive();
        if (changed) {
            std::shared_lock reading(lock_);
            event_.RaiseQueued(value_);
        }
        return changed;
    }

    T value_{};
    Event<const T&> event_;
    mutable std::mutex mutex_;
    mutable std::shared_mutex lock_;

    template <typename U>
    static void Assign(U& stored, const U& newValue) {
        if constexpr (std::is_base_of_v<google::protobuf::Message, U>) {
            stored.CopyFrom(newValue);
        } else {
            stored = newValue;
        }
    }

    template <typename U>
    static void ClearMovedFrom(U& moved) {
        if constexpr (requires { moved.clear(); }) {
            moved.clear();
        } else if constexpr (requires { moved.reset(); }) {
            moved.reset();
        }
    }
};

}  // namespace zel_data
