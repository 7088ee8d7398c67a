/*
 * Keeps one fixed window per address, opened by its first failure and dropped whole once it has
 * run out. Allowed and RecordFailure both prune before they look, so neither works with a stale
 * count.
 */
#include "tools/zelnet/link/LinkFailureLimiter.h"

namespace zelnet::link {

LinkFailureLimiter::LinkFailureLimiter(size_t maxFailures,
                                       std::chrono::steady_clock::duration window, Clock clock)
    : maxFailures_(maxFailures), window_(window), clock_(std::move(clock)) {}

void LinkFailureLimiter::PruneLocked(std::chrono::steady_clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now - it->second.windowStart >= window_) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

bool LinkFailureLimiter::Allowed(const std::string& address) {
    std::lock_guard lock(mutex_);
    PruneLocked(clock_());
    auto it = entries_.find(address);
    return it == entries_.end() || it->second.failures < maxFailures_;
}

void LinkFailureLimiter::RecordFailure(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    PruneLocked(now);
    // An existing entry keeps its start, so later failures do not prolong the window: with a limit
    // of 3 in 60 s, failures at 0, 10 and 20 s bar the address until 60 s.
    auto [it, inserted] = entries_.try_emplace(address, Entry{now, 0});
    ++it->second.failures;
}

void LinkFailureLimiter::Forgive(const std::string& address) {
    std::lock_guard lock(mutex_);
    entries_.erase(address);
}

}  // namespace zelnet::link
