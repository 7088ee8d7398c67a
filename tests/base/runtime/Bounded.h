#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace zel::testing {

// Runs `scenario` on its own thread and waits for it a bounded time. A scenario that deadlocks
// cannot be unwound (its thread holds locks and the objects it uses live on the test's stack), so
// instead of hanging the whole run the test program stops here with a message naming it.
inline void FinishesWithin(std::chrono::seconds limit, const char* what,
                           const std::function<void()>& scenario) {
    std::packaged_task<void()> task(scenario);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "DEADLOCK: \"%s\" did not finish within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    runner.join();
    done.get();
}

// Invokes `onDestroy` when the last copy of the callable that holds it goes away, so a test can
// run code from inside the destruction of a capture.
struct DestroyNotice {
    explicit DestroyNotice(std::function<void()> f) : onDestroy(std::move(f)) {}
    DestroyNotice(const DestroyNotice&) = delete;
    DestroyNotice& operator=(const DestroyNotice&) = delete;
    ~DestroyNotice() {
        if (onDestroy) {
            onDestroy();
        }
    }
    std::function<void()> onDestroy;
};

}  // namespace zel::testing
