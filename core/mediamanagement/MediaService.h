#pragma once

// The media-management service and the application that hosts it.

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>

#include "HostCallback.h"
#include "MediaMessages.h"
#include "Runtime.h"
#include "Transport.h"

namespace media {

struct ServiceTimings {
    std::chrono::milliseconds guardFirst{
        5000};  // the guard's first interval, doubled after each notice
    std::chrono::milliseconds openRetryInterval{1000};
    // The creation's start request fails with 304 past this time (the application start would
    // otherwise wait for good on a helper that accepts the socket and never answers). No other
    // helper request has a time limit: the guard reports the wait.
    std::chrono::milliseconds startLimit{30000};
    ClientTimings client;
    // Starts the service's own threads and the runtime's workers; null: std::thread. Tests put
    // one here that fails. The client's own (client.spawn) takes this one when null.
    ThreadSpawn spawn;
    // How long a released application runtime goes on running (tasks woken by the release still
    // run) before it is shut down; a fixed second, whatever the transport's intervals. Tests
    // shorten it.
    std::chrono::milliseconds runtimeGrace{1000};
    // Measures every limit above; null: the runtime's own timers on the steady clock. One given
    // here belongs to the caller, who stops it.
    std::shared_ptr<zel::TimerService> timers;
};

class MediaService;
struct Subscription;

// Connects to the helper, starts it and builds the cache. Blocks the calling thread (a runtime
// worker) for at most the open retries, the handshake limit and the start limit, each measured
// by the runtime's timers.
std::variant<std::shared_ptr<MediaService>, ServiceError> CreateMediaService(
    const CreationOption& option, std::shared_ptr<Runtime> runtime, const ServiceTimings& timings);

class MediaService : public std::enable_shared_from_this<MediaService> {
public:
    ~MediaService();
    // Answers once through `cb` from a runtime thread; once retired, at once on this thread.
    void Invoke(std::optional<Request> request, const HostCallback& cb);
    // The handle's last callback is UnsubscribeComplete. Null once retired.
    Subscription* Subscribe(const HostCallback& cb);
    // Ends the client, the notifications and every subscription (each with UnsubscribeComplete)
    // and returns once no subscription thread runs outside a host callback and every invocation
    // has reached its host's callback (those not yet answering are answered here, a dead
    // service). The function it
    // returns joins those still inside one; a shutdown answers its host before calling it, since
    // such a callback may be waiting for that answer. Later calls return a function that does
    // nothing; the destructor retires a service not retired yet and joins at once.
    std::function<void()> Retire();
    // At the process's end, with its runtime halted: ends the client and the notifications
    // thread without calling the host. Subscription threads are left waiting for notifications
    // that no longer come (ending them would call the host).
    void HaltForExit();
    static void Unsubscribe(Subscription* s);

    struct Impl;
    explicit MediaService(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// ---- application (start, media service handle, shutdown) ----
struct Application;
// Answers exactly once through `cb`: with the application handle and length 0, or an ErrorRecord.
void ApplicationStart(const std::uint8_t* params, std::size_t length, const HostCallback& cb,
                      const ServiceTimings& timings = {});
MediaService* ApplicationGetMediaService(Application* app);
void ApplicationShutdown(Application* app, const HostCallback& cb);

std::string EncodeErrorRecord(std::int32_t source, std::int32_t code,
                              const std::string& description);

}  // namespace media
