/*
 * Delivers exception and log text to the installed functions. An emitter copies the pointer under
 * the mutex, counts itself in flight and calls with the mutex free, so a callback may emit or
 * install callbacks itself. A setter stores the new pointer first, then blocks until the count is
 * zero, so no new call can reach the old function while it waits.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/reroz/Reroz.h"

namespace reroz {
namespace {

// The two process-wide callbacks. Calls run outside the mutex; a setter waits until calls into
// the function it replaces have returned, except when the setter runs inside such a call.
struct GlobalCallbacks {
    std::mutex mutex;
    std::condition_variable idle;
    ExceptionCallback exception = nullptr;
    LogCallback log = nullptr;
    void* logUser = nullptr;
    // Counts running calls of both kinds, so replacing the log callback also waits for a running
    // exception callback.
    int inFlight = 0;
};

GlobalCallbacks& Callbacks() {
    static GlobalCallbacks callbacks;
    return callbacks;
}

// A depth and not a flag: when a callback emits again, the inner return must not make this thread
// look outside the outer call.
thread_local int t_insideCallback = 0;

void WaitIdle(std::unique_lock<std::mutex>& lock, GlobalCallbacks& callbacks) {
    if (t_insideCallback > 0) {
        return;  // waiting here would wait for ourselves
    }
    callbacks.idle.wait(lock, [&] { return callbacks.inFlight == 0; });
}

}  // namespace

void ssSetExceptionCallback(ExceptionCallback callback) {
    GlobalCallbacks& callbacks = Callbacks();
    std::unique_lock lock(callbacks.mutex);
    callbacks.exception = callback;
    WaitIdle(lock, callbacks);
}

void ssSetLogCallback(LogCallback callback, void* userData) {
    GlobalCallbacks& callbacks = Callbacks();
    std::unique_lock lock(callbacks.mutex);
    callbacks.log = callback;
    callbacks.logUser = userData;
    WaitIdle(lock, callbacks);
}

void EmitLog(int32_t type, const std::string& text) {
    GlobalCallbacks& callbacks = Callbacks();
    LogCallback log = nullptr;
    void* user = nullptr;
    {
        std::lock_guard lock(callbacks.mutex);
        log = callbacks.log;
        user = callbacks.logUser;
        if (log == nullptr) {
            return;
        }
        // Raised under the lock that read the pointer; otherwise a setter could see zero and
        // return before this call starts.
        ++callbacks.inFlight;
    }
    ++t_insideCallback;
    log(type, text.c_str(), user);
    --t_insideCallback;
    {
        std::lock_guard lock(callbacks.mutex);
        --callbacks.inFlight;
    }
    callbacks.idle.notify_all();
}

void EmitException(const std::string& text) {
    GlobalCallbacks& callbacks = Callbacks();
    ExceptionCallback exception = nullptr;
    {
        std::lock_guard lock(callbacks.mutex);
        exception = callbacks.exception;
        if (exception == nullptr) {
            return;
        }
        ++callbacks.inFlight;
    }
    ++t_insideCallback;
    exception(text.c_str());
    --t_insideCallback;
    {
        std::lock_guard lock(callbacks.mutex);
        --callbacks.inFlight;
    }
    callbacks.idle.notify_all();
}

}  // namespace reroz
