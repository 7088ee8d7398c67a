/*
 * Hands a callable to the dispatcher and blocks the caller until it has run, thrown or been
 * dropped. The caller and the posted wrapper share one WaitState, and whichever outcome reaches
 * Finish first is the one the caller sees.
 */
#include "base/runtime/IEventLoop.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "base/logging/SendErrorToHost.h"

namespace zel::event_loop {
namespace {

struct WaitState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;

    void Finish(std::exception_ptr error) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // After a normal run the DropNotice destructor calls Finish as well; this check keeps
            // its error from replacing the real result.
            if (finished) {
                return;
            }
            finished = true;
            failure = std::move(error);
        }
        done.notify_all();
    }
};

// Travels with the posted callable. When the loop drops the callable without running it (a stop),
// the last copy goes away and releases the waiting caller.
struct DropNotice {
    explicit DropNotice(std::shared_ptr<WaitState> s) : state(std::move(s)) {}
    DropNotice(const DropNotice&) = delete;
    DropNotice& operator=(const DropNotice&) = delete;
    std::shared_ptr<WaitState> state;
    ~DropNotice() {
        state->Finish(std::make_exception_ptr(
            EventLoopNotRunning("Event loop stopped before the call could run")));
    }
};

}  // namespace

void IEventLoop::RunAndWait(std::function<void()> call) {
    if (!IsRunning()) {
        SendErrorToHost("Event loop must be running");
        throw EventLoopNotRunning("Event loop must be running");
    }
    if (IsDispatcherThread()) {
        // Waiting here would block the one thread that could run the call.
        throw std::logic_error("WaitEvent called on the dispatcher thread it waits for");
    }
    auto state = std::make_shared<WaitState>();
    {
        // The local `notice` must go at the end of this block. Held through the wait, it would
        // keep the count above zero, and a dropped callable would never wake the caller.
        auto notice = std::make_shared<DropNotice>(state);
        Post([call = std::move(call), notice] {
            try {
                call();
                notice->state->Finish(nullptr);
            } catch (...) {
                notice->state->Finish(std::current_exception());
            }
        });
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate also covers a call that finished before the wait began.
    state->done.wait(lock, [&] { return state->finished; });
    if (state->failure) {
        std::rethrow_exception(state->failure);
    }
}

}  // namespace zel::event_loop
