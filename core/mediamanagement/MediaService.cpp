#include "MediaService.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/error.hpp>

#include "common/LetGoThreads.h"
#include "common/TimerService.h"

namespace media {

namespace {
constexpr const char* kServiceTarget = "media::service::service";
constexpr const char* kNotifyTarget = "media::service::notifications";
constexpr const char* kCacheTarget = "media::service::cache";
constexpr const char* kGuardTarget = "media::service::unresponsive";
constexpr const char* kAddressTarget = "media::transport::address";
constexpr const char* kCapiTarget = "media::capi::capi";

// Runtimes whose owner let go wait here one grace period, so that tasks woken by the release
// still run, and are then shut down on the reaper's timer thread: never on one of their own
// workers. The reaper is the process's; when its statics end, what still waits is shut down at
// once.
class RuntimeReaper {
public:
    static RuntimeReaper& Instance() {
        static RuntimeReaper reaper;
        return reaper;
    }

    void Release(std::shared_ptr<Runtime> runtime, std::chrono::milliseconds grace) {
        auto held = std::make_shared<Held>(std::move(runtime));
        timers_.After(grace, [held] { held->ShutDown(); });
    }

private:
    // Shuts its runtime down when the grace ends, or when its task is dropped unrun.
    struct Held {
        explicit Held(std::shared_ptr<Runtime> r) : runtime(std::move(r)) {}
        ~Held() { ShutDown(); }
        void ShutDown() {
            if (runtime) {
                runtime->Shutdown();
                runtime.reset();
            }
        }
        std::shared_ptr<Runtime> runtime;
    };

    zel::TimerService timers_;
};

void ReleaseRuntime(std::shared_ptr<Runtime> runtime, std::chrono::milliseconds grace) {
    RuntimeReaper::Instance().Release(std::move(runtime), grace);
}

// ------------------------------------------------------------------------------- cache
//
// Answers and notifications reach the cache on different threads (answers on runtime workers,
// notifications on the notifications thread), so their order of arrival is not the order in
// which the helper made them. Each change carries the client's sequence number of the helper's
// message it comes from, and a change older than what the cache already holds is not applied:
// the helper's newest word on a reference always wins.
struct Entry {
    State state;
    std::uint64_t sequence = 0;
};
using CacheMap = std::unordered_map<std::string, Entry>;  // key: the 16 UUID bytes

struct Cache {
    FairSharedMutex mu;  // callers in arrival order: a writer is not starved by later readers
    CacheMap map;
    // The message of the last full replacement: what the helper said before it is older than
    // the list it gave then.
    std::uint64_t floor = 0;

    // Under the lock: whether a change of `key` made by message `sequence` is the newest.
    bool Newer(const std::string& key, std::uint64_t sequence) const {
        if (sequence < floor)
            return false;
        const auto it = map.find(key);
        return it == map.end() || it->second.sequence <= sequence;
    }
};

std::string Key(const Uuid16& id) {
    return std::string(id.begin(), id.end());
}

std::variant<std::pair<std::string, State>, ServiceError> ConvertMediaReference(MediaReference r) {
    const auto id = ParseMediaUuid(r.uuid);
    if (!id)
        return ServiceError::InvalidUuid();
    if (!r.state)
        return ServiceError::ProtoMissing("MediaReference", "state");
    return std::make_pair(Key(*id), std::move(*r.state));
}

CacheMap BuildMap(std::vector<MediaReference> refs, std::uint64_t sequence) {
    CacheMap map;
    for (auto& r : refs) {
        auto c = ConvertMediaReference(std::move(r));
        if (auto* e = std::get_if<ServiceError>(&c)) {
            MEDIA_LOG(Error, kCacheTarget, "Reference error on full replacement.",
                      {{"err", e->display}});
            continue;
        }
        auto& [k, s] = std::get<0>(c);
        map.insert_or_assign(k, Entry{std::move(s), sequence});
    }
    return map;
}

// Replaces the whole map by the list of message `sequence` (keeping the deleted entries with
// `keepDeleted`). A list older than the last replacement changes nothing; an entry changed by a
// message newer than the list stays as it is.
void Replace(Cache& c, std::vector<MediaReference> refs, std::uint64_t sequence,
             bool keepDeleted) {
    auto map = BuildMap(std::move(refs), sequence);
    std::unique_lock lock(c.mu);
    if (sequence < c.floor)
        return;  // `map` is released after the lock
    for (auto& [k, e] : c.map) {
        const bool keep =
            e.sequence > sequence || (keepDeleted && std::holds_alternative<Deleted>(e.state) &&
                                      !map.contains(k));
        if (keep)
            map.insert_or_assign(k, std::move(e));
    }
    c.map.swap(map);
    c.floor = sequence;
    lock.unlock();  // the old entries are released outside the lock
}

void ReplaceAll(Cache& c, std::vector<MediaReference> refs, std::uint64_t sequence) {
    Replace(c, std::move(refs), sequence, false);
}

void ReplaceKeepingDeleted(Cache& c, std::vector<MediaReference> refs, std::uint64_t sequence) {
    Replace(c, std::move(refs), sequence, true);
}

// Sets `key` to `state` unless the cache already holds a newer word on it.
void Set(Cache& c, const std::string& key, State state, std::uint64_t sequence) {
    std::unique_lock lock(c.mu);
    if (c.Newer(key, sequence))
        c.map.insert_or_assign(key, Entry{std::move(state), sequence});
    lock.unlock();  // a state not taken is released outside the lock
}

class HostReply;

// The invocations whose answer has not yet reached the host. The shutdown answers its host only
// once this is empty: it answers what still waits itself (a dead service) and waits for the
// answers already on their way, so that no answer reaches a host after its shutdown answer.
struct InFlight {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    std::unordered_map<HostReply*, std::weak_ptr<HostReply>> replies;

    // False once the service is retired: the caller answers at once.
    bool Add(const std::shared_ptr<HostReply>& r) {
        std::lock_guard lock(mu);
        if (closed)
            return false;
        replies.emplace(r.get(), r);
        return true;
    }
    void Remove(HostReply* r) {
        std::lock_guard lock(mu);
        if (replies.erase(r) > 0)
            cv.notify_all();  // under the lock: the waiter may release this record next
    }
};

// ------------------------------------------------------------------------------- shared state
struct Shared {
    std::shared_ptr<Runtime> runtime;
    std::unique_ptr<MediaClient> client;
    Cache cache;
    std::mutex optsMu;
    std::string showDirectory;
    std::optional<ProductInformation> productInfo;
    std::shared_ptr<Broadcast<MediaNotification>> notifications =
        std::make_shared<Broadcast<MediaNotification>>(100);
    ServiceTimings timings;

    std::mutex stopMu;
    bool stopping = false;

    std::shared_ptr<InFlight> inFlight = std::make_shared<InFlight>();
};

// Waits `d` on `timers`; false when they stopped before (the runtime is going away).
bool PauseOn(zel::TimerService& timers, std::chrono::milliseconds d) {
    OneShot<bool> slot;
    timers.After(d, [sender = slot.MakeSender()] { sender.Send(true); });
    return slot.Wait().has_value();
}

// Judges the answer to a start request: the references, or the failure.
std::variant<std::vector<MediaReference>, ServiceError> JudgeStart(ClientReply reply) {
    if (auto* e = std::get_if<ServiceError>(&reply.value))
        return *e;
    if (auto* e = std::get_if<RequestError>(&reply.value))
        return ServiceError::Request(*e);
    auto& response = std::get<HelperResponse>(reply.value);
    if (response.response.index() == 0)
        return ServiceError::ProtoMissing("workspace::response_envelope::Response", "response");
    if (response.response.index() != 1)
        return ServiceError::UnexpectedResponse("Start", response);
    return std::move(std::get<1>(response.response).media_references);
}

// A start request waited for on this thread: with no time limit (0) after a reconnection, where
// only the helper's answer or the connection's end finishes it. Either way it belongs to the
// connection it was sent on: a start that connection can no longer answer gets 304, and the
// next connection starts again.
struct StartOutcome {
    std::variant<std::vector<MediaReference>, ServiceError> judged;
    std::uint64_t sequence = 0;
};
StartOutcome CallStart(MediaClient& client, StartRequest start,
                       std::chrono::milliseconds limit) {
    OneShot<ClientReply> slot;
    {
        auto sender = slot.MakeSender();
        client.Call(std::move(start), limit, true,
                    [sender](ClientReply r) { sender.Send(std::move(r)); });
    }
    auto reply = slot.Wait();
    if (!reply)
        return {ServiceError::DeadActor(), 0};
    const auto sequence = reply->sequence;
    return {JudgeStart(std::move(*reply)), sequence};
}

void Publish(Shared& s, MediaNotification n, const char* target, const char* sentText,
             const char* droppedText) {
    const std::string debug = MediaNotificationDebug(n);
    const auto count = s.notifications->Send(std::move(n));
    if (count > 0)
        MEDIA_LOG(Debug, target, sentText, {{"num_recipients", std::to_string(count)}});
    else
        MEDIA_LOG(Error, target, droppedText, {{"notification", debug}});
}

void PublishFromService(Shared& s, MediaNotification n) {
    Publish(s, std::move(n), kNotifyTarget,
            "Notifications service: notification was sent to recipients.",
            "Notifications service: notification was not dispatched as there are no subscribers.");
}

// `firstSequence`: the creation's start answer. The events before it were subscribed to only so
// that none after it is missed; the service begins with that answer and skips them.
void RunNotifications(std::shared_ptr<Shared> s,
                      std::unique_ptr<Broadcast<ClientEvent>::Receiver> events,
                      std::uint64_t firstSequence) {
    auto stopped = [&] {
        std::lock_guard lock(s->stopMu);
        return s->stopping;
    };
    auto lagged = [](std::uint64_t count) {
        MEDIA_LOG(Error, kNotifyTarget,
                  "Media service skipped notifications, but trying to recover...",
                  {{"num_skipped", std::to_string(count)}});
    };
    // Events from before the start answer may have overflowed the ring while the creation
    // waited. Skipped events are older than the next one received: when that one is still from
    // before the answer, nothing the service would have used was lost, and no line is written.
    bool caughtUp = false;
    std::uint64_t lostBeforeAnswer = 0;
    for (;;) {
        auto item = events->Recv([&] { return stopped(); });
        if (!item || std::holds_alternative<Broadcast<ClientEvent>::Closed>(*item))
            break;
        if (auto* lag = std::get_if<Broadcast<ClientEvent>::Lagged>(&*item)) {
            if (caughtUp)
                lagged(lag->count);
            else
                lostBeforeAnswer += lag->count;
            continue;
        }
        auto& event = std::get<ClientEvent>(*item);
        if (event.sequence < firstSequence) {
            lostBeforeAnswer = 0;
            continue;
        }
        if (!caughtUp) {
            caughtUp = true;
            if (lostBeforeAnswer > 0)
                lagged(lostBeforeAnswer);  // some of them may have come after the answer
        }
        std::string error;
        MediaNotification out;
        switch (event.kind) {
            case ClientEvent::Kind::Connected: {
                StartRequest start;
                {
                    std::lock_guard lock(s->optsMu);
                    start.show_directory = s->showDirectory;
                    start.product_info = s->productInfo;
                }
                auto started = CallStart(*s->client, std::move(start), {});
                if (auto* e = std::get_if<ServiceError>(&started.judged)) {
                    error = e->kind == ServiceError::Kind::UnexpectedResponse ? "Wrong response"
                                                                              : e->display;
                    break;
                }
                ReplaceKeepingDeleted(s->cache, std::move(std::get<0>(started.judged)),
                                      started.sequence);
                out.member = Connected{event.version};
                break;
            }
            case ClientEvent::Kind::Disconnected:
                out.member = Disconnected{};
                break;
            case ClientEvent::Kind::Data: {
                if (!event.data.media_reference) {
                    MEDIA_LOG(Warn, kNotifyTarget,
                              "Media service: weird empty notification... skipping.");
                    continue;
                }
                auto c = ConvertMediaReference(*event.data.media_reference);
                if (auto* e = std::get_if<ServiceError>(&c)) {
                    error = "Error updating media reference cache: " + e->display;
                    break;
                }
                {
                    auto& [k, st] = std::get<0>(c);
                    Set(s->cache, k, std::move(st), event.sequence);
                }
                out.member = std::move(*event.data.media_reference);
                break;
            }
        }
        if (!error.empty()) {
            MEDIA_LOG(Error, kNotifyTarget, "Error processing notification.", {{"err", error}});
            continue;
        }
        PublishFromService(*s, std::move(out));
    }
    if (!caughtUp && lostBeforeAnswer > 0)
        lagged(lostBeforeAnswer);  // nothing came after them to show how old they were
    MEDIA_LOG(Debug, kNotifyTarget, "Exiting notifications translator actor");
}

// The watch over one request. Its timer task holds the guard's copy of the request; ending the
// guard cancels the timer, which lets go of that copy at once rather than when it next fires.
struct Guard {
    std::mutex mu;
    bool ended = false;
    zel::TimerService::Timer timer;
};

void EndGuard(Guard& g) {
    zel::TimerService::Timer timer;
    {
        std::lock_guard lock(g.mu);
        g.ended = true;
        timer = g.timer;
    }
    timer.Cancel();  // the task's captures are released here, outside the lock
}

bool GuardEnded(Guard& g) {
    std::lock_guard lock(g.mu);
    return g.ended;
}

void ScheduleGuard(std::shared_ptr<Shared> s, std::shared_ptr<RequestEnvelope> request,
                   std::shared_ptr<Guard> guard, std::uint32_t units, std::uint32_t totalUnits) {
    const auto delay = s->timings.guardFirst * units;
    auto runtime = s->runtime;
    auto timer = runtime->After(delay, [s = std::move(s), request, guard, units,
                                        totalUnits]() mutable {
        if (GuardEnded(*guard))
            return;
        const std::uint32_t total = totalUnits + units;
        MediaNotification n;
        n.member = Unresponsive{*request, 5 * total};  // the first interval counts as 5 seconds
        Publish(
            *s, std::move(n), kGuardTarget,
            "Unresponsiveness guard: notification was sent to recipients.",
            "Unresponsiveness guard: notification was not dispatched as there are no subscribers.");
        ScheduleGuard(std::move(s), std::move(request), std::move(guard), units * 2, total);
    });
    bool ended;
    {
        std::lock_guard lock(guard->mu);
        ended = guard->ended;
        if (!ended)
            guard->timer = timer;
    }
    if (ended)
        timer.Cancel();  // the request ended while the timer was armed
}

std::string EncodeResult(std::variant<MediaResponse, ServiceError> result) {
    ReplyEnvelope env;
    if (auto* r = std::get_if<MediaResponse>(&result))
        env.result = std::move(*r);
    else
        env.result = std::get<ServiceError>(result).ToRequestError();
    return EncodeReply(env);
}

// The host's answer to one invoke: sent once; when the task carrying it is dropped unanswered
// (the runtime went away first), the host still gets its one answer, a dead service.
class HostReply {
public:
    HostReply(HostCallback cb, std::shared_ptr<InFlight> inFlight)
        : cb_(cb), inFlight_(std::move(inFlight)) {}
    HostReply(const HostReply&) = delete;
    HostReply& operator=(const HostReply&) = delete;
    ~HostReply() { Send(ServiceError::DeadActor()); }
    void Send(std::variant<MediaResponse, ServiceError> result) {
        if (sent_.exchange(true))
            return;
        const std::string bytes = EncodeResult(std::move(result));
        // Leaves the count as the host is called: a host callback may be waiting for the
        // shutdown, which must not wait for it in turn.
        inFlight_->Remove(this);
        DeliverToHost(cb_, bytes);
    }

private:
    HostCallback cb_;
    std::shared_ptr<InFlight> inFlight_;
    std::atomic<bool> sent_{false};
};

// Closes `f` to new invocations, answers every invocation not yet answering on this thread (a
// dead service) and returns once those another thread answers have reached the host's callback
// (it does not wait for them to return: such a callback may be waiting for the shutdown).
void AnswerInFlight(InFlight& f) {
    std::vector<std::shared_ptr<HostReply>> waiting;
    {
        std::lock_guard lock(f.mu);
        f.closed = true;
        for (const auto& [ptr, weak] : f.replies)
            if (auto r = weak.lock())
                waiting.push_back(std::move(r));
    }
    for (const auto& r : waiting)
        r->Send(ServiceError::DeadActor());  // nothing when another thread sends it first
    waiting.clear();
    std::unique_lock lock(f.mu);
    f.cv.wait(lock, [&] { return f.replies.empty(); });
}

HelperRequest ToHelper(Request r) {
    switch (r.index()) {
        case 0:
            return std::get<0>(std::move(r));
        case 2:
            return std::get<2>(std::move(r));
        case 3:
            return std::get<3>(std::move(r));
        case 4:
            return std::get<4>(std::move(r));
        case 5:
            return std::get<5>(std::move(r));
        case 6:
            return std::get<6>(std::move(r));
        default:
            return std::get<7>(std::move(r));
    }
}

std::variant<MediaResponse, ServiceError> Finish(Shared& s, const Request& request,
                                                 ClientReply reply) {
    if (auto* e = std::get_if<ServiceError>(&reply.value))
        return *e;
    if (auto* e = std::get_if<RequestError>(&reply.value))
        return ServiceError::Request(*e);
    auto& response = std::get<HelperResponse>(reply.value);
    MediaResponse out;
    switch (response.response.index()) {
        case 0:
            return ServiceError::ProtoMissing("workspace::response_envelope::Response", "response");
        case 1:
            // A start answer has no host counterpart; the host still gets exactly one answer.
            MEDIA_LOG(Error, kServiceTarget,
                      "This response is not transparent benween media-manager and media-service: " +
                          HelperResponseDebug(response));
            return ServiceError{
                ServiceError::Kind::UnexpectedResponse, 300,
                "This response is not transparent benween media-manager and media-service: " +
                    HelperResponseDebug(response),
                "Unexpected Start response"};
        case 2:
            ReplaceAll(s.cache, std::move(std::get<2>(response.response).media_references),
                       reply.sequence);
            if (const auto* c = std::get_if<ChangeShowDirectory>(&request)) {
                std::lock_guard lock(s.optsMu);
                s.showDirectory = c->path;
            }
            out.response.emplace<1>();
            return out;
        case 3:
            if (const auto* a = std::get_if<AddMediaReference>(&request)) {
                const auto id = ParseMediaUuid(a->uuid);
                if (!id)
                    return ServiceError::InvalidUuid();
                // A notification the helper sent after this answer may have been applied first;
                // it is newer and stays.
                Set(s.cache, Key(*id), State{Progress{}}, reply.sequence);
            } else {
                MEDIA_LOG(Error, kServiceTarget, "Request does not match response");
            }
            out.response.emplace<3>();
            return out;
        case 4:
            if (const auto* d = std::get_if<DuplicateMediaReference>(&request)) {
                const auto from = ParseMediaUuid(d->source_uuid);
                if (!from)
                    return ServiceError::InvalidUuid();
                const auto to = ParseMediaUuid(d->dest_uuid);
                if (!to)
                    return ServiceError::InvalidUuid();
                bool found;
                {
                    std::unique_lock lock(s.cache.mu);
                    auto it = s.cache.map.find(Key(*from));
                    found = it != s.cache.map.end();
                    if (found && s.cache.Newer(Key(*to), reply.sequence)) {
                        Entry copy{it->second.state, reply.sequence};
                        s.cache.map.insert_or_assign(Key(*to), std::move(copy));
                    }
                }
                if (!found)
                    MEDIA_LOG(
                        Error, kCacheTarget,
                        "Unable to find entry in MediaManager cache while trying to duplicate "
                        "reference state.",
                        {{"from", UuidText(*from)}, {"to", UuidText(*to)}});
            } else {
                MEDIA_LOG(Error, kServiceTarget, "Request does not match response");
            }
            out.response.emplace<4>();
            return out;
        case 5:
            out.response.emplace<5>();
            return out;
        case 6:
            out.response.emplace<6>();
            return out;
        case 7:
            out.response.emplace<7>();
            return out;
        default:
            out.response.emplace<8>(std::get<8>(response.response));
            return out;
    }
}

}  // namespace

// ------------------------------------------------------------------------------- service
struct Subscription {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<Broadcast<MediaNotification>> broadcast;
};

// A subscription's forwarding thread. It ends when its subscription is unsubscribed or the
// service's notifications close; the service joins it, at the latest when it is destroyed.
struct SubscriptionWorker {
    // Where the thread is, shared with it (it may outlive this record when it was let go).
    struct Progress {
        std::mutex mu;
        std::condition_variable cv;
        bool inHostCall = false;
        bool finished = false;

        void Set(bool SubscriptionWorker::Progress::*flag, bool value) {
            std::lock_guard lock(mu);
            this->*flag = value;
            cv.notify_all();  // under the lock: the waiter may release the record next
        }
        bool Finished() {
            std::lock_guard lock(mu);
            return finished;
        }
        // Until the thread has ended or is inside the host's callback.
        void WaitOutsideUs() {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return finished || inHostCall; });
        }
    };
    std::thread thread;
    std::shared_ptr<Progress> progress = std::make_shared<Progress>();
};

struct MediaService::Impl {
    std::shared_ptr<Shared> s;
    std::thread notifications;
    std::mutex workersMu;
    std::vector<std::shared_ptr<SubscriptionWorker>> workers;
    bool retired = false;

    // Takes the workers that are done (all of them with `all`) out of the list.
    std::vector<std::shared_ptr<SubscriptionWorker>> TakeWorkers(bool all) {
        std::lock_guard lock(workersMu);
        std::vector<std::shared_ptr<SubscriptionWorker>> taken;
        std::erase_if(workers, [&](const std::shared_ptr<SubscriptionWorker>& worker) {
            if (!all && !worker->progress->Finished()) {
                return false;
            }
            taken.push_back(worker);
            return true;
        });
        return taken;
    }
};

namespace {

// Joins outside any lock. A worker is never joined from its own thread (the service destroyed
// from inside a notification callback): that one is let go and ends right after the callback.
void JoinWorkers(std::vector<std::shared_ptr<SubscriptionWorker>> workers) {
    for (const auto& worker : workers) {
        if (!worker->thread.joinable()) {
            continue;
        }
        if (worker->thread.get_id() == std::this_thread::get_id()) {
            common::LetGo(std::move(worker->thread));
        } else {
            worker->thread.join();
        }
    }
}

}  // namespace

MediaService::MediaService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaService::~MediaService() {
    Retire()();
}

std::function<void()> MediaService::Retire() {
    {
        // Under the workers' lock: a subscription either started before, and is ended below, or
        // is refused.
        std::lock_guard lock(impl_->workersMu);
        if (std::exchange(impl_->retired, true))
            return [] {};
    }
    // Before the client stops (which would hand its dead answers to the runtime's workers, to
    // reach the host whenever they run): every invocation still waiting is answered here, and
    // those another thread is answering have reached the host's callback when this returns.
    AnswerInFlight(*impl_->s->inFlight);
    {
        std::lock_guard lock(impl_->s->stopMu);
        impl_->s->stopping = true;
    }
    impl_->s->client->Stop();  // closes the client events; the notifications thread ends
    if (impl_->notifications.joinable()) {
        if (impl_->notifications.get_id() == std::this_thread::get_id())
            common::LetGo(std::move(impl_->notifications));
        else
            impl_->notifications.join();
    }
    impl_->s->notifications->Close();  // every subscription ends with UnsubscribeComplete
    auto workers = impl_->TakeWorkers(true);
    // A thread inside the host's callback is not waited for here: that callback may be waiting
    // for the shutdown this serves (or be this very thread).
    for (const auto& worker : workers)
        worker->progress->WaitOutsideUs();
    return [workers = std::move(workers)] { JoinWorkers(workers); };
}

void MediaService::HaltForExit() {
    {
        std::lock_guard lock(impl_->workersMu);
        if (std::exchange(impl_->retired, true))
            return;
    }
    {
        std::lock_guard lock(impl_->s->stopMu);
        impl_->s->stopping = true;
    }
    // Its pending calls are answered into the halted runtime, which drops them.
    impl_->s->client->Stop();
    if (impl_->notifications.joinable()) {
        if (impl_->notifications.get_id() == std::this_thread::get_id())
            common::LetGo(std::move(impl_->notifications));
        else
            impl_->notifications.join();
    }
}

void MediaService::Invoke(std::optional<Request> request, const HostCallback& cb) {
    auto s = impl_->s;
    auto reply = std::make_shared<HostReply>(cb, s->inFlight);
    if (!s->inFlight->Add(reply)) {
        // Retired (a host callback invoking during the shutdown): nothing would answer later.
        reply->Send(ServiceError::DeadActor());
        return;
    }
    if (!request) {
        s->runtime->Post([reply] { reply->Send(ServiceError::EmptyEnvelope()); });
        return;
    }
    auto guard = std::make_shared<Guard>();
    ScheduleGuard(s, std::make_shared<RequestEnvelope>(RequestEnvelope{*request}), guard, 1, 0);
    auto req = std::make_shared<Request>(std::move(*request));
    s->runtime->Post([s, req, reply, guard] {
        if (const auto* get = std::get_if<GetMediaReference>(&*req)) {
            // The guard watches the cache look-up too (a writer may hold the lock); it ends
            // before the answer on every way out.
            const auto id = ParseMediaUuid(get->uuid);
            if (!id) {
                EndGuard(*guard);
                return reply->Send(ServiceError::InvalidUuid());
            }
            MediaResponse out;
            auto& resp = out.response.emplace<2>();
            {
                std::shared_lock lock(s->cache.mu);
                auto it = s->cache.map.find(Key(*id));
                if (it != s->cache.map.end())
                    resp.media_reference = MediaReference{get->uuid, it->second.state};
            }
            EndGuard(*guard);
            return reply->Send(std::move(out));
        }
        // No time limit: however late the helper answers, its answer is applied and delivered.
        // The guard reports the wait; the service's end answers a request still waiting.
        s->client->Call(ToHelper(*req), {}, [s, req, reply, guard](ClientReply r) {
            auto result = Finish(*s, *req, std::move(r));
            EndGuard(*guard);
            reply->Send(std::move(result));
        });
    });
}

Subscription* MediaService::Subscribe(const HostCallback& cb) {
    auto broadcast = impl_->s->notifications;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto receiver = std::make_unique<Broadcast<MediaNotification>::Receiver>(*broadcast);
    JoinWorkers(impl_->TakeWorkers(false));
    auto worker = std::make_shared<SubscriptionWorker>();
    // The thread starts and is listed under the lock that Retire takes: a subscription after
    // the retirement (a host callback subscribing during the shutdown) is refused, as no one
    // would join its thread.
    std::unique_lock lock(impl_->workersMu);
    if (impl_->retired)
        return nullptr;
    worker->thread = std::thread([broadcast, stop, cb, receiver = std::move(receiver),
                                  progress = worker->progress]() mutable {
        using P = SubscriptionWorker::Progress;
        auto forward = [&](const MediaNotification& n) {
            const std::string bytes = EncodeNotification(n);
            progress->Set(&P::inHostCall, true);
            const CallbackResult r = CallHostCallback(cb, bytes);
            progress->Set(&P::inHostCall, false);
            if (r != CallbackResult::Delivered)
                MEDIA_LOG(Error, kCapiTarget,
                          "Media service CAPI: error occured while forwarding notification",
                          {{"err", CallbackErrorText(r)}});
        };
        for (;;) {
            auto item = receiver->Recv([&] { return stop->load(); });
            if (!item || std::holds_alternative<Broadcast<MediaNotification>::Closed>(*item))
                break;
            if (auto* lag = std::get_if<Broadcast<MediaNotification>::Lagged>(&*item)) {
                MEDIA_LOG(Error, kServiceTarget,
                          "Media service skipped notifications, but trying to recover...",
                          {{"num_skipped", std::to_string(lag->count)}});
                continue;
            }
            auto& n = std::get<MediaNotification>(*item);
            if (std::holds_alternative<UnsubscribeComplete>(n.member)) {
                MEDIA_LOG(Error, kServiceTarget,
                          "Media service: this shouldn't be here. Skipping.",
                          {{"message", MediaNotificationDebug(n)}});
                continue;
            }
            forward(n);
        }
        receiver.reset();
        MediaNotification done;
        done.member = UnsubscribeComplete{};
        forward(done);
        progress->Set(&P::finished, true);
    });
    impl_->workers.push_back(std::move(worker));
    lock.unlock();
    return new Subscription{stop, broadcast};
}

void MediaService::Unsubscribe(Subscription* s) {
    s->stop->store(true);
    s->broadcast->Wake();
    delete s;
}

std::variant<std::shared_ptr<MediaService>, ServiceError> CreateMediaService(
    const CreationOption& option, std::shared_ptr<Runtime> runtime, const ServiceTimings& timings) {
    const std::string base = option.socket.value_or("kx_mm");
    const auto timers = runtime->Timers();
    std::uint32_t remaining = option.timeout.value_or(0);
    auto path = BuildPipeName(base);
    if (auto* e = std::get_if<IoError>(&path))
        return ServiceError::TransportPipe(e->text);
    int fd = -1;
    for (;;) {
        auto opened = OpenPipeAttempt(std::get<std::string>(path));
        if (auto* v = std::get_if<int>(&opened)) {
            fd = *v;
            break;
        }
        const auto& err = std::get<IoError>(opened);
        if (remaining == 0)
            return ServiceError::TransportIo(err.text);
        MEDIA_LOG(Error, kAddressTarget, "Failed attempt to connect to media-manager",
                  {{"remaining", std::to_string(remaining)}, {"error", err.text}});
        if (!PauseOn(*timers, timings.openRetryInterval))
            return ServiceError::DeadActor();
        --remaining;
    }

    auto s = std::make_shared<Shared>();
    s->runtime = runtime;
    s->timings = timings;
    s->showDirectory = option.show_directory;
    s->productInfo = option.product_info;
    std::weak_ptr<Runtime> weak = runtime;
    OneShot<std::variant<Version, HandshakeFailure>> shook;
    ClientTimings clientTimings = timings.client;
    if (!clientTimings.spawn)
        clientTimings.spawn = timings.spawn;
    s->client = std::make_unique<MediaClient>(
        base, fd, clientTimings, timers,
        [weak](std::function<void()> task) {
            if (auto rt = weak.lock())
                rt->Post(std::move(task));
        },
        [sender = shook.MakeSender()](std::variant<Version, HandshakeFailure> outcome) {
            sender.Send(std::move(outcome));
        });
    // Subscribed before the start request so that nothing the helper says after its answer is
    // missed; what it said before the answer is skipped by the service (RunNotifications).
    auto events = std::make_unique<Broadcast<ClientEvent>::Receiver>(*s->client->Events());
    auto fail = [&](ServiceError e) {
        events.reset();
        s->client->Stop();
        return e;
    };

    auto shake = shook.Wait();
    if (!shake)
        return fail(ServiceError::DeadActor());
    if (auto* f = std::get_if<HandshakeFailure>(&*shake))
        return fail(f->error);
    const Version accepted = std::get<Version>(*shake);
    MEDIA_LOG(Info, kAddressTarget, "Successful handshake with media-manager.",
              {{"got_version", VersionDisplay(accepted)},
               {"asked_version", VersionDisplay(kRequestedVersion)}});

    StartRequest start{option.product_info, option.show_directory};
    auto started = CallStart(*s->client, std::move(start), timings.startLimit);
    if (auto* e = std::get_if<ServiceError>(&started.judged))
        return fail(*e);
    CacheMap map;
    for (auto& r : std::get<0>(started.judged)) {
        auto c = ConvertMediaReference(std::move(r));
        if (auto* e = std::get_if<ServiceError>(&c))
            return fail(*e);
        auto& [k, st] = std::get<0>(c);
        map.insert_or_assign(k, Entry{std::move(st), started.sequence});
    }
    s->cache.map = std::move(map);
    s->cache.floor = started.sequence;

    auto impl = std::make_unique<MediaService::Impl>();
    impl->s = s;
    try {
        impl->notifications =
            SpawnThread(timings.spawn,
                        [s, held = std::make_shared<decltype(events)>(std::move(events)),
                         first = started.sequence] { RunNotifications(s, std::move(*held), first); });
    } catch (...) {
        fail(ServiceError::DeadActor());
        throw;
    }
    return std::make_shared<MediaService>(std::move(impl));
}

// ------------------------------------------------------------------------------- application
struct Application {
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<MediaService> service;
    ServiceTimings timings;
};

namespace {

// Applications started and not shut down. The process may end with some still running: a host
// that returns from main without shutting its application down, or one whose start answer
// nobody could take. Their threads (runtime workers, the client's loop and its reconnection, the
// notifications thread) would then go on using asio's error categories and the library's other
// statics while those are destroyed. The exit hook halts them first, without calling the host
// and without waiting for long: it is a function-local static made right after those statics
// are touched, so it is destroyed before them. The list itself is never destroyed, so that a
// shutdown during the process's end still finds it.
struct LiveList {
    std::mutex mu;
    std::vector<Application*> apps;
    bool ended = false;  // the exit hook has taken the list
};

LiveList& Live() {
    static auto* live = new LiveList;
    return *live;
}

// How long the end of the process waits for a runtime's workers to leave a task in progress.
constexpr std::chrono::milliseconds kExitHaltLimit{2000};

void HaltAtExit(Application* app) {
    if (app->runtime)
        app->runtime->Halt(kExitHaltLimit);
    if (app->service)
        app->service->HaltForExit();
    // The application stays allocated: the host may still hold its handle.
}

struct ExitHook {
    ~ExitHook() {
        std::vector<Application*> apps;
        {
            // The list keeps them: they stay reachable until the process is gone.
            std::lock_guard lock(Live().mu);
            Live().ended = true;
            apps = Live().apps;
        }
        EndHostDeliveries();
        for (auto* app : apps)
            HaltAtExit(app);
    }
};

void ArmExitHook() {
    // What the applications' threads use is made before the hook, so that it outlives the hook:
    // asio's error categories (its headers already make them as the library loads) and the
    // runtime reaper.
    (void)asio::error::get_misc_category();
    (void)asio::error::get_netdb_category();
    (void)asio::error::get_addrinfo_category();
    (void)asio::error::get_system_category();
    (void)RuntimeReaper::Instance();
    static ExitHook hook;
}

// Lists a started application; false once the process is ending (then nothing will halt it).
bool ListLive(Application* app) {
    ArmExitHook();
    std::lock_guard lock(Live().mu);
    if (Live().ended)
        return false;
    Live().apps.push_back(app);
    return true;
}

// Takes a shut-down application out of the list; false once the exit hook has halted the
// applications (an application started during the process's end was never listed, and stays).
bool UnlistLive(Application* app) {
    std::lock_guard lock(Live().mu);
    if (Live().ended)
        return false;
    std::erase(Live().apps, app);
    return true;
}

}  // namespace

std::string EncodeErrorRecord(std::int32_t source, std::int32_t code,
                              const std::string& description) {
    wire::Writer w;
    w.Int32(1, source);
    w.Int32(2, code);
    w.String(3, description);
    return w.Take();
}

constexpr const char* kRuntimeFailedText =
    "KX Call error: The asynchronous runtime could not be started";

void ApplicationStart(const std::uint8_t* params, std::size_t length, const HostCallback& cb,
                      const ServiceTimings& timings) {
    if (params == nullptr) {
        return DeliverToHost(cb, EncodeErrorRecord(0, 1, "KX Call error: Null pointer param"));
    }
    ApplicationStartParams decoded;
    std::shared_ptr<Runtime> runtime;
    try {
        decoded = DecodeApplicationStartParams(
            std::string_view(reinterpret_cast<const char*>(params), length));
        runtime = Runtime::Create(timings.timers, timings.spawn);
    } catch (const wire::DecodeFailure& f) {
        return DeliverToHost(
            cb, EncodeErrorRecord(0, 1, "KX Call error: Protobuf decode error: " + f.Text()));
    } catch (const std::system_error&) {
        return DeliverToHost(
            cb, EncodeErrorRecord(0, 1, kRuntimeFailedText));
    } catch (...) {
        return DeliverToHost(
            cb, EncodeErrorRecord(0, 1,
                                  "KX Call error: Panic occured outside of the boundaries: " +
                                      DescribePanic(std::current_exception())));
    }
    auto rt = runtime;
    const bool posted = rt->Post([runtime, decoded = std::move(decoded), cb, timings]() mutable {
        if (!decoded.application) {
            ReleaseRuntime(std::move(runtime), timings.runtimeGrace);
            return DeliverToHost(cb,
                                 EncodeErrorRecord(0, 2, "No params were supplied where required"));
        }
        std::shared_ptr<MediaService> service;
        if (decoded.media) {
            std::variant<std::shared_ptr<MediaService>, ServiceError> created;
            try {
                created = CreateMediaService(*decoded.media, runtime, timings);
            } catch (const std::system_error&) {
                // One of the service's threads could not be started (a thread or process limit):
                // the same answer as a runtime whose workers cannot start. The creation has ended
                // what it had started.
                ReleaseRuntime(std::move(runtime), timings.runtimeGrace);
                return DeliverToHost(cb, EncodeErrorRecord(0, 1, kRuntimeFailedText));
            } catch (...) {
                ReleaseRuntime(std::move(runtime), timings.runtimeGrace);
                return DeliverToHost(cb, EncodeErrorRecord(0, 4, "Panic occured: " +
                                                                     DescribePanic(
                                                                         std::current_exception())));
            }
            if (auto* e = std::get_if<ServiceError>(&created)) {
                ReleaseRuntime(std::move(runtime), timings.runtimeGrace);
                return DeliverToHost(cb, EncodeErrorRecord(1, e->code, e->description));
            }
            service = std::get<0>(std::move(created));
        }
        auto* app = new Application{runtime, std::move(service), timings};
        runtime.reset();
        ListLive(app);
        // The application stays started whatever becomes of the answer: a host function that
        // threw may have kept the handle before it did, and one without a function leaves it to
        // the process's end.
        DeliverNow(cb, reinterpret_cast<const std::uint8_t*>(app), 0);
    });
    if (!posted)
        DeliverToHost(
            cb, EncodeErrorRecord(0, 1, kRuntimeFailedText));
    rt.reset();
}

MediaService* ApplicationGetMediaService(Application* app) {
    if (app == nullptr) {
        std::fputs("Some weird stuff just happened: KX Call error: Null pointer object\n", stderr);
        return nullptr;
    }
    return app->service.get();
}

void ApplicationShutdown(Application* app, const HostCallback& cb) {
    if (app == nullptr) {
        std::fputs("Some weird stuff just happened: KX Call error: Null pointer object\n", stderr);
        return;
    }
    auto runtime = app->runtime;
    const bool posted = runtime->Post([app, cb] {
        // The process is ending and has halted this application: nothing more runs for it.
        if (!UnlistLive(app))
            return;
        auto rt = std::move(app->runtime);
        const auto grace = app->timings.runtimeGrace;
        std::function<void()> joinRest = [] {};
        if (app->service) {
            // The service lives until its last subscription thread is joined: a callback still
            // running may invoke or subscribe through the handle it holds (refused, answered at
            // once), and the service is released only after that thread.
            auto join = app->service->Retire();
            joinRest = [join = std::move(join), service = std::move(app->service)]() mutable {
                join();
                service.reset();
            };
        }
        delete app;
        // A service thread that ended its own service was let go; the host hears of the
        // shutdown only once no such thread still runs, and no subscription thread runs outside
        // the host's own callbacks.
        common::JoinLetGoThreads();
        DeliverToHost(cb, std::string("\x0A\x00", 2));
        // A callback that waited for this answer now returns; its thread ends after it.
        joinRest();
        ReleaseRuntime(std::move(rt), grace);
    });
    if (!posted) {
        // The process's end has halted this application: nothing is left to stop. The host that
        // shuts it down from its own end (a static's destructor, an exit handler) is there to
        // hear it, and may be waiting for this answer.
        const std::string ok("\x0A\x00", 2);
        DeliverNow(cb, reinterpret_cast<const std::uint8_t*>(ok.data()), ok.size());
    }
}

}  // namespace media
