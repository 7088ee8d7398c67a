#pragma once

// The media-management service and the application that hosts it.

#include <chrono>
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
    std::chrono::milliseconds startLimit{30000};  // the start request's time limit
    // Every other helper request is answered with 304 when the helper has not answered within
    // this time (the guard reports it as unresponsive long before).
    std::chrono::milliseconds requestLimit{120000};
    ClientTimings client;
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
    // Answers once through `cb` from a runtime thread.
    void Invoke(std::optional<Request> request, const HostCallback& cb);
    // The handle's last callback is UnsubscribeComplete.
    Subscription* Subscribe(const HostCallback& cb);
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
