// The live websocket. The TLS websocket itself and the loop are compiled once in platform/asio;
// this file holds what the client does with them.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/LetGoThreads.h"
#include "core/pco/PCOTransport.h"
#include "base/runtime/Clock.h"
#include "platform/asio/IoLoop.h"
#include "platform/asio/SecureStream.h"
#include "platform/asio/TlsContext.h"

namespace pco {

using Stream = zel::netio::SecureStream;

namespace {

// Whole messages are read; this bounds what one message may cost us.
constexpr size_t kMaxMessageBytes = 16u << 20;
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr int64_t kNsPerSecond = 1'000'000'000;

struct Target {
    std::string host;
    std::string port = "443";
    std::string path = "/";
};

bool ParseTarget(const std::string& url, Target& target) {
    static constexpr std::string_view kScheme = "wss://";
    // The size test comes first because std::equal reads as many characters from the url as the
    // scheme has. An address that is just the scheme is refused here too.
    if (url.size() <= kScheme.size() ||
        !std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        return false;
    }
    const std::string rest = url.substr(kScheme.size());
    const size_t slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos) {
        target.path = rest.substr(slash);
        if (target.path[0] == '?') {
            target.path.insert(0, "/");
        }
    }
    if (authority.empty() || authority.find('@') != std::string::npos) {
        return false;
    }
    if (authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        target.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                return false;
            }
            target.port = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.rfind(':');
        target.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            target.port = authority.substr(colon + 1);
        }
    }
    return !target.host.empty() && !target.port.empty() &&
           target.port.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Everything the connection owns, shared between the LiveConnection, the loop's thread and the
// pending handlers. Streams are declared after the loop and the TLS context they were built from,
// so they are destroyed before them.
struct LiveConnection::State : std::enable_shared_from_this<LiveConnection::State> {
    Settings settings;
    Callbacks callbacks;
    Target target;
    zel::netio::IoLoop io;
    zel::netio::TlsContext tls{zel::netio::TlsContext::Side::kClient};
    zel::netio::IoTimer tick{io};
    std::unique_ptr<Stream> stream;
    // Streams of dropped connections stay until their aborted operations have completed.
    std::vector<std::unique_ptr<Stream>> retired;
    uint64_t generation = 0;           // io thread only; handlers of an older stream are ignored
    std::deque<std::string> outgoing;  // io thread only
    bool writing = false;              // io thread only
    std::atomic<bool> connected{false};
    // Set by Stop from whichever thread calls it and read by the handlers on the loop's thread,
    // hence atomic.
    std::atomic<bool> stopping{false};
    std::atomic<int32_t> pingIntervalSeconds{10};
    int64_t nextPingNs = 0;      // io thread only
    int64_t reconnectAtNs = -1;  // io thread only; -1: no reconnect pending
    // The wait before the next reconnect; ScheduleReconnect doubles it and a successful upgrade
    // sets it back.
    std::chrono::milliseconds reconnectDelay{};
    // Separates a failed first attempt, which ends the connection, from a later failure, which is
    // retried.
    bool everConnected = false;
    std::promise<std::string> firstResult;  // empty text: connected
    bool firstReported = false;
    std::shared_ptr<void> clockListener;
    std::thread thread;

    int64_t Now() const { return settings.clock->NowNs(); }

    int64_t PingPeriodNs() const {
        // An activity timeout under three seconds gives an interval of zero or less; pinging once a
        // second keeps such a connection alive without spinning.
        return int64_t(std::max(1, pingIntervalSeconds.load())) * kNsPerSecond;
    }

    // A promise accepts one value and throws on a second. Failed, OnUpgraded and Cleanup may all
    // report, so the first one wins and the rest are ignored.
    void ReportFirst(std::string reason) {
        if (!firstReported) {
            firstReported = true;
            firstResult.set_value(std::move(reason));
        }
    }

    // Starts the chain Resolve, Connect, HandshakeTls, UpgradeAsClient, where each completion
    // starts the next step. The new generation number makes read and write completions of the
    // previous stream fall on deaf ears.
    void Connect() {
        if (stream) {
            retired.push_back(std::move(stream));
        }
        ++generation;
        stream = std::make_unique<Stream>(io, tls);
        // The handler owns a reference, so the state outlives the operation even if the
        // LiveConnection is destroyed meanwhile.
        auto self = shared_from_this();
        stream->Resolve(target.host, target.port,
                        [self](const std::error_code& ec) { self->OnResolved(ec); });
    }

    void OnResolved(const std::error_code& ec) {
        // Tested before the error, since stopping aborts operations and their errors must not be
        // taken for a lost connection that needs a retry.
        if (stopping) {
            return;
        }
        if (ec) {
            return Failed(ec.message());
        }
        auto self = shared_from_this();
        stream->Connect(settings.timeout,
                        [self](const std::error_code& ec) { self->OnConnected(ec); });
    }

    void OnConnected(const std::error_code& ec) {
        if (stopping) {
            return;
        }
        if (ec) {
            return Failed(ec.message());
        }
        // SNI, and the name the certificate must carry.
        if (!stream->SetPeerName(target.host)) {
            return Failed("server name rejected");
        }
        auto self = shared_from_this();
        stream->HandshakeTls([self](const std::error_code& ec) { self->OnTlsReady(ec); });
    }

    void OnTlsReady(const std::error_code& ec) {
        if (stopping) {
            return;
        }
        if (ec) {
            return Failed(ec.message());
        }
        // The time limit given to Connect ends here; the upgrade brings its own through
        // upgrade.timeout.
        stream->ClearTimeout();
        Stream::Upgrade upgrade;
        upgrade.host = target.host;
        // The default port is left out of the host, any other is appended, as in "host:8443".
        if (target.port != "443") {
            upgrade.host += ":" + target.port;
        }
        upgrade.path = target.path;
        upgrade.origin = settings.webOrigin;
        upgrade.timeout = settings.timeout;
        upgrade.maxMessageBytes = kMaxMessageBytes;
        auto self = shared_from_this();
        stream->UpgradeAsClient(upgrade,
                                [self](const std::error_code& ec) { self->OnUpgraded(ec); });
    }

    void OnUpgraded(const std::error_code& ec) {
        if (stopping) {
            return;
        }
        if (ec) {
            std::string reason = ec.message();
            // A nonzero status means the server did answer the upgrade request, so its reason
            // phrase tells the caller more than the transport's error text.
            if (stream->UpgradeStatus() != 0) {
                reason = stream->UpgradeReason();
            }
            return Failed(reason);
        }
        retired.clear();
        connected = true;
        reconnectDelay = settings.reconnectDelay;
        nextPingNs = Now() + PingPeriodNs();
        // Read before the flag is set, so that onReconnected stays silent for the first
        // connection.
        const bool again = everConnected;
        everConnected = true;
        // The empty text releases Open, which is blocked on the future. From here on callbacks may
        // run before Open has returned to its caller.
        ReportFirst({});
        Read();
        StartWriting();
        if (again && callbacks.onReconnected) {
            callbacks.onReconnected();
        }
    }

    // Before the first success this ends the loop and hands the reason to Open. An empty reason is
    // replaced there, because Open takes empty text for success. After a first success it just
    // schedules another attempt.
    void Failed(const std::string& reason) {
        connected = false;
        if (!everConnected) {
            // The first attempt decides what the caller is told; no retries behind its back.
            ReportFirst(reason.empty() ? "connection failed" : reason);
            stopping = true;
            io.Stop();
            return;
        }
        ScheduleReconnect();
    }

    void ScheduleReconnect() {
        if (stopping) {
            return;
        }
        // Sets the time from the current delay and doubles the delay afterwards. With the defaults
        // the waits are 1, 2, 4, 8, 16, 32 and then 60 seconds, as 64 is cut to the maximum.
        // OnTick does the connecting once the time has come.
        reconnectAtNs = Now() + int64_t(reconnectDelay.count()) * 1'000'000;
        reconnectDelay = std::min(reconnectDelay * 2, settings.reconnectDelayMax);
    }

    // Keeps one read outstanding; OnRead asks for the next after the message has been handled, so
    // callbacks see messages one at a time and in order.
    void Read() {
        auto self = shared_from_this();
        stream->ReadMessage(
            [self, g = generation](const std::error_code& ec, std::string message, bool text) {
                if (g == self->generation) {
                    self->OnRead(ec, std::move(message), text);
                }
            });
    }

    void OnRead(const std::error_code& ec, std::string message, bool text) {
        if (stopping) {
            return;
        }
        if (ec) {
            Dropped();
            return;
        }
        // Binary messages are skipped without ending the read chain.
        if (text && callbacks.onText) {
            if (const std::optional<int32_t> interval = callbacks.onText(message)) {
                pingIntervalSeconds = *interval;
                // The next ping is counted anew from now; otherwise a shorter interval would wait
                // for the time set under the old one.
                nextPingNs = Now() + PingPeriodNs();
            }
            if (callbacks.afterText) {
                callbacks.afterText();
            }
        }
        // A callback may have destroyed the LiveConnection, which sets stopping, so both flags are
        // tested again before reading on.
        if (!stopping && connected) {
            Read();
        }
    }

    // A broken stream can fail both its read and its write. The second report finds connected
    // false and returns, so one loss schedules one reconnect and doubles the delay once.
    void Dropped() {
        if (!connected) {
            return;
        }
        connected = false;
        // Messages not yet written are lost with the connection and are not sent again on the next
        // one.
        outgoing.clear();
        // The aborted write may complete after Connect has raised the generation and then be
        // ignored. Were the flag left set, StartWriting would refuse to write on the new stream.
        writing = false;
        stream->Close();
        ScheduleReconnect();
    }

    // Allows one write at a time. The message stays at the front of the queue until OnWritten
    // removes it and starts the next.
    void StartWriting() {
        if (writing || !connected || outgoing.empty()) {
            return;
        }
        writing = true;
        auto self = shared_from_this();
        stream->WriteMessage(outgoing.front(), [self, g = generation](const std::error_code& ec) {
            if (g == self->generation) {
                self->OnWritten(ec);
            }
        });
    }

    void OnWritten(const std::error_code& ec) {
        writing = false;
        if (stopping) {
            return;
        }
        // Dropped may have emptied the queue while this write was still under way.
        if (!outgoing.empty()) {
            outgoing.pop_front();
        }
        if (ec) {
            Dropped();
            return;
        }
        StartWriting();
    }

    // The test is made on the loop's thread, so a message passed to Send while connected is still
    // discarded if the loss is handled first.
    void Queue(std::string text) {
        if (!connected) {
            return;
        }
        outgoing.push_back(std::move(text));
        StartWriting();
    }

    // Reached from the periodic timer and from the clock listener, both on the loop's thread, so
    // it needs no lock. An extra call does no harm, because it acts on due times and not on the
    // number of calls.
    void OnTick() {
        if (stopping) {
            return;
        }
        const int64_t now = Now();
        if (connected && now >= nextPingNs) {
            Queue(settings.pingText);
            // Keeps the rhythm without sending missed pings in a burst. With a ping due at 10 s
            // and a period of 10 s, a tick at 10.05 s sets 20 s; a tick delayed until 35 s sets 36
            // s.
            nextPingNs = std::max(nextPingNs + PingPeriodNs(), now + kNsPerSecond);
        }
        if (!connected && reconnectAtNs >= 0 && now >= reconnectAtNs) {
            // Cleared before connecting, so later ticks do not start a second attempt while this
            // one is in progress.
            reconnectAtNs = -1;
            Connect();
        }
    }

    // The wait fires once, so the handler arms it again after its work. A cancelled wait reports
    // false and ends the chain.
    void ArmTick() {
        auto self = shared_from_this();
        tick.Wait(kTick, [self](bool fired) {
            if (!fired || self->stopping) {
                return;
            }
            self->OnTick();
            self->ArmTick();
        });
    }

    // On the loop's thread once it has stopped: the operations still waiting hold references to
    // this state; closing what they wait on and running their completions lets those go.
    void Cleanup() {
        // Set first, so the completions run by Poll below return early instead of scheduling
        // reconnects.
        stopping = true;
        tick.Cancel();
        if (stream) {
            stream->Close();
        }
        for (auto& old : retired) {
            old->Close();
        }
        // A stopped loop runs no handlers until it is restarted. Poll then runs those that are
        // ready and returns without waiting for more.
        io.Restart();
        io.Poll();
        // Has an effect just when the loop ended before the first attempt was decided; without it
        // Open would wait on the future forever.
        ReportFirst("stopped");
        // Releases whatever the callbacks captured, even if something still holds this state.
        callbacks = {};
    }

    void Stop() {
        stopping = true;
        io.Stop();
        clockListener.reset();
        if (thread.joinable()) {
            // A thread cannot join itself, so the call from a callback takes the other way out.
            if (thread.get_id() == std::this_thread::get_id()) {
                // Called from a callback on this thread: it ends once the callback returns; the
                // thread holds its own reference to this state until then, and a teardown joins it.
                common::LetGo(std::move(thread));
            } else {
                thread.join();
            }
        }
    }
};

// Checks the address and the certificate settings before any thread exists, then starts the loop
// and blocks until the first attempt succeeds or fails. Failure gives null with the reason filled
// in.
std::unique_ptr<LiveConnection> LiveConnection::Open(Settings settings, Callbacks callbacks,
                                                     std::string& reason) {
    auto state = std::make_shared<State>();
    if (!settings.clock) {
        settings.clock = zel::SteadyClock::Shared();
    }
    if (!ParseTarget(settings.url, state->target)) {
        reason = "invalid websocket address";
        return nullptr;
    }
    state->settings = std::move(settings);
    state->callbacks = std::move(callbacks);
    state->pingIntervalSeconds = state->settings.pingIntervalSeconds;
    state->reconnectDelay = state->settings.reconnectDelay;
    if (const std::error_code ec = state->tls.VerifyPeers(state->settings.caFile)) {
        reason = ec.message();
        return nullptr;
    }
    // Taken before the thread starts, so the result can be awaited whenever it is set.
    auto first = state->firstResult.get_future();
    // A clock moved by hand wakes the loop at once instead of at its next tick.
    std::weak_ptr<State> weak = state;
    // The listener holds a weak reference, because the state owns the listener and a strong one
    // would form a cycle. It posts instead of calling OnTick directly, as the clock may be moved
    // on another thread.
    state->clockListener = state->settings.clock->Listen([weak] {
        if (auto self = weak.lock()) {
            self->io.Post([self] { self->OnTick(); });
        }
    });
    // Keeps Run from returning when no operation is pending; the thread lets go of it after Run
    // has ended.
    auto guard = state->io.HoldWork();
    // Connecting is posted so that the fields reserved for the loop's thread are touched there
    // from the start.
    state->io.Post([state] {
        state->Connect();
        state->ArmTick();
    });
    state->thread = std::thread([state, guard = std::move(guard)]() mutable {
        state->io.Run();
        guard.reset();
        state->Cleanup();
    });
    reason = first.get();
    if (!reason.empty()) {
        // Joins the thread, so Cleanup has finished before null is returned.
        state->Stop();
        return nullptr;
    }
    return std::unique_ptr<LiveConnection>(new LiveConnection(std::move(state)));
}

LiveConnection::LiveConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

LiveConnection::~LiveConnection() {
    state_->Stop();
}

// Callable from other threads: the text is moved into a handler on the loop, where the queue
// lives. The handler holds the state, so it does not depend on this object's lifetime.
void LiveConnection::Send(std::string text) {
    state_->io.Post([state = state_, text = std::move(text)]() mutable {
        if (!state->stopping) {
            state->Queue(std::move(text));
        }
    });
}

bool LiveConnection::IsConnected() const {
    return state_->connected;
}

bool LiveConnection::OnOwnThread() const {
    return state_->thread.get_id() == std::this_thread::get_id();
}

}  // namespace pco
