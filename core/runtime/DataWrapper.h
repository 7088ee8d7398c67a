#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime/Event.h"
#include "core/runtime/MessagesEqual.h"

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

// One observable value. Readers take `lock` shared and copy what they need of `value`; writers
// go through Set or Update (or follow the same protocol by hand: `event.WaitBeforeRaise()` with
// no lock held, then `mutex` and `lock` exclusively for the change, then `lock` shared for
// `event.RaiseQueued`). Subscribers may read and set any property, this one included.
template <typename T>
class DataWrapper {
public:
    using ValueType = T;

    DataWrapper() = default;
    DataWrapper(const DataWrapper&) = delete;
    DataWrapper& operator=(const DataWrapper&) = delete;

    // Stores a copy when it differs from the stored value and then raises `event`; true when the
    // value changed.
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

    // `mutator(value, args...)` changes the stored value in place and answers whether it changed
    // anything; the property raises when it did.
    template <typename Mutator, typename... Args>
    bool Update(Mutator&& mutator, Args&&... args) {
        return Mutate(
            [&](T& stored) -> bool { return mutator(stored, std::forward<Args>(args)...); });
    }

    T value{};
    // Subscribers receive a reference to the notification's own copy of the value.
    Event<const T&> event;
    mutable std::mutex mutex;
    mutable std::shared_mutex lock;

protected:
    // Waits for the previous notification before taking the property's locks, and raises under
    // them without waiting: a writer that held `mutex` across that wait would deadlock with a
    // subscriber that sets this property (or reads it, for an exclusive hold) while another
    // writer waits on that subscriber's own property.
    template <typename Change>
    bool Mutate(Change&& change) {
        event.WaitBeforeRaise();
        detail::ExclusiveHold hold(mutex, lock);
        const bool changed = change(value);
        hold.ReleaseExclusive();
        if (changed) {
            std::shared_lock reading(lock);
            event.RaiseQueued(value);
        }
        return changed;
    }

private:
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
