/*
 * Runs a separate streaming program, polls it over local HTTP and passes its state to the host as
 * events. A changed location or token goes through StartRule, which posts a start or restart to
 * the loop thread; five seconds after a start a timer reports whether the program runs and begins
 * polling it every second. A status reply that parses is stored and triggers the fetches that are
 * due. Replies arrive on other threads, so shared fields have locks and callbacks hold the Impl
 * weakly. OnStartup starts the loop; OnShutdown stops it and closes the event callback.
 */
#include "core/services/ResiController.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/http/HttpClient.h"
#include "base/logging/Log.h"
#include "core/network/ZelIPCHub.h"
#include "core/resi/IResiProcessHost.h"
#include "core/resi/ResiParsers.h"
#include "core/resi/ResiProcessSettings.h"
#include "base/runtime/EventLoop.h"

static_assert(offsetof(zel::resi::Event, type) == offsetof(ZelResiEventStatus, event) &&
                  offsetof(zel::resi::Event, value) == offsetof(ZelResiEventStatus, value),
              "the host reads an event through its ZelResiEventStatus head");

namespace zel {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int kRequestTimeoutMs = 5000;
constexpr const char* kLoopback = "127.0.0.1";

using ReplyHandler = std::function<void(int32_t status, const std::string& body)>;
using FailureHandler = std::function<void()>;

std::string ClientVersionText(const ZelCoreInstanceCreateInfo& info) {
    std::string text = "ZelP-";
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            text += '.';
        }
        text += std::to_string(info.hostVersion[i]);
    }
    return text;
}

bool Succeeded(int32_t status) {
    // Accepts 200 to 204; other 2xx numbers, such as 206, count as failures here.
    return status >= 200 && status <= 204;
}

// What was fetched must be fetched again; an answer in flight becomes stale.
void MarkStale(std::atomic<int32_t>& state) {
    int32_t current = state.load();
    for (;;) {
        // Fetched (3) becomes due (1), and in flight (2) becomes in flight but outdated (0).
        // States 0 and 1 already lead to another fetch and stay as they are.
        const int32_t next = current == 3 ? 1 : current == 2 ? 0 : current;
        // A failed exchange reloads current, so the next round works out the new state from what
        // another thread stored.
        if (next == current || state.compare_exchange_weak(current, next)) {
            return;
        }
    }
}

// A stale answer does not count as fetched.
void FinishFetch(std::atomic<int32_t>& state) {
    int32_t current = state.load();
    // An answer in state 2 ends as fetched (3). One that was marked stale on the way is in state 0
    // and ends as due (1), so the next status reply fetches again.
    while (!state.compare_exchange_weak(current, current == 0 ? 1 : 3)) {
    }
}

bool Claim(std::atomic<int32_t>& state, int32_t from) {
    // State 2 marks a request in flight. A caller that gets true owns the fetch and must send the
    // request; its handlers then move the state on.
    return state.compare_exchange_strong(from, 2);
}

// The IPC hub runs the program as a child of the process manager.
class HubProcessHost final : public resi::IResiProcessHost {
public:
    explicit HubProcessHost(std::weak_ptr<IIPCHub> hub) : hub_(std::move(hub)) {}

    bool Start(const std::string& path, std::vector<std::string> environment,
               ExitCallback onExit) override {
        // Empty when the hub is gone or is of another type; Start then reports false, as for a
        // program that did not start.
        const auto hub = std::dynamic_pointer_cast<ZelIPCHub>(hub_.lock());
        return hub &&
               hub->StartResiController(path, std::move(environment), nullptr, std::move(onExit));
    }
    void Stop() override {
        if (const auto hub = std::dynamic_pointer_cast<ZelIPCHub>(hub_.lock())) {
            hub->StopResiController();
        }
    }

private:
    std::weak_ptr<IIPCHub> hub_;
};

}  // namespace

// Must be owned by a shared_ptr: posted calls, timers and HTTP handlers take weak references from
// it and drop their work once it is gone.
struct ResiController::Impl : std::enable_shared_from_this<ResiController::Impl> {
    std::string clientVersion;
    ResiController::Options options;
    std::shared_ptr<resi::IResiProcessHost> processes;
    event_loop::EventLoop loop;

    // Location, token, port, the flags and the counters.
    mutable std::mutex mutex;
    std::string location;
    std::string token;
    // Replaced at a start by the port that the process settings name.
    uint16_t port = resi::kDefaultPort;
    bool updating = false;
    bool removingPlugin = false;
    bool processRunning = false;
    // Whether the last status had an account status of 0; a flip in either direction makes the
    // about details due again.
    bool accountLatch = false;
    // Set from a status in which the program is stopped but asked to start, and used up by
    // StartStream.
    bool remoteStartPending = false;
    bool preparingShutdown = false;
    // Counts status requests that ended in the failure handler; a status that parses sets it back
    // to 0.
    uint64_t failedStatusRequests = 0;
    // Counts starts, so that the exit of a program we replaced is not taken for the new one's.
    uint64_t processGeneration = 0;
    int32_t peakRemainingUploads = -1;

    mutable std::mutex statusMutex;
    resi::StatusRecord status;
    mutable std::shared_mutex profilesLock;
    std::vector<resi::StoredProfile> profiles;
    mutable std::shared_mutex groupsLock;
    std::vector<resi::StoredGroup> groups;
    // 1 is due, 2 in flight, 3 fetched and 0 in flight but outdated. Claims start from 1 or 3, so
    // no second request for the same data begins while one is out. Starting at 1 makes the first
    // status reply fetch all three.
    std::atomic<int32_t> profilesState{1};
    std::atomic<int32_t> groupsState{1};
    std::atomic<int32_t> aboutState{1};

    std::mutex eventsMutex;
    std::condition_variable eventsIdle;
    int eventsInFlight = 0;
    bool eventsClosed = false;
    // How many event callbacks the current thread is inside, so that CloseEvents can leave its own
    // calls out of the wait.
    static inline thread_local int tEventDepth = 0;

    // Loop thread only.
    std::shared_ptr<event_loop::Timer> waitTimer;
    std::shared_ptr<event_loop::Timer> statusTimer;

    // options is declared before loop, so its clock is in place when the loop is built.
    Impl(std::string version, ResiController::Options opts, std::weak_ptr<IIPCHub> hub)
        : clientVersion(std::move(version)), options(std::move(opts)), loop(options.clock) {
        // A process host given in the options takes the place of the hub.
        processes = options.processes ? options.processes
                                      : std::make_shared<HubProcessHost>(std::move(hub));
    }

    // The caller holds mutex. A token of a single space counts as no token, and an update or a
    // plugin removal blocks a start even when location and token are set.
    bool ReadyLocked() const {
        return !location.empty() && !token.empty() && token != " " && !updating && !removingPlugin;
    }

    template <typename Member>
    void Post(Member member) {
        // A posted call does not keep the state alive; it does nothing when the state is gone by
        // the time it runs.
        std::weak_ptr<Impl> weak = weak_from_this();
        loop.Post([weak, member] {
            if (auto self = weak.lock()) {
                ((*self).*member)();
            }
        });
    }

    // HTTP replies reach Send on the IPC library's threads, possibly after the owner shut us
    // down; CloseEvents lets the callbacks running finish and refuses later ones.
    void Send(const resi::Event& event) {
        {
            std::lock_guard lock(eventsMutex);
            // Checked and counted under one lock, so a concurrent CloseEvents either sees this
            // call in the count or makes it return here.
            if (eventsClosed || !options.events) {
                return;
            }
            ++eventsInFlight;
        }
        ++tEventDepth;
        // Runs without eventsMutex, so the callback may itself cause events or shut the controller
        // down.
        options.events(event);
        --tEventDepth;
        {
            std::lock_guard lock(eventsMutex);
            --eventsInFlight;
        }
        eventsIdle.notify_all();
    }
    void CloseEvents() {
        std::unique_lock lock(eventsMutex);
        eventsClosed = true;
        // A shutdown from inside the callback does not wait for itself.
        const int own = tEventDepth;
        // If this thread is inside one callback and another thread is inside a second, the count
        // is 2 and own is 1; the wait ends when the other callback returns.
        eventsIdle.wait(lock, [this, own] { return eventsInFlight <= own; });
    }
    void Send(int32_t type, int32_t value) {
        resi::Event event;
        event.type = type;
        event.value = value;
        Send(event);
    }

    // Applies changed settings: a running program is restarted to pick them up, and a stopped one
    // is started if ReadyLocked allows it. The work is posted because starts, stops and timers
    // belong to the loop thread. Call it without holding mutex, which it takes itself.
    void StartRule() {
        bool restart = false;
        bool start = false;
        {
            std::lock_guard lock(mutex);
            restart = processRunning;
            start = !restart && ReadyLocked();
        }
        if (restart) {
            Post(&Impl::RestartProcess);
        } else if (start) {
            Post(&Impl::OnStartProcess);
        }
    }

    void OnStartProcess() {
        std::string path;
        std::string secret;
        {
            std::lock_guard lock(mutex);
            // Copied so that the settings are built and the program is started without holding the
            // lock.
            path = location;
            secret = token;
            // A second start posted before the first ran finds the program running: starting it
            // again would be refused and the program reported as not running.
            if (processRunning) {
                path.clear();
            }
        }
        // An empty path skips the start but still arms the wait timer below, so the host gets a
        // report of the process state.
        if (!path.empty()) {
            resi::ProcessSettings settings =
                resi::BuildProcessSettings(path, secret, clientVersion);
            {
                std::lock_guard lock(mutex);
                port = settings.port;
            }
            std::weak_ptr<Impl> weak = weak_from_this();
            uint64_t generation = 0;
            {
                std::lock_guard lock(mutex);
                // Raised before the start, so the exit callback of the new program carries its own
                // number and that of a replaced program an older one.
                generation = ++processGeneration;
            }
            // The mutex is free during this call because the exit callback takes it in
            // OnProcessExit.
            const bool started = processes->Start(
                path, settings.Environment(), [weak, generation](bool final, int64_t code) {
                    auto self = weak.lock();
                    return self ? self->OnProcessExit(generation, final, code) : false;
                });
            std::lock_guard lock(mutex);
            processRunning = started;
        }
        WaitForProcess();
    }

    // Reacts only to the final exit of the current program. For example, once a restart has raised
    // the generation from 4 to 5, a late exit that carries 4 changes nothing.
    bool OnProcessExit(uint64_t generation, bool final, int64_t code) {
        LogInfo("[Resi] %s - %i", "zel::ResiController::OnProcessExit", static_cast<int>(code));
        {
            std::lock_guard lock(mutex);
            // Restarted by the process manager, the program keeps running as far as we are
            // concerned and polling goes on; an exit we caused ourselves needs nothing.
            if (!final || !processRunning || generation != processGeneration) {
                return true;
            }
            processRunning = false;
        }
        // Posted rather than called, so that stopping and starting happen on the loop thread.
        Post(&Impl::AfterFinalExit);
        return true;
    }

    void AfterFinalExit() {
        // The hub still holds the ended program; let it go so that a new one can start.
        processes->Stop();
        bool start = false;
        {
            std::lock_guard lock(mutex);
            // Read afresh, since a start, an update or a changed setting may have come in after
            // the exit. If nothing stands in the way, a program that ended by itself is started
            // again.
            start = !processRunning && ReadyLocked();
        }
        if (start) {
            OnStartProcess();
        }
    }

    // Loop thread only. The pointers are reset so that a second call, or a later start, does not
    // remove a timer twice.
    void RemoveTimers() {
        if (statusTimer) {
            loop.RemoveTimer(statusTimer);
            statusTimer.reset();
        }
        if (waitTimer) {
            loop.RemoveTimer(waitTimer);
            waitTimer.reset();
        }
    }

    void WaitForProcess() {
        // A newer start replaces the wait still pending, so the five seconds count from the latest
        // one.
        if (waitTimer) {
            loop.RemoveTimer(waitTimer);
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        waitTimer = loop.CreateTimer(
            [weak] {
                if (auto self = weak.lock()) {
                    self->OnWaitTimer();
                }
            },
            5 * kNsPerSecond, true);
    }

    void OnWaitTimer() {
        bool running = false;
        {
            std::lock_guard lock(mutex);
            running = processRunning;
        }
        // Sent for either outcome, so the host also learns that a start failed or that the program
        // ended within the wait.
        Send(resi::kProcessState, running ? 1 : 0);
        if (running) {
            StartupEventStatusTimer();
        }
    }

    void StartupEventStatusTimer() {
        {
            std::lock_guard lock(mutex);
            accountLatch = false;
        }
        // What was fetched from an earlier run may no longer hold for this one, so the first
        // status reply asks for all three again.
        MarkStale(profilesState);
        MarkStale(groupsState);
        MarkStale(aboutState);
        // Replacing the earlier timer keeps a restarted program from being polled twice a second.
        if (statusTimer) {
            loop.RemoveTimer(statusTimer);
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        statusTimer = loop.CreateTimer(
            [weak] {
                if (auto self = weak.lock()) {
                    self->GetStatus();
                }
            },
            kNsPerSecond, false);
    }

    // Takes the timers away first, so that polling ends before the program does, then stops it,
    // tells the host why and applies the start rule. During an update or a plugin removal that
    // rule does not start it, so the restart amounts to a stop.
    void RestartProcess() {
        RemoveTimers();
        OnShutdownProcess();
        int32_t type = resi::kProcessStopped;
        {
            std::lock_guard lock(mutex);
            // An update takes precedence over a plugin removal when both flags are set.
            type = updating         ? resi::kStoppedForUpdate
                   : removingPlugin ? resi::kStoppedForPluginRemoval
                                    : resi::kProcessStopped;
        }
        Send(type, 1);
        StartRule();
    }

    void OnShutdownProcess() {
        LogInfo("[Resi] %s", "zel::ResiController::OnShutdownProcess");
        bool wasRunning = false;
        {
            std::lock_guard lock(mutex);
            wasRunning = processRunning;
            // Cleared before Stop, so that the exit this causes finds the flag false and is not
            // handled as an unexpected end.
            processRunning = false;
        }
        if (wasRunning) {
            processes->Stop();
        }
    }

    // One request on its own connection to the program's port; handlers run on the IPC library's
    // thread, or at once with status 500 when there is no program to ask.
    void SendRequest(uint32_t method, const std::string& path, const std::string& body,
                     ReplyHandler onReply, FailureHandler onFailure) {
        bool running = false;
        uint16_t target = resi::kDefaultPort;
        {
            std::lock_guard lock(mutex);
            running = processRunning;
            target = port;
        }
        if (!running) {
            // Runs on the calling thread before this method returns, so a caller must not hold a
            // lock that its handler takes, such as mutex for the status reply.
            onReply(500, std::string());
            return;
        }
        HTTP::Request request(method, kLoopback, path, HTTP::kJson,
                              std::vector<char>(body.begin(), body.end()), false);
        auto* connection = new HTTP::Connection(
            std::move(request),
            [onReply](const HTTP::Request&, const HTTP::Response& response) {
                // The number of the status line: "200 Success" is a success.
                onReply(response.statusNumber,
                        std::string(response.body.begin(), response.body.end()));
            },
            [onFailure](const HTTP::Request&) { onFailure(); });
        connection->SetTimeout(kRequestTimeoutMs);
        bool opened = false;
        // An exception from Open is treated like a refused connection, so the caller still gets
        // its reply.
        try {
            opened = connection->Open(kLoopback, target);
        } catch (const std::exception&) {
            opened = false;
        }
        if (!opened) {
            // A connection that did not open is still owned here. The reply that follows carries
            // the same 500 as when no program runs.
            delete connection;
            onReply(500, std::string());
        }
    }

    std::weak_ptr<Impl> Weak() { return weak_from_this(); }

    void GetStatus() {
        auto weak = Weak();
        // The status number is ignored for this request; whether the body parses decides if the
        // reply counts.
        SendRequest(
            HTTP::kGet, "/api/v1/status", {},
            [weak](int32_t, const std::string& body) {
                if (auto self = weak.lock()) {
                    self->OnStatusReply(body);
                }
            },
            [weak] {
                if (auto self = weak.lock()) {
                    std::lock_guard lock(self->mutex);
                    ++self->failedStatusRequests;
                }
            });
    }

    void OnStatusReply(const std::string& body) {
        resi::StatusRecord record;
        {
            // The parser is handed peakRemainingUploads and preparingShutdown, both guarded by
            // this mutex. A body that does not parse sends no event and leaves the stored status
            // alone.
            std::lock_guard lock(mutex);
            if (!resi::ParseStatus(body, record, peakRemainingUploads, preparingShutdown)) {
                return;
            }
            failedStatusRequests = 0;
        }
        // Called after the lock is released, because OnStatus takes the same non-recursive mutex.
        OnStatus(record);
    }

    void OnStatus(const resi::StatusRecord& record) {
        bool aboutStale = false;
        {
            std::lock_guard lock(mutex);
            // An account status going from 3 to 0, or back from 0 to 3, flips the latch and
            // refreshes the about details; going from 3 to 4 does not.
            if ((record.accountStatus == 0) != accountLatch) {
                accountLatch = record.accountStatus == 0;
                aboutStale = true;
            }
        }
        if (aboutStale) {
            MarkStale(aboutState);
        }
        // Claiming moves the state to 2 at once, so the status reply a second later does not send
        // the same request again while the answer is out.
        if (Claim(aboutState, 1)) {
            RequestAboutInfo();
        }
        if (Claim(profilesState, 1)) {
            RequestEncoderProfiles();
        }
        if (Claim(groupsState, 1)) {
            RequestDestinationGroups(false);
        }
        uint64_t failed = 0;
        {
            std::lock_guard lock(mutex);
            // Stopped here but asked to start means that the request came from elsewhere. Each
            // status sets this anew, so a request that has lapsed clears it.
            remoteStartPending =
                record.currentState == resi::kStopped && record.requestedState == resi::kStarted;
            failed = failedStatusRequests;
        }
        {
            // Stored before the event goes out, so a callback that asks for LastStatus does not
            // get an older record.
            std::lock_guard lock(statusMutex);
            status = record;
        }
        resi::Event event;
        event.type = resi::kStatus;
        event.value = failed < 3 ? 1 : 0;
        event.payload.status = record;
        Send(event);
    }

    // The caller must have claimed profilesState; the handlers below release it again, whether the
    // request succeeds or fails.
    void RequestEncoderProfiles() {
        auto weak = Weak();
        SendRequest(
            HTTP::kGet, "/api/v1/encoderprofiles", {},
            [weak](int32_t code, const std::string& body) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                std::vector<resi::StoredProfile> list;
                // Parsed into a local list, so an unreadable body leaves the stored profiles
                // untouched. The state goes back to 1, and the next status reply tries again.
                if (!resi::ParseEncoderProfiles(body, list)) {
                    self->Send(resi::kEncoderProfilesResult, 0);
                    self->profilesState.store(1);
                    return;
                }
                {
                    std::unique_lock lock(self->profilesLock);
                    // The exclusive lock covers just the replacement; an enumeration in progress
                    // holds the lock shared and finishes on the old list first.
                    self->profiles = std::move(list);
                }
                // Sent after the list is stored and its lock released, so the host may enumerate
                // the profiles from inside the callback.
                self->Send(resi::kEncoderProfilesResult, Succeeded(code) ? 1 : 0);
                FinishFetch(self->profilesState);
            },
            [weak] {
                if (auto self = weak.lock()) {
                    // No answer came: the fetch becomes due again, and no result event is sent.
                    self->profilesState.exchange(1);
                }
            });
    }

    // Needs a claim on groupsState, as the profiles do on theirs. Status replies ask with refresh
    // off; RefreshDestinationGroups asks with it on.
    void RequestDestinationGroups(bool refresh) {
        auto weak = Weak();
        SendRequest(
            HTTP::kGet,
            refresh ? "/api/v1/destinationgroups?refresh=true"
                    : "/api/v1/destinationgroups?refresh=false",
            {},
            [weak](int32_t code, const std::string& body) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                std::vector<resi::StoredGroup> list;
                // As for the profiles, an unreadable body keeps the stored groups, reports 0 and
                // makes the fetch due again.
                if (!resi::ParseDestinationGroups(body, list)) {
                    self->Send(resi::kDestinationGroupsResult, 0);
                    self->groupsState.store(1);
                    return;
                }
                {
                    std::unique_lock lock(self->groupsLock);
                    self->groups = std::move(list);
                }
                self->Send(resi::kDestinationGroupsResult, Succeeded(code) ? 1 : 0);
                FinishFetch(self->groupsState);
            },
            [weak] {
                if (auto self = weak.lock()) {
                    self->groupsState.exchange(1);
                }
            });
    }

    void RequestAboutInfo() {
        auto weak = Weak();
        SendRequest(
            HTTP::kGet, "/api/v1/about", {},
            [weak](int32_t code, const std::string& body) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                resi::AboutInfo about;
                const bool parsed = resi::ParseAboutInfo(body, about);
                resi::Event event;
                event.type = resi::kAboutInfoResult;
                // The event is sent even when the body does not parse; the value 0 then tells the
                // host not to rely on the texts.
                event.value = parsed && Succeeded(code) ? 1 : 0;
                // These pointers lead into the local about record and end with this handler, so a
                // receiver must copy the texts during the callback.
                event.payload.about = {about.customerName.c_str(), about.encoderName.c_str(),
                                       about.encoderVersion.c_str(), about.manageUrl.c_str()};
                self->Send(event);
                if (parsed) {
                    FinishFetch(self->aboutState);
                } else {
                    self->aboutState.store(1);
                }
            },
            [weak] {
                if (auto self = weak.lock()) {
                    self->aboutState.exchange(1);
                }
            });
    }

    // Shared by start and stop, which differ in path, body, result type and what a refusal
    // entails. The result event is 1 for success and 0 for a refusal, for no program to ask or for
    // a failed request.
    void StreamRequest(const char* path, const std::string& body, int32_t resultType,
                       bool stopRecordingsOnRefusal) {
        auto weak = Weak();
        SendRequest(
            HTTP::kPost, path, body,
            [weak, resultType, stopRecordingsOnRefusal](int32_t code, const std::string&) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                const bool ok = Succeeded(code);
                // Also reached when no program runs, since SendRequest answers that with 500. The
                // recordings are stopped before the host hears of the refusal.
                if (!ok && stopRecordingsOnRefusal && self->options.stopOutputRecordings) {
                    self->options.stopOutputRecordings();
                }
                self->Send(resultType, ok ? 1 : 0);
            },
            [weak, resultType] {
                if (auto self = weak.lock()) {
                    self->Send(resultType, 0);
                    // No answer at all, unlike a refusal, leads to the start rule, which restarts
                    // a program still marked as running.
                    self->StartRule();
                }
            });
    }

    // For requests whose outcome nobody waits for: both handlers are empty, so success and failure
    // send no event.
    void FireAndForget(const char* path) {
        SendRequest(
            HTTP::kPost, path, {}, [](int32_t, const std::string&) {}, [] {});
    }
};

ResiController::ResiController(const ZelCoreInstanceCreateInfo& info, std::weak_ptr<IIPCHub> hub)
    : ResiController(info, std::move(hub), Options{}) {}

ResiController::ResiController(const ZelCoreInstanceCreateInfo& info, std::weak_ptr<IIPCHub> hub,
                               Options options)
    : Controller(kKind, kName),
      impl_(std::make_shared<Impl>(ClientVersionText(info), std::move(options), std::move(hub))) {}

ResiController::~ResiController() {
    // Nothing of the loop may run once the controller is gone; replies still in flight find the
    // state through a weak reference and drop what they carry.
    impl_->loop.Stop();
}

ZelResult ResiController::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    impl_->loop.Start(0);
    return 0;
}

ZelResult ResiController::OnShutdown() {
    if (impl_->loop.IsRunning()) {
        try {
            // The timers may be touched on the loop thread only, so they are removed there, ahead
            // of the program they poll.
            impl_->loop.WaitEvent([this] {
                impl_->RemoveTimers();
                impl_->OnShutdownProcess();
            });
        } catch (const std::exception& error) {
            // A failure here is logged and not passed on, so the loop is still stopped and the
            // events are still closed.
            LogError("[Resi] %s", error.what());
        }
    }
    impl_->loop.Stop();
    // Comes after the loop has stopped, leaving just the reply threads as a source of events. Once
    // it returns, no event reaches the host, apart from a callback that this shutdown was itself
    // called from.
    impl_->CloseEvents();
    return 0;
}

bool ResiController::IsStreaming() const {
    // Answers from the last stored status without asking the program.
    return LastStatus().currentState == resi::kStarted;
}

resi::StatusRecord ResiController::LastStatus() const {
    std::lock_guard lock(impl_->statusMutex);
    return impl_->status;
}

void ResiController::SetProcessLocation(const std::string& path) {
    bool changed = false;
    {
        std::lock_guard lock(impl_->mutex);
        changed = impl_->location != path;
        impl_->location = path;
    }
    // Setting the same path again does not restart a running program. The rule runs outside the
    // block because it locks mutex itself.
    if (changed) {
        impl_->StartRule();
    }
}

bool ResiController::WaitForQueuedWorkForTesting() {
    // The loop runs its posted calls one after another in order: once this one ran, so did
    // everything posted before it.
    struct Marker {
        std::mutex mutex;
        std::condition_variable ran;
        bool done = false;
    };
    // Shared with the posted call, which may still run after this method has given up waiting.
    auto marker = std::make_shared<Marker>();
    impl_->loop.Post([marker] {
        std::lock_guard lock(marker->mutex);
        marker->done = true;
        marker->ran.notify_all();
    });
    std::unique_lock lock(marker->mutex);
    // The predicate covers a call that ran before the wait began. False means that the queue did
    // not get there within five seconds.
    return marker->ran.wait_for(lock, std::chrono::seconds(5), [&] { return marker->done; });
}

void ResiController::SetAccessToken(const std::string& token) {
    bool changed = false;
    {
        std::lock_guard lock(impl_->mutex);
        changed = impl_->token != token;
        impl_->token = token;
    }
    // Clearing the token of a running program also counts as a change: the restart stops it, and
    // the empty token keeps it from starting again.
    if (changed) {
        impl_->StartRule();
    }
}

void ResiController::StartStream(const std::string& folderPath, const std::string& groupId,
                                 const std::string& name, const std::string& description) {
    bool withGroup = true;
    {
        std::lock_guard lock(impl_->mutex);
        // A start asked for from elsewhere already names its destination group.
        withGroup = !impl_->remoteStartPending;
        // Used up by this start, so the next one names its destination group again unless another
        // status sets the flag.
        impl_->remoteStartPending = false;
    }
    // The final argument has a refused start stop the output recordings as well; StopStream passes
    // false.
    impl_->StreamRequest("/api/v1/start",
                         resi::StartBody(folderPath, groupId, name, description, withGroup),
                         resi::kStreamStartResult, true);
}

void ResiController::StopStream() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->remoteStartPending = false;
    }
    impl_->StreamRequest("/api/v1/stop", {}, resi::kStreamStopResult, false);
}

ZelResiEncoderProfile ResiController::FindEncoderProfile(const std::string& id) const {
    std::shared_lock lock(impl_->profilesLock);
    for (const resi::StoredProfile& profile : impl_->profiles) {
        if (profile.id == id) {
            ZelResiEncoderProfile record = profile.record;
            record.id = profile.id.c_str();
            record.format = profile.format.c_str();
            return record;
        }
    }
    // An id that is not in the list, or a list not fetched yet, gives an empty record rather than
    // an error.
    return ZelResiEncoderProfile{};
}

std::filesystem::path ResiController::WorkingFolder() { return ResiWorkingFolder(); }

void ResiController::BeginPluginRemoval() {
    bool running = false;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->removingPlugin = true;
        running = impl_->processRunning;
        if (running) {
            // Without a token the program stays stopped even after an update has come and gone and
            // lifted removingPlugin, until SetAccessToken brings one.
            impl_->token.clear();
        }
    }
    // For a running program the event follows from RestartProcess once it has stopped; otherwise
    // there is nothing to stop, and the host is told at once on this thread.
    if (running) {
        impl_->Post(&Impl::RestartProcess);
    } else {
        impl_->Send(resi::kStoppedForPluginRemoval, 1);
    }
}

void ResiController::BeginUpdate() {
    bool running = false;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->updating = true;
        // The update takes over from a removal, so that after EndUpdate the old flag does not
        // block the start.
        impl_->removingPlugin = false;
        running = impl_->processRunning;
    }
    if (running) {
        impl_->Post(&Impl::RestartProcess);
    } else {
        impl_->Send(resi::kStoppedForUpdate, 1);
    }
}

void ResiController::EndUpdate() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->updating = false;
    }
    // Starts the program if location and token are set; a running one is restarted.
    impl_->StartRule();
}

void ResiController::RefreshDestinationGroups() {
    // Acts on a fetched list only. In the other states a fetch is due or under way, so nothing is
    // sent.
    if (Claim(impl_->groupsState, 3)) {
        impl_->RequestDestinationGroups(true);
    }
}

void ResiController::AbortRemoteRequest() {
    {
        std::lock_guard lock(impl_->mutex);
        // With the remote request gone, the next StartStream has to name its destination group
        // itself.
        impl_->remoteStartPending = false;
    }
    impl_->FireAndForget("/api/v1/abortremoterequest");
}

void ResiController::PrepareForShutdown() {
    std::lock_guard lock(impl_->mutex);
    // Takes effect with the next status reply, when the flag is handed to the parser.
    impl_->preparingShutdown = true;
}

void ResiController::AbortFileUpload() {
    impl_->FireAndForget("/api/v1/abort");
}

void ResiController::EnumerateDestinationGroups(void* userData, ItemCallback callback) {
    if (callback == nullptr) {
        return;
    }
    // Held while the callback runs, which keeps the texts in place for the length of the call; a
    // reply with new groups waits until the enumeration ends.
    std::shared_lock lock(impl_->groupsLock);
    for (const resi::StoredGroup& group : impl_->groups) {
        const ZelResiNamedItem item{group.name.c_str(), group.uuid.c_str()};
        callback(userData, &item);
    }
}

void ResiController::EnumerateEncoderProfiles(void* userData, ProfileCallback callback) {
    if (callback == nullptr) {
        return;
    }
    std::shared_lock lock(impl_->profilesLock);
    for (const resi::StoredProfile& profile : impl_->profiles) {
        ZelResiEncoderProfile record = profile.record;
        // The pointers are set on a copy, so the stored record is not modified under the shared
        // lock. The receiver must copy the texts before it returns.
        record.id = profile.id.c_str();
        record.format = profile.format.c_str();
        callback(userData, &record);
    }
}

const std::string& ResiController::ClientVersion() const {
    return impl_->clientVersion;
}

bool ResiController::HasAccessToken() const {
    std::lock_guard lock(impl_->mutex);
    // A token of one space counts as present here, although ReadyLocked does not accept it for a
    // start.
    return !impl_->token.empty();
}

}  // namespace zel
