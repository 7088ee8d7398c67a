#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zel::ipc::test {

// Waits until `done` holds; the bound only matters when the code under test is broken.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class Latch {
public:
    // The opener holds its own reference to the state: a waiter that returns may destroy the
    // latch at once (it often lives on the test's stack, and a callback thread may open it as
    // its last act), while the opener is still unlocking the mutex or notifying.
    void Open() {
        const std::shared_ptr<State> state = state_;
        std::lock_guard lock(state->mutex);
        state->open = true;
        state->cv.notify_all();
    }
    void Wait() {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->open; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zel::ipc::test
