#pragma once

// Polls a condition another thread or process makes true, bounded: a test waits for the event,
// never for a time that must merely be long enough.

#include <chrono>
#include <thread>

namespace zel::testing {

template <typename Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace zel::testing
