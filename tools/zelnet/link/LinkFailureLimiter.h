#pragma once

// Counts failed link handshakes per peer address and turns an address away once it failed too
// often within the window, until that window ends; so the group's secret cannot be tried at the
// rate of the network.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zelnet::link {

class LinkFailureLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    LinkFailureLimiter(
        size_t maxFailures, std::chrono::steady_clock::duration window,
        Clock clock = [] { return std::chrono::steady_clock::now(); });

    bool Allowed(const std::string& address);
    void RecordFailure(const std::string& address);
    // Forgets the address's failures, as if its window had ended.
    void Forgive(const std::string& address);

private:
    struct Entry {
        std::chrono::steady_clock::time_point windowStart;
        size_t failures = 0;
    };
    // Forgets windows that ended, so the table holds only addresses that failed lately.
    void PruneLocked(std::chrono::steady_clock::time_point now);

    size_t maxFailures_;
    std::chrono::steady_clock::duration window_;
    Clock clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zelnet::link
