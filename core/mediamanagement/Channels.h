#pragma once

// The small channels the media service joins its threads with. Waiting never happens while a
// caller-visible lock is held, and every wait can be ended by closing the channel.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace media {

// A reader-writer lock that serves its callers in arrival order: readers that queue one after
// another share it, and a waiting writer is never overtaken by readers that came after it (the
// platform's rwlock prefers readers, so a steady stream of them could hold a writer off for
// good). Usable with std::unique_lock and std::shared_lock.
class FairSharedMutex {
public:
    void lock() {
        std::unique_lock l(mu_);
        const std::uint64_t ticket = next_++;
        cv_.wait(l, [&] { return ticket == serving_ && readers_ == 0 && !writer_; });
        writer_ = true;
        ++serving_;
    }
    void unlock() {
        {
            std::lock_guard l(mu_);
            writer_ = false;
        }
        cv_.notify_all();
    }
    void lock_shared() {
        std::unique_lock l(mu_);
        const std::uint64_t ticket = next_++;
        cv_.wait(l, [&] { return ticket == serving_ && !writer_; });
        ++readers_;
        ++serving_;
        l.unlock();
        cv_.notify_all();  // the next in line may be a reader that can share it
    }
    void unlock_shared() {
        bool last;
        {
            std::lock_guard l(mu_);
            last = --readers_ == 0;
        }
        if (last) cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t next_ = 0, serving_ = 0;
    std::size_t readers_ = 0;
    bool writer_ = false;
};

// Broadcast ring: every receiver gets every item sent after it subscribed; a receiver more than
// `capacity` items behind loses the oldest and learns how many at its next receive. Sending never
// waits.
template <typename T>
class Broadcast {
public:
    explicit Broadcast(std::size_t capacity = 100) : capacity_(capacity) {}

    struct Lagged {
        std::uint64_t count;
    };
    struct Closed {};
    using Item = std::variant<T, Lagged, Closed>;

    class Receiver {
    public:
        explicit Receiver(Broadcast& b) : b_(b) {
            std::lock_guard lock(b_.mu_);
            next_ = b_.head_ + b_.items_.size();
            ++b_.receivers_;
        }
        ~Receiver() {
            std::lock_guard lock(b_.mu_);
            --b_.receivers_;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;

        // Waits for the next item; `stop` (checked under the channel's lock) ends the wait with
        // nullopt once Wake() was called.
        template <typename StopFn>
        std::optional<Item> Recv(StopFn&& stop) {
            std::unique_lock lock(b_.mu_);
            for (;;) {
                if (stop())
                    return std::nullopt;
                if (next_ < b_.head_) {
                    const std::uint64_t lost = b_.head_ - next_;
                    next_ = b_.head_;
                    return Item{Lagged{lost}};
                }
                if (next_ < b_.head_ + b_.items_.size()) {
                    T value = b_.items_[next_ - b_.head_];
                    ++next_;
                    return Item{std::move(value)};
                }
                if (b_.closed_)
                    return Item{Closed{}};
                b_.cv_.wait(lock);
            }
        }

    private:
        Broadcast& b_;
        std::uint64_t next_ = 0;
    };

    // Returns the number of receivers the item was queued for (0: dropped).
    std::size_t Send(T value) {
        std::lock_guard lock(mu_);
        if (closed_ || receivers_ == 0)
            return 0;
        items_.push_back(std::move(value));
        if (items_.size() > capacity_) {
            items_.pop_front();
            ++head_;
        }
        cv_.notify_all();
        return receivers_;
    }

    void Close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }

    // Wakes every waiting receiver so it re-checks its stop condition.
    void Wake() {
        std::lock_guard lock(mu_);
        cv_.notify_all();
    }

    std::size_t ReceiverCount() {
        std::lock_guard lock(mu_);
        return receivers_;
    }

private:
    std::size_t capacity_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> items_;
    std::uint64_t head_ = 0;  // sequence number of items_.front()
    std::size_t receivers_ = 0;
    bool closed_ = false;
};

// One-shot: one value from whichever copy of the sender sends first. When the last copy of the
// sender goes away without sending, the receiver learns that no value will come instead of
// waiting for good (a reply dropped with the task that carried it ends the wait).
template <typename T>
class OneShot {
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<T> value;
        bool closed = false;
    };
    // Closes the channel when the last sender copy is destroyed.
    struct Closer {
        explicit Closer(std::shared_ptr<State> s) : state(std::move(s)) {}
        Closer(const Closer&) = delete;
        Closer& operator=(const Closer&) = delete;
        std::shared_ptr<State> state;
        ~Closer() {
            {
                std::lock_guard lock(state->mu);
                state->closed = true;
            }
            state->cv.notify_all();
        }
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<State> s)
            : closer_(std::make_shared<Closer>(std::move(s))) {}
        // Returns false when a value was already sent.
        bool Send(T value) const {
            auto& s = *closer_->state;
            {
                std::lock_guard lock(s.mu);
                if (s.value || s.closed)
                    return false;
                s.value = std::move(value);
            }
            s.cv.notify_all();
            return true;
        }

    private:
        std::shared_ptr<Closer> closer_;
    };

    OneShot() : state_(std::make_shared<State>()) {}
    Sender MakeSender() const { return Sender(state_); }

    // The value, or nullopt once every sender is gone without sending.
    std::optional<T> Wait() {
        std::unique_lock lock(state_->mu);
        state_->cv.wait(lock, [&] { return state_->value || state_->closed; });
        return std::move(state_->value);
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace media
