// The live websocket. The only file of the client that sees Beast, Asio and OpenSSL.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/LetGoThreads.h"
#include "core/pco/PCOTransport.h"
#include "core/runtime/Clock.h"

namespace pco {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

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
    if (url.size() <= kScheme.size() ||
        !std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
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

struct LiveConnection::State : std::enable_shared_from_this<LiveConnection::State> {
    Settings settings;
    Callbacks callbacks;
    Target target;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    asio::steady_timer tick{io};
    tcp::resolver resolver{io};
    std::unique_ptr<Stream> stream;
    // Streams of dropped connections stay until their aborted operations have completed.
    std::vector<std::unique_ptr<Stream>> retired;
    uint64_t generation = 0;  // io thread only; handlers of an older stream are ignored
    beast::flat_buffer buffer;
    websocket::response_type upgradeReply;
    std::deque<std::string> outgoing;  // io thread only
    bool writing = false;               // io thread only
    std::atomic<bool> connected{false};
    std::atomic<bool> stopping{false};
    std::atomic<int32_t> pingIntervalSeconds{10};
    int64_t nextPingNs = 0;       // io thread only
    int64_t reconnectAtNs = -1;   // io thread only; -1: no reconnect pending
    std::chrono::milliseconds reconnectDelay{};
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

    void ReportFirst(std::string reason) {
        if (!firstReported) {
            firstReported = true;
            firstResult.set_value(std::move(reason));
        }
    }

    void Connect() {
        if (stream) {
            retired.push_back(std::move(stream));
        }
        ++generation;
        stream = std::make_unique<Stream>(io, tls);
        upgradeReply = {};
        buffer.clear();
        auto self = shared_from_this();
        resolver.async_resolve(target.host, target.port,
                               [self](beast::error_code ec, tcp::resolver::results_type results) {
                                   self->OnResolved(ec, results);
                               });
    }

    void OnResolved(beast::error_code ec, const tcp::resolver::results_type& results) {
        if (stopping) {
            return;
        }
        if (ec) {
            return Failed(ec.message());
        }
        auto& layer = beast::get_lowest_layer(*stream);
        layer.expires_after(settings.timeout);
        auto self = shared_from_this();
        layer.async_connect(results, [self](beast::error_code ec, const tcp::endpoint&) {
            self->OnConnected(ec);
        });
    }

    void OnConnected(beast::error_code ec) {
        if (stopping) {
            return;
        }
        if (ec) {
            return Failed(ec.message());
        }
        auto& tlsStream = stream->next_layer();
        // SNI, and the name the certificate must carry.
        if (!SSL_set_tlsext_host_name(tlsStream.native_handle(), target.host.c_str())) {
            return Failed("server name rejected");
        }
        tlsStream.set_verify_callback(asio::ssl::host_name_verification(target.host));
        auto self = shared_from_this();
        tlsStream.async_handshake(asio::ssl::stream_base::client,
                                  [self](beast::error_code ec) { self->OnTlsReady(ec); });
    }

    void OnTlsReady(beast::error_code ec) {
        if (stopping) {
            return;
        }
        if (ec) {
            return Failed(ec.message());
        }
        beast::get_lowest_layer(*stream).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = settings.timeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        stream->set_option(timeouts);
        stream->read_message_max(kMaxMessageBytes);
        const std::string origin = settings.webOrigin;
        stream->set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            req.set(beast::http::field::origin, origin);
        }));
        std::string host = target.host;
        if (target.port != "443") {
            host += ":" + target.port;
        }
        auto self = shared_from_this();
        stream->async_handshake(upgradeReply, host, target.path,
                                [self](beast::error_code ec) { self->OnUpgraded(ec); });
    }

    void OnUpgraded(beast::error_code ec) {
        if (stopping) {
            return;
        }
        if (ec) {
            std::string reason = ec.message();
            if (upgradeReply.result_int() != 0) {
                reason = std::string(upgradeReply.reason());
            }
            return Failed(reason);
        }
        stream->text(true);
        retired.clear();
        connected = true;
        reconnectDelay = settings.reconnectDelay;
        nextPingNs = Now() + PingPeriodNs();
        const bool again = everConnected;
        everConnected = true;
        ReportFirst({});
        Read();
        StartWriting();
        if (again && callbacks.onReconnected) {
            callbacks.onReconnected();
        }
    }

    void Failed(const std::string& reason) {
        connected = false;
        if (!everConnected) {
            // The first attempt decides what the caller is told; no retries behind its back.
            ReportFirst(reason.empty() ? "connection failed" : reason);
            stopping = true;
            io.stop();
            return;
        }
        ScheduleReconnect();
    }

    void ScheduleReconnect() {
        if (stopping) {
            return;
        }
        reconnectAtNs = Now() + int64_t(reconnectDelay.count()) * 1'000'000;
        reconnectDelay = std::min(reconnectDelay * 2, settings.reconnectDelayMax);
    }

    void Read() {
        auto self = shared_from_this();
        stream->async_read(buffer, [self, g = generation](beast::error_code ec, size_t) {
            if (g == self->generation) {
                self->OnRead(ec);
            }
        });
    }

    void OnRead(beast::error_code ec) {
        if (stopping) {
            return;
        }
        if (ec) {
            Dropped();
            return;
        }
        const bool text = stream->got_text();
        std::string message = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (text && callbacks.onText) {
            if (const std::optional<int32_t> interval = callbacks.onText(message)) {
                pingIntervalSeconds = *interval;
                nextPingNs = Now() + PingPeriodNs();
            }
            if (callbacks.afterText) {
                callbacks.afterText();
            }
        }
        if (!stopping && connected) {
            Read();
        }
    }

    void Dropped() {
        if (!connected) {
            return;
        }
        connected = false;
        outgoing.clear();
        writing = false;
        beast::error_code ignored;
        beast::get_lowest_layer(*stream).socket().close(ignored);
        ScheduleReconnect();
    }

    void StartWriting() {
        if (writing || !connected || outgoing.empty()) {
            return;
        }
        writing = true;
        auto self = shared_from_this();
        stream->async_write(asio::buffer(outgoing.front()),
                            [self, g = generation](beast::error_code ec, size_t) {
                                if (g == self->generation) {
                                    self->OnWritten(ec);
                                }
                            });
    }

    void OnWritten(beast::error_code ec) {
        writing = false;
        if (stopping) {
            return;
        }
        if (!outgoing.empty()) {
            outgoing.pop_front();
        }
        if (ec) {
            Dropped();
            return;
        }
        StartWriting();
    }

    void Queue(std::string text) {
        if (!connected) {
            return;
        }
        outgoing.push_back(std::move(text));
        StartWriting();
    }

    void OnTick() {
        if (stopping) {
            return;
        }
        const int64_t now = Now();
        if (connected && now >= nextPingNs) {
            Queue(settings.pingText);
            nextPingNs = std::max(nextPingNs + PingPeriodNs(), now + kNsPerSecond);
        }
        if (!connected && reconnectAtNs >= 0 && now >= reconnectAtNs) {
            reconnectAtNs = -1;
            Connect();
        }
    }

    void ArmTick() {
        tick.expires_after(kTick);
        auto self = shared_from_this();
        tick.async_wait([self](beast::error_code ec) {
            if (ec || self->stopping) {
                return;
            }
            self->OnTick();
            self->ArmTick();
        });
    }

    // On the loop's thread once it has stopped: the operations still waiting hold references to
    // this state; closing what they wait on and running their completions lets those go.
    void Cleanup() {
        stopping = true;
        beast::error_code ignored;
        tick.cancel();
        resolver.cancel();
        if (stream) {
            beast::get_lowest_layer(*stream).socket().close(ignored);
        }
        for (auto& old : retired) {
            beast::get_lowest_layer(*old).socket().close(ignored);
        }
        io.restart();
        io.poll();
        ReportFirst("stopped");
        callbacks = {};
    }

    void Stop() {
        stopping = true;
        io.stop();
        clockListener.reset();
        if (thread.joinable()) {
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
    beast::error_code ec;
    state->tls.set_verify_mode(asio::ssl::verify_peer, ec);
    if (state->settings.caFile.empty()) {
        state->tls.set_default_verify_paths(ec);
    } else {
        state->tls.load_verify_file(state->settings.caFile, ec);
    }
    if (ec) {
        reason = ec.message();
        return nullptr;
    }
    auto first = state->firstResult.get_future();
    // A clock moved by hand wakes the loop at once instead of at its next tick.
    std::weak_ptr<State> weak = state;
    state->clockListener = state->settings.clock->Listen([weak] {
        if (auto self = weak.lock()) {
            asio::post(self->io, [self] { self->OnTick(); });
        }
    });
    auto guard = asio::make_work_guard(state->io);
    asio::post(state->io, [state] {
        state->Connect();
        state->ArmTick();
    });
    state->thread = std::thread([state, guard = std::move(guard)]() mutable {
        state->io.run();
        guard.reset();
        state->Cleanup();
    });
    reason = first.get();
    if (!reason.empty()) {
        state->Stop();
        return nullptr;
    }
    return std::unique_ptr<LiveConnection>(new LiveConnection(std::move(state)));
}

LiveConnection::LiveConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

LiveConnection::~LiveConnection() { state_->Stop(); }

void LiveConnection::Send(std::string text) {
    asio::post(state_->io, [state = state_, text = std::move(text)]() mutable {
        if (!state->stopping) {
            state->Queue(std::move(text));
        }
    });
}

bool LiveConnection::IsConnected() const { return state_->connected; }

bool LiveConnection::OnOwnThread() const {
    return state_->thread.get_id() == std::this_thread::get_id();
}

}  // namespace pco
