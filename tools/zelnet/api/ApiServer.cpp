#include "tools/zelnet/api/ApiServer.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/RapidJson.h"
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/Base64.h"
#include "tools/zelnet/api/Access.h"
#include "tools/zelnet/api/AnswerCache.h"
#include "tools/zelnet/api/Messages.h"
#include "tools/zelnet/api/PushPacer.h"
#include "tools/zelnet/api/Router.h"
#include "tools/zelnet/api/WebRoot.h"
#include "zelApi.pb.h"

namespace zelnet::api {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr size_t kMaxHeader = 8 * 1024;
constexpr size_t kMaxWsMessage = 1 << 20;
constexpr size_t kMaxQueued = 1 << 20;
constexpr size_t kMaxSubscriptions = 64;
constexpr int kMaxInFlight = 16;

void Log(const std::string& line) {
    // Never given a password, token, query string or body: only routes and outcomes.
    std::fprintf(stderr, "zelnet: %s\n", line.c_str());
}

std::string JsonString(std::string_view text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Pushes are paced on the real clock, whatever clock the access rules are given: the pace
// timers wait real time.
std::chrono::steady_clock::time_point PaceNow() {
    return std::chrono::steady_clock::now();
}

// The 36-character text form of a UUID (8-4-4-4-12 hexadecimal digits of either case).
bool IsUuidText(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    return true;
}

std::string ToLower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool Base64Decode(std::string_view in, std::string& out) {
    std::optional<std::string> decoded = common::DecodeBase64(in);
    out = decoded ? std::move(*decoded) : std::string();
    return decoded.has_value();
}

// One helper-assigned id per request: a random run nonce in the top 16 bits, the I/O thread's
// index in the next 8 (answers find their way back by it) and a counter, so ids are never 0,
// never all ones and never below 2^16.
constexpr int kShardShift = 40;
constexpr size_t kMaxIoThreads = 16;

class IdSource {
public:
    IdSource(uint16_t nonce, size_t shard) {
        base_ = static_cast<uint64_t>(nonce) << 48 | static_cast<uint64_t>(shard) << kShardShift;
    }
    static uint16_t NewNonce() {
        uint16_t nonce = 0;
        while (nonce == 0 || nonce == 0xFFFF) {
            if (getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) {
                nonce = 1;
            }
        }
        return nonce;
    }
    uint64_t Next() {
        constexpr uint64_t kCounterMask = (uint64_t{1} << kShardShift) - 1;
        counter_ = (counter_ + 1) & kCounterMask;
        if (counter_ == 0) {
            counter_ = 1;
        }
        return base_ | counter_;
    }

private:
    uint64_t base_ = 0;
    uint64_t counter_ = 0;
};

// Something that follows update paths: a websocket or an NDJSON stream.
class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual void PushUpdate(const std::string& path, const std::string& body) = 0;
};

// A send queue where an update for a path replaces one for the same path still waiting, so a
// slow reader gets the newest state rather than a backlog; past 1 MiB the reader is dropped.
class Outbox {
public:
    struct Entry {
        std::string path;  // empty: not an update (answers are never replaced)
        std::string data;
        bool binary = false;
    };
    // False when the queue is over its bound.
    bool Push(std::string path, std::string data, bool binary = false) {
        if (!path.empty()) {
            for (size_t i = writing_ ? 1 : 0; i < queue_.size(); ++i) {
                if (queue_[i].path == path) {
                    bytes_ -= queue_[i].data.size();
                    bytes_ += data.size();
                    queue_[i].data = std::move(data);
                    return bytes_ <= kMaxQueued || queue_.size() <= 1;
                }
            }
        }
        bytes_ += data.size();
        queue_.push_back(Entry{std::move(path), std::move(data), binary});
        // One large answer alone is fine; a backlog beyond the bound means the reader stalled.
        return bytes_ <= kMaxQueued || queue_.size() <= 1;
    }
    bool Busy() const { return writing_; }
    bool Empty() const { return queue_.empty(); }
    const std::string& Front() {
        writing_ = true;
        return queue_.front().data;
    }
    bool FrontBinary() const { return queue_.front().binary; }
    void Pop() {
        bytes_ -= queue_.front().data.size();
        queue_.pop_front();
        writing_ = false;
    }

private:
    std::deque<Entry> queue_;
    size_t bytes_ = 0;
    bool writing_ = false;
};

// A websocket relayed to one of the engine's peer endpoints.
class Relay {
public:
    virtual ~Relay() = default;
    virtual void FromEngine(std::string data) = 0;
    // The engine's answer to this peer's image request for `uuid`: the image bytes, empty for
    // none (and on timeout).
    virtual void ImageAnswer(const std::string& uuid, std::string image) = 0;
};

using Completion = std::function<void(const EngineAnswer&)>;

}  // namespace

// What the I/O threads share: the access rules, the connection bounds, the stage lockouts and
// the converted answers. Everything else lives in one I/O thread's own Impl.
struct ApiServer::Shared {
    explicit Shared(const Options& options)
        : access(options.clock, options.trusted, options.allowPasswordless, options.sessionKey) {}

    AccessControl access;  // locks itself
    AnswerCache answers;   // locks itself
    std::atomic<size_t> nextShard{0};

    std::mutex mutex;  // guards what follows
    std::unordered_map<std::string, size_t> perAddress;
    size_t connections = 0;
    struct StageFailures {
        int count = 0;
        std::chrono::steady_clock::time_point windowStart{};
        std::chrono::steady_clock::time_point lockedUntil{};
    };
    std::unordered_map<std::string, StageFailures> stageFailures;
};

// One I/O thread and the sessions it runs; only that thread touches this state unless said
// otherwise.
struct ApiServer::Impl {
    Impl(const Options& o, EngineWrite w, Shared& s, uint16_t nonce, size_t shard)
        : options(o), write(std::move(w)), shared(s), access(s.access), ids(nonce, shard) {
        options.sessionKey.clear();
    }

    Options options;
    EngineWrite write;
    Shared& shared;
    AccessControl& access;
    IdSource ids;
    struct Pending {
        std::chrono::steady_clock::time_point deadline;
        bool raw = false;
        Completion done;
    };
    std::unordered_map<uint64_t, Pending> pending;
    // Ids of waiting requests whose route answers raw bytes; read on the hub's delivery thread.
    std::mutex rawMutex;
    std::unordered_set<uint64_t> rawIds;
    std::unordered_map<std::string, std::vector<std::weak_ptr<Subscriber>>> subscribers;
    uint64_t expired = 0;
    bool engineUp = false;
    std::string messageList = "[]";
    std::unordered_map<uint64_t, std::weak_ptr<Relay>> relays;  // relayed peer id -> session
    // Stage image requests on endpoint 9, by request id, until the engine answers on 8 or 5 s pass.
    struct ImageRequest {
        std::weak_ptr<Relay> relay;
        std::string uuid;
        std::chrono::steady_clock::time_point deadline;
    };
    std::unordered_map<uint64_t, ImageRequest> imageRequests;
    std::string stagePassword;
    int stageMinorVersion = 3;  // from the engine's last stage authentication reply
    std::string webRoot;
    std::string networkName;
    bool stageEnable = false;
    // The I/O context goes last: it is destroyed first, while the state its handlers refer to is
    // still there.
    net::io_context io{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::unique_ptr<net::steady_timer> sweep;
    std::thread thread;

    std::chrono::steady_clock::time_point Now() const { return options.clock(); }

    void ScheduleSweep() {
        sweep->expires_after(options.sweepInterval);
        sweep->async_wait([this](beast::error_code ec) {
            if (ec) {
                return;
            }
            Expire();
            ScheduleSweep();
        });
    }

    void Expire() {
        const auto now = Now();
        std::vector<Completion> late;
        for (auto it = pending.begin(); it != pending.end();) {
            if (now >= it->second.deadline) {
                Forget(it->first, it->second);
                late.push_back(std::move(it->second.done));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        expired += late.size();
        for (auto& done : late) {
            EngineAnswer a;
            a.status = 504;
            done(a);
        }
        std::vector<ImageRequest> lateImages;
        for (auto it = imageRequests.begin(); it != imageRequests.end();) {
            if (now >= it->second.deadline) {
                lateImages.push_back(std::move(it->second));
                it = imageRequests.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& r : lateImages) {
            if (auto relay = r.relay.lock()) {
                relay->ImageAnswer(r.uuid, std::string());
            }
        }
    }

    void CompleteImage(uint64_t request, std::string image) {
        auto it = imageRequests.find(request);
        if (it == imageRequests.end()) {
            return;  // answered after its timeout, or not ours
        }
        ImageRequest r = std::move(it->second);
        imageRequests.erase(it);
        if (auto relay = r.relay.lock()) {
            relay->ImageAnswer(r.uuid, std::move(image));
        }
    }

    // Sends one request to the engine; `done` runs on the I/O thread with its answer.
    void Submit(const kx::data::NetworkAPI_v1& request, bool raw, Completion done) {
        if (!engineUp) {
            EngineAnswer a;
            a.status = 503;
            done(a);
            return;
        }
        kx::data::ZelApiIn envelope;
        *envelope.mutable_network_api_v1() = request;
        const uint64_t id = ids.Next();
        pending[id] = Pending{Now() + options.requestTimeout, raw, std::move(done)};
        if (raw) {
            std::lock_guard lock(rawMutex);
            rawIds.insert(id);
        }
        write(11, id, envelope.SerializeAsString());
    }

    // Called on the hub's delivery thread, so the I/O thread does not spend its time there.
    bool IsRawRequest(uint64_t id) {
        std::lock_guard lock(rawMutex);
        return rawIds.count(id) != 0;
    }

    void Forget(uint64_t id, const Pending& p) {
        if (p.raw) {
            std::lock_guard lock(rawMutex);
            rawIds.erase(id);
        }
    }

    void Complete(uint64_t peer, const EngineAnswer& answer) {
        auto it = pending.find(peer);
        if (it == pending.end()) {
            return;  // answered late (after its 504) or not ours
        }
        Pending p = std::move(it->second);
        pending.erase(it);
        Forget(peer, p);
        p.done(answer);
    }

    void FailAll(int status) {
        auto all = std::move(pending);
        pending.clear();
        {
            std::lock_guard lock(rawMutex);
            rawIds.clear();
        }
        for (auto& [id, p] : all) {
            EngineAnswer a;
            a.status = status;
            p.done(a);
        }
    }

    void Subscribe(const std::string& path, const std::shared_ptr<Subscriber>& s) {
        subscribers[path].push_back(s);
    }

    void Unsubscribe(const std::string& path, const Subscriber* s) {
        auto it = subscribers.find(path);
        if (it == subscribers.end()) {
            return;
        }
        auto& list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::weak_ptr<Subscriber>& w) {
                                      auto p = w.lock();
                                      return !p || p.get() == s;
                                  }),
                   list.end());
        if (list.empty()) {
            subscribers.erase(it);
        }
    }

    void FanOut(const std::string& path, const std::string& body) {
        auto it = subscribers.find(path);
        if (it == subscribers.end()) {
            return;
        }
        // Copy first: a push may drop a subscriber, which edits this list.
        std::vector<std::shared_ptr<Subscriber>> live;
        for (const auto& w : it->second) {
            if (auto s = w.lock()) {
                live.push_back(std::move(s));
            }
        }
        for (auto& s : live) {
            s->PushUpdate(path, body);
        }
        Unsubscribe(path, nullptr);  // prunes the expired
    }

    static constexpr int kStageFailures = 5;
    static constexpr std::chrono::minutes kStageWindow{5};

    bool StageLocked(const std::string& address) {
        const auto now = Now();
        std::lock_guard lock(shared.mutex);
        auto it = shared.stageFailures.find(address);
        return it != shared.stageFailures.end() && now < it->second.lockedUntil;
    }
    // True when this failure locks the address out.
    bool StageFailed(const std::string& address) {
        const auto now = Now();
        std::lock_guard lock(shared.mutex);
        if (shared.stageFailures.size() > 4096) {
            shared.stageFailures.clear();
        }
        auto& f = shared.stageFailures[address];
        if (f.count == 0 || now - f.windowStart >= kStageWindow) {
            f.count = 0;
            f.windowStart = now;
        }
        if (++f.count >= kStageFailures) {
            f.count = 0;
            f.lockedUntil = now + kStageWindow;
            return true;
        }
        return false;
    }

    bool HostAllowed(std::string_view host) const {
        std::string name(host);
        if (!name.empty() && name.front() == '[') {
            const size_t close = name.find(']');
            if (close == std::string::npos) {
                return false;
            }
            name = name.substr(1, close - 1);
        } else {
            const size_t colon = name.rfind(':');
            if (colon != std::string::npos) {
                name = name.substr(0, colon);
            }
        }
        if (name.empty()) {
            return false;
        }
        in_addr v4{};
        in6_addr v6{};
        if (inet_pton(AF_INET, name.c_str(), &v4) == 1 ||
            inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
            return true;
        }
        const std::string lower = ToLower(name);
        if (lower == "localhost") {
            return true;
        }
        if (!networkName.empty() &&
            (lower == ToLower(networkName) || lower == ToLower(networkName) + ".local")) {
            return true;
        }
        for (const auto& h : options.hostNames) {
            if (lower == ToLower(h)) {
                return true;
            }
        }
        return false;
    }
};

namespace {

using Impl = ApiServer::Impl;

// Counts a connection for its whole life, whatever session type holds it.
class ConnectionSlot {
public:
    ConnectionSlot(Impl& impl, std::string address) : impl_(impl), address_(std::move(address)) {
        std::lock_guard lock(impl_.shared.mutex);
        ++impl_.shared.connections;
        ++impl_.shared.perAddress[address_];
    }
    ~ConnectionSlot() {
        std::lock_guard lock(impl_.shared.mutex);
        --impl_.shared.connections;
        auto it = impl_.shared.perAddress.find(address_);
        if (it != impl_.shared.perAddress.end() && --it->second == 0) {
            impl_.shared.perAddress.erase(it);
        }
    }
    const std::string& Address() const { return address_; }

private:
    Impl& impl_;
    std::string address_;
};

struct Credentials {
    enum class Kind { kNone, kPassword, kToken, kBad } kind = Kind::kNone;
    std::string secret;
};

Credentials ReadCredentials(const Request& request) {
    Credentials c;
    const auto header = request[http::field::authorization];
    if (header.empty()) {
        return c;
    }
    const std::string_view value(header.data(), header.size());
    if (value.size() > 7 && ToLower(value.substr(0, 7)) == "bearer ") {
        c.kind = Credentials::Kind::kToken;
        c.secret = std::string(value.substr(7));
    } else if (value.size() > 6 && ToLower(value.substr(0, 6)) == "basic ") {
        std::string decoded;
        if (!Base64Decode(value.substr(6), decoded)) {
            c.kind = Credentials::Kind::kBad;
            return c;
        }
        const size_t colon = decoded.find(':');
        c.kind = Credentials::Kind::kPassword;
        c.secret = colon == std::string::npos ? decoded : decoded.substr(colon + 1);
    } else {
        c.kind = Credentials::Kind::kBad;
    }
    return c;
}

AccessControl::Decision Decide(Impl& impl, const std::string& address, const Credentials& c) {
    switch (c.kind) {
        case Credentials::Kind::kToken:
            return impl.access.FromToken(address, c.secret);
        case Credentials::Kind::kPassword:
            return impl.access.Authenticate(address, c.secret);
        case Credentials::Kind::kBad:
            return impl.access.Authenticate(address, std::string("\x01"));
        default:
            return impl.access.Authenticate(address, std::nullopt);
    }
}

std::string SessionKey(const std::string& address, const Credentials& c) {
    return c.kind == Credentials::Kind::kToken ? "t:" + c.secret : "a:" + address;
}

bool ClientIsJson(const Request& request) {
    const auto type = request[http::field::content_type];
    const std::string lower = ToLower(std::string_view(type.data(), type.size()));
    return lower.rfind("application/json", 0) == 0;
}

class WsSession;

class HttpSession : public std::enable_shared_from_this<HttpSession>, public Subscriber {
public:
    HttpSession(Impl& impl, tcp::socket socket, std::string address)
        : impl_(impl), stream_(std::move(socket)), slot_(impl, std::move(address)) {}

    void Start() { ReadHeader(); }

    void PushUpdate(const std::string& path, const std::string& body) override {
        if (closed_) {
            return;
        }
        if (pacer_.Offer(path, body, PaceNow())) {
            return ChunkUpdate(path, body);
        }
        ArmPacer();
    }

private:
    const std::string& Address() const { return slot_.Address(); }

    void ReadHeader() {
        parser_.emplace();
        parser_->header_limit(kMaxHeader);
        // The route decides the bound once the header is in; until then a Content-Length up to
        // the largest bound of any route may pass.
        parser_->body_limit(std::max(kMaxBody, kMaxIconBody));
        stream_.expires_after(first_ ? impl_.options.headerTimeout : impl_.options.keepAlive);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    void OnHeader(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            return Fail(431, "headers_too_large");
        }
        if (ec == http::error::body_limit) {
            return Fail(413, "body_too_large");  // a Content-Length beyond the bound
        }
        if (ec) {
            return Close();
        }
        first_ = false;
        const auto& request = parser_->get();
        if (request.target().size() > kMaxTarget) {
            return Fail(414, "uri_too_long");
        }
        const std::string_view target(request.target().data(), request.target().size());
        const std::string_view method(request.method_string().data(),
                                      request.method_string().size());
        const size_t limit = BodyLimit(method, target);
        if (parser_->content_length() && *parser_->content_length() > limit) {
            return Fail(413, "body_too_large");
        }
        // Chunked bodies are held to the same bound as they arrive.
        parser_->body_limit(limit);
        stream_.expires_after(impl_.options.headerTimeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
    }

    void OnBody(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            return Fail(413, "body_too_large");
        }
        if (ec) {
            return Close();
        }
        stream_.expires_never();
        request_ = parser_->release();
        Handle();
    }

    Response Make(int status, std::string body, std::string_view type = "application/json") {
        Response response{static_cast<http::status>(status), request_.version()};
        response.set(http::field::server, "zelnet");
        response.set("X-Content-Type-Options", "nosniff");
        response.set(http::field::cache_control, "no-store");
        if (!type.empty()) {
            response.set(http::field::content_type, beast::string_view(type.data(), type.size()));
        }
        response.body() = std::move(body);
        response.keep_alive(request_.keep_alive());
        response.prepare_payload();
        return response;
    }

    void Fail(int status, std::string_view error) {
        request_.keep_alive(false);
        Send(Make(status, ErrorBody(error)));
    }

    void Send(Response response) {
        auto shared = std::make_shared<Response>(std::move(response));
        if (request_.method() == http::verb::head) {
            const auto length = shared->body().size();
            shared->body().clear();
            shared->content_length(length);
        }
        keepAlive_ = shared->keep_alive();
        http::async_write(stream_, *shared,
                          [self = shared_from_this(), shared](beast::error_code ec, size_t) {
                              if (ec) {
                                  return self->Close();
                              }
                              if (!self->keepAlive_) {
                                  return self->LingerClose();
                              }
                              self->ReadHeader();
                          });
    }

    // Ends a connection whose client may still be sending (a refused body): closing with unread
    // input would reset the connection and could destroy the answer on its way.
    void LingerClose() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(2));
        Drain();
    }

    void Drain() {
        stream_.async_read_some(net::buffer(drain_),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (ec) {
                                        return self->Close();
                                    }
                                    self->Drain();
                                });
    }

    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    void Handle();
    void HandleApi(const std::string& path, bool streamed);
    void HandleSession();
    void HandleRelay(int kind);
    void HandleMessages(const std::vector<std::string>& segments);
    void HandleWebRoot(const std::string& path);
    void StartStream(const Answer& answer);
    void Chunk(const std::string& path, std::string data);
    void ChunkUpdate(const std::string& path, const std::string& body) {
        Chunk(path, "{\"path\":" + JsonString(path) + ",\"body\":" + body + "}\n");
    }
    void ArmPacer();
    void WriteNext();
    void Heartbeat();

    // The access the request carries, or an answer already sent.
    bool Authorize(Level needed, bool control);

    Impl& impl_;
    beast::tcp_stream stream_;
    ConnectionSlot slot_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Request request_;
    bool first_ = true;
    bool keepAlive_ = false;
    Credentials credentials_;
    // NDJSON stream state
    std::string streamPath_;
    Outbox outbox_;
    bool streaming_ = false;
    bool closed_ = false;
    std::unique_ptr<net::steady_timer> heartbeat_;
    std::unique_ptr<net::steady_timer> paceTimer_;
    PushPacer pacer_;
    bool paceArmed_ = false;
    char probe_ = 0;
    std::array<char, 4096> drain_{};
};

// The JSON frame protocol of `/v1/ws` and of the TCP stream port: requests, subscriptions and
// pushed updates, one JSON object per frame. The transport (websocket messages or lines) is the
// subclass's.
class JsonSession : public std::enable_shared_from_this<JsonSession>, public Subscriber {
public:
    JsonSession(Impl& impl, const net::any_io_executor& executor, std::string address, Level level,
                std::string key, bool closeOnBadAuth)
        : impl_(impl),
          slot_(impl, std::move(address)),
          level_(level),
          key_(std::move(key)),
          closeOnBadAuth_(closeOnBadAuth),
          authTimer_(executor),
          paceTimer_(executor) {}

    ~JsonSession() override {
        for (const auto& path : subscribed_) {
            impl_.Unsubscribe(path, this);
        }
    }

    void PushUpdate(const std::string& path, const std::string& body) override {
        if (closed_) {
            return;
        }
        // A subscriber gets at most one update per path per gap; a held one is replaced by newer.
        if (pacer_.Offer(path, body, PaceNow())) {
            return QueueUpdate(path, body);
        }
        ArmPacer();
    }

protected:
    using Written = std::function<void(beast::error_code)>;
    virtual void Read() = 0;
    virtual void Write(const std::string& data, Written done) = 0;
    virtual void CloseTransport() = 0;

    // Until credentials arrive (upgrade request or first frame) the socket has a few seconds.
    void StartAuthTimer() {
        if (level_ != Level::kNone) {
            return;
        }
        authTimer_.expires_after(impl_.options.wsAuthTimeout);
        authTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto s = weak.lock();
            if (!ec && s && s->level_ == Level::kNone) {
                s->CloseNow();
            }
        });
    }

    void OnFrame(const std::string& text);

    void Drop() {
        closed_ = true;
        authTimer_.cancel();
        paceTimer_.cancel();
        for (const auto& path : subscribed_) {
            impl_.Unsubscribe(path, this);
        }
        subscribed_.clear();
    }

    void CloseNow() {
        if (closed_) {
            return;
        }
        Drop();
        CloseTransport();
    }

    bool closed_ = false;

private:
    void Submit(const rapidjson::Value& id, std::string method, std::string path, std::string body,
                bool subscribe);

    void QueueUpdate(const std::string& path, const std::string& body) {
        Queue(path, "{\"update\":" + JsonString(path) + ",\"body\":" + body + "}");
    }

    void ArmPacer() {
        const auto due = pacer_.NextDue();
        if (!due || paceArmed_ || closed_) {
            return;
        }
        paceArmed_ = true;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - PaceNow());
        wait = std::clamp(wait, std::chrono::milliseconds(1), PushPacer::kDefaultGap);
        paceTimer_.expires_after(wait);
        paceTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto s = weak.lock();
            if (ec || !s) {
                return;
            }
            s->paceArmed_ = false;
            if (s->closed_) {
                return;
            }
            for (auto& [path, body] : s->pacer_.TakeDue(PaceNow())) {
                s->QueueUpdate(path, body);
            }
            s->ArmPacer();
        });
    }

    void Queue(std::string path, std::string data) {
        if (closed_) {
            return;
        }
        if (!outbox_.Push(std::move(path), std::move(data))) {
            Log("a stream client fell too far behind; closing it");
            return CloseNow();
        }
        WriteNext();
    }

    void WriteNext() {
        if (outbox_.Busy() || closed_) {
            return;
        }
        if (outbox_.Empty()) {
            if (closeAfterWrite_) {
                CloseNow();
            }
            return;
        }
        Write(outbox_.Front(), [self = shared_from_this()](beast::error_code ec) {
            self->outbox_.Pop();
            if (ec) {
                // A write that failed leaves the socket unusable: close it, not just forget it.
                return self->CloseNow();
            }
            self->WriteNext();
        });
    }

    void Reply(const rapidjson::Value* id, int status, const std::string& path,
               const std::string& body) {
        std::string out = "{\"id\":";
        if (id != nullptr && (id->IsString() || id->IsNumber())) {
            rapidjson::StringBuffer b;
            rapidjson::Writer<rapidjson::StringBuffer> w(b);
            id->Accept(w);
            out.append(b.GetString(), b.GetSize());
        } else {
            out += "null";
        }
        out += ",\"status\":" + std::to_string(status);
        if (!path.empty()) {
            out += ",\"path\":" + JsonString(path);
        }
        out += ",\"body\":" + (body.empty() ? std::string("null") : body) + "}";
        Queue(std::string(), std::move(out));
    }

    // A refused login: a socket that must authenticate first is closed once the answer is out.
    void RefuseLogin(const rapidjson::Value* id, int status) {
        Reply(id, status, std::string(), ErrorBody("unauthenticated"));
        if (closeOnBadAuth_) {
            closeAfterWrite_ = true;
            WriteNext();
        }
    }

    Impl& impl_;
    ConnectionSlot slot_;
    Level level_;
    std::string key_;
    bool closeOnBadAuth_;
    net::steady_timer authTimer_;
    net::steady_timer paceTimer_;
    PushPacer pacer_;
    bool paceArmed_ = false;
    Outbox outbox_;
    bool closeAfterWrite_ = false;
    int inFlight_ = 0;
    std::unordered_set<std::string> subscribed_;                   // update paths
    std::unordered_map<std::string, std::string> requestedPaths_;  // asked path -> update path
};

// `/v1/ws`: one JSON object per text message.
class WsSession final : public JsonSession {
public:
    WsSession(Impl& impl, beast::tcp_stream stream, std::string address, Level level,
              std::string key)
        : JsonSession(impl, stream.get_executor(), std::move(address), level, std::move(key),
                      false),
          ws_(std::move(stream)) {}

    void Start(Request request) {
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& r) { r.set(http::field::server, "zelnet"); }));
        ws_.read_message_max(kMaxWsMessage);
        ws_.async_accept(request, [self = Self()](beast::error_code ec) {
            if (ec) {
                return;
            }
            self->StartAuthTimer();
            self->Read();
        });
    }

private:
    std::shared_ptr<WsSession> Self() {
        return std::static_pointer_cast<WsSession>(shared_from_this());
    }

    void Read() override {
        ws_.async_read(buffer_, [self = Self()](beast::error_code ec, size_t) {
            if (ec) {
                return self->Drop();
            }
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->OnFrame(text);
            if (!self->closed_) {
                self->Read();
            }
        });
    }

    void Write(const std::string& data, Written done) override {
        ws_.text(true);
        ws_.async_write(net::buffer(data),
                        [done = std::move(done)](beast::error_code ec, size_t) { done(ec); });
    }

    void CloseTransport() override {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
};

// The TCP stream port: the same frames as `/v1/ws`, one per line. The first line must log in
// (`{"auth":"<password or token>"}`); anything else, or a wrong password, closes the socket.
class LineSession final : public JsonSession {
public:
    LineSession(Impl& impl, tcp::socket socket, const std::string& address)
        : JsonSession(impl, socket.get_executor(), address, Level::kNone, "a:" + address, true),
          socket_(std::move(socket)) {}

    void Start() {
        StartAuthTimer();
        Read();
    }

private:
    std::shared_ptr<LineSession> Self() {
        return std::static_pointer_cast<LineSession>(shared_from_this());
    }

    void Read() override {
        net::async_read_until(socket_, net::dynamic_buffer(inbox_, kMaxWsMessage), '\n',
                              [self = Self()](beast::error_code ec, size_t length) {
                                  if (ec) {
                                      // Also a line beyond the bound: the peer is not speaking this
                                      // protocol.
                                      return self->CloseNow();
                                  }
                                  std::string line = self->inbox_.substr(0, length - 1);
                                  self->inbox_.erase(0, length);
                                  if (!line.empty() && line.back() == '\r') {
                                      line.pop_back();
                                  }
                                  if (!line.empty()) {
                                      self->OnFrame(line);
                                  }
                                  if (!self->closed_) {
                                      self->Read();
                                  }
                              });
    }

    void Write(const std::string& data, Written done) override {
        const std::array<net::const_buffer, 2> buffers{net::buffer(data), net::buffer("\n", 1)};
        net::async_write(socket_, buffers,
                         [done = std::move(done)](beast::error_code ec, size_t) { done(ec); });
    }

    void CloseTransport() override {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    std::string inbox_;
};

// `/stage` and `/remote`: each websocket is one peer of an engine endpoint. Stage frames pass a
// gate: until the engine has accepted the peer's "ath", only "ath" frames go through, and the
// password is checked here first so failures can be counted and locked out.
class RelaySession : public std::enable_shared_from_this<RelaySession>, public Relay {
public:
    enum class Kind { kRemote, kStage };

    RelaySession(Impl& impl, beast::tcp_stream stream, std::string address, Kind kind)
        : impl_(impl),
          ws_(std::move(stream)),
          slot_(impl, std::move(address)),
          kind_(kind),
          peer_(impl.ids.Next()) {}

    ~RelaySession() override { Gone(); }

    void Start(Request request) {
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kind_ == Kind::kStage ? kMaxStageFrame : kMaxWsMessage);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                return;
            }
            self->impl_.relays[self->peer_] = self;
            self->open_ = true;
            if (self->impl_.options.announce) {
                self->impl_.options.announce(self->InEndpoint(), self->peer_, true);
            }
            self->Read();
        });
    }

    void FromEngine(std::string data) override {
        std::string key;
        if (kind_ == Kind::kStage) {
            rapidjson::Document reply;
            reply.Parse(data.c_str(), data.size());
            if (!reply.HasParseError() && reply.IsObject() && reply.HasMember("acn") &&
                reply["acn"].IsString()) {
                const std::string acn = reply["acn"].GetString();
                if (acn == "ath") {
                    if (reply.HasMember("minorVersion") && reply["minorVersion"].IsInt()) {
                        impl_.stageMinorVersion = reply["minorVersion"].GetInt();
                    }
                    authenticated_ =
                        reply.HasMember("ath") && reply["ath"].IsBool() && reply["ath"].GetBool();
                } else if (acn == "tmr" || acn == "sys" || acn == "vid") {
                    // Clock-like pushes: a newer one replaces one still queued.
                    key = acn;
                    if (reply.HasMember("uid") && reply["uid"].IsString()) {
                        key += ":" + std::string(reply["uid"].GetString());
                    }
                }
            }
        }
        Queue(std::move(key), std::move(data));
    }

    void ImageAnswer(const std::string& uuid, std::string image) override {
        imageOutstanding_ = false;
        // One binary frame: the 36 characters of the UUID, then the image (none: no image).
        Queue(std::string(), uuid + image, true);
    }

private:
    static constexpr size_t kMaxStageFrame = 64 * 1024;
    static constexpr int kImagesPerSecond = 10;
    static constexpr std::chrono::seconds kImageTimeout{5};

    int InEndpoint() const { return kind_ == Kind::kStage ? 5 : 3; }

    // `{"acn":"img","id":"<uuid>"}`: only for a peer the engine accepted, one at a time and at
    // most ten a second; anything else is dropped like any frame before authentication.
    void RequestImage(const rapidjson::Document& frame) {
        if (!authenticated_ || imageOutstanding_ || !frame.HasMember("id") ||
            !frame["id"].IsString()) {
            return;
        }
        const std::string uuid(frame["id"].GetString(), frame["id"].GetStringLength());
        if (!IsUuidText(uuid)) {
            return;
        }
        const auto now = impl_.Now();
        while (!imageTimes_.empty() && now - imageTimes_.front() >= std::chrono::seconds(1)) {
            imageTimes_.pop_front();
        }
        if (imageTimes_.size() >= kImagesPerSecond) {
            return;
        }
        imageTimes_.push_back(now);
        imageOutstanding_ = true;
        const uint64_t request = impl_.ids.Next();
        impl_.imageRequests[request] =
            Impl::ImageRequest{weak_from_this(), uuid, now + kImageTimeout};
        impl_.write(9, request, "{\"id\":" + JsonString(uuid) + "}");
    }

    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                return self->Gone();
            }
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->OnFrame(std::move(text));
            if (!self->closed_) {
                self->Read();
            }
        });
    }

    void OnFrame(std::string text) {
        if (kind_ == Kind::kRemote) {
            return impl_.write(3, peer_, text);  // the host's own protocol, passed as it came
        }
        rapidjson::Document frame;
        frame.Parse(text.c_str(), text.size());
        if (frame.HasParseError() || !frame.IsObject() || !frame.HasMember("acn") ||
            !frame["acn"].IsString()) {
            return;
        }
        const std::string acn = frame["acn"].GetString();
        if (acn == "img") {
            return RequestImage(frame);
        }
        if (acn != "ath") {
            if (authenticated_) {
                impl_.write(5, peer_, text);
            }
            return;  // nothing but "ath" before the engine accepted this peer
        }
        if (!impl_.stagePassword.empty()) {
            std::string given;
            if (frame.HasMember("pwd") && frame["pwd"].IsString()) {
                given = frame["pwd"].GetString();  // ends at a NUL, as the engine reads it
            }
            if (!ConstantTimeEquals(given, impl_.stagePassword)) {
                authenticated_ = false;
                rapidjson::StringBuffer b;
                rapidjson::Writer<rapidjson::StringBuffer> w(b);
                w.StartObject();
                w.Key("acn");
                w.String("ath");
                w.Key("ath");
                w.Bool(false);
                w.Key("majorVersion");
                w.Int(7);
                w.Key("minorVersion");
                w.Int(impl_.stageMinorVersion);
                w.Key("err");
                w.String("Your Password is incorrect");
                w.EndObject();
                Queue(std::string(), std::string(b.GetString(), b.GetSize()));
                if (impl_.StageFailed(slot_.Address())) {
                    Log("stage client locked out after repeated wrong passwords");
                    closeAfterWrite_ = true;
                }
                return;
            }
        }
        impl_.write(5, peer_, text);
    }

    void Queue(std::string key, std::string data, bool binary = false) {
        if (closed_) {
            return;
        }
        if (!outbox_.Push(std::move(key), std::move(data), binary)) {
            Log("a relayed client fell too far behind; closing it");
            return CloseNow();
        }
        WriteNext();
    }

    void WriteNext() {
        if (outbox_.Busy() || closed_) {
            return;
        }
        if (outbox_.Empty()) {
            if (closeAfterWrite_) {
                CloseNow();
            }
            return;
        }
        const std::string& data = outbox_.Front();
        ws_.text(!outbox_.FrontBinary() && IsUtf8(data));
        ws_.async_write(net::buffer(data),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                            self->outbox_.Pop();
                            if (ec) {
                                return self->CloseNow();  // a failed write leaves it unusable
                            }
                            self->WriteNext();
                        });
    }

    void Gone() {
        closed_ = true;
        if (!open_) {
            return;
        }
        open_ = false;
        auto it = impl_.relays.find(peer_);
        if (it != impl_.relays.end()) {
            impl_.relays.erase(it);
        }
        if (impl_.options.announce) {
            impl_.options.announce(InEndpoint(), peer_, false);
        }
    }

    void CloseNow() {
        Gone();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    Impl& impl_;
    websocket::stream<beast::tcp_stream> ws_;
    ConnectionSlot slot_;
    Kind kind_;
    uint64_t peer_;
    beast::flat_buffer buffer_;
    Outbox outbox_;
    bool open_ = false;
    bool closed_ = false;
    bool authenticated_ = false;
    bool closeAfterWrite_ = false;
    bool imageOutstanding_ = false;
    std::deque<std::chrono::steady_clock::time_point> imageTimes_;
};

bool HttpSession::Authorize(Level needed, bool control) {
    const auto decision = Decide(impl_, Address(), credentials_);
    switch (decision.outcome) {
        case AccessControl::Outcome::kClosed:
            Fail(403, "remote_disabled");
            return false;
        case AccessControl::Outcome::kLocked: {
            auto response = Make(429, ErrorBody("too_many_attempts"));
            response.set(http::field::retry_after, std::to_string(decision.retryAfter.count()));
            response.keep_alive(false);
            Send(std::move(response));
            return false;
        }
        case AccessControl::Outcome::kDenied: {
            auto response = Make(401, ErrorBody("unauthenticated"));
            response.set(http::field::www_authenticate, "Basic realm=\"zelnet\"");
            Send(std::move(response));
            return false;
        }
        case AccessControl::Outcome::kGranted:
            break;
    }
    if (static_cast<int>(decision.level) < static_cast<int>(needed)) {
        Fail(403, "UNAUTHORIZED");
        return false;
    }
    if (control && !impl_.access.TakeControlSlot(SessionKey(Address(), credentials_))) {
        auto response = Make(429, ErrorBody("too_many_requests"));
        response.set(http::field::retry_after, "1");
        Send(std::move(response));
        return false;
    }
    return true;
}

void HttpSession::Handle() {
    // Browser checks first: a page of another site must not drive the show, and a name that only
    // resolves to us by DNS rebinding must not reach us.
    const auto host = request_[http::field::host];
    if (!impl_.HostAllowed(std::string_view(host.data(), host.size()))) {
        return Fail(403, "bad_host");
    }
    const auto origin = request_[http::field::origin];
    if (!origin.empty() && ToLower(std::string_view(origin.data(), origin.size())) !=
                               "http://" + ToLower(std::string_view(host.data(), host.size()))) {
        return Fail(403, "foreign_origin");
    }
    credentials_ = ReadCredentials(request_);
    const std::string target(request_.target().data(), request_.target().size());
    const std::string path = target.substr(0, target.find('?'));
    const bool read = request_.method() == http::verb::get || request_.method() == http::verb::head;
    if (!read && credentials_.kind == Credentials::Kind::kNone && !ClientIsJson(request_) &&
        !websocket::is_upgrade(request_)) {
        // A form or a plain cross-site post cannot send JSON or credentials without asking.
        return Fail(415, "json_required");
    }

    if (path == "/v1/ws") {
        if (!websocket::is_upgrade(request_)) {
            return Fail(426, "upgrade_required");
        }
        const auto decision = Decide(impl_, Address(), credentials_);
        if (decision.outcome == AccessControl::Outcome::kClosed) {
            return Fail(403, "remote_disabled");
        }
        if (decision.outcome == AccessControl::Outcome::kLocked) {
            return Fail(429, "too_many_attempts");
        }
        // Browsers cannot put credentials on an upgrade: without them the first frame must
        // carry them.
        const Level level =
            decision.outcome == AccessControl::Outcome::kGranted ? decision.level : Level::kNone;
        auto ws = std::make_shared<WsSession>(impl_, std::move(stream_), Address(), level,
                                              SessionKey(Address(), credentials_));
        ws->Start(std::move(request_));
        return;
    }
    if (path == "/v1/session") {
        if (request_.method() != http::verb::post) {
            return Fail(405, "method_not_allowed");
        }
        return HandleSession();
    }
    if (path.rfind("/v1/", 0) == 0) {
        const auto accept = request_[http::field::accept];
        const bool streamed =
            read &&
            (ToLower(std::string_view(accept.data(), accept.size())).find("application/x-ndjson") !=
                 std::string::npos ||
             target.find("stream=1") != std::string::npos);
        return HandleApi(target, streamed);
    }
    std::vector<std::string> segments;
    if (path.rfind("/zelnet/", 0) == 0) {
        if (!SplitPath(path, segments)) {
            return Fail(400, "bad_path");
        }
        return HandleMessages(segments);
    }
    if (path == "/stage") {
        return HandleRelay(static_cast<int>(RelaySession::Kind::kStage));
    }
    if (path == "/remote") {
        return HandleRelay(static_cast<int>(RelaySession::Kind::kRemote));
    }
    if (path.rfind("/stage/", 0) == 0 || path.rfind("/remote/", 0) == 0 || path == "/link" ||
        path.rfind("/link/", 0) == 0 || path == "/v1") {
        return Fail(404, "no_route");
    }
    if (!read) {
        return Fail(405, "method_not_allowed");
    }
    HandleWebRoot(path);
}

void HttpSession::HandleRelay(int kindValue) {
    const auto kind = static_cast<RelaySession::Kind>(kindValue);
    if (kind == RelaySession::Kind::kStage) {
        if (!impl_.stageEnable) {
            return Fail(404, "no_route");
        }
        if (impl_.StageLocked(Address())) {
            return Fail(429, "too_many_attempts");
        }
        // Without a stage password the engine lets anyone in, so only trusted peers may come.
        if (impl_.stagePassword.empty() && !impl_.options.allowPasswordless &&
            !IsLoopback(Address()) &&
            std::find(impl_.options.trusted.begin(), impl_.options.trusted.end(), Address()) ==
                impl_.options.trusted.end()) {
            return Fail(403, "stage_password_required");
        }
    } else if (!Authorize(Level::kControl, false)) {
        return;  // the host's remote protocol changes the show: control only
    }
    if (!websocket::is_upgrade(request_)) {
        return Fail(426, "upgrade_required");
    }
    auto relay = std::make_shared<RelaySession>(impl_, std::move(stream_), Address(), kind);
    relay->Start(std::move(request_));
}

void HttpSession::HandleSession() {
    rapidjson::Document body;
    body.Parse(request_.body().c_str(), request_.body().size());
    if (body.HasParseError() || !body.IsObject() || !body.HasMember("password") ||
        !body["password"].IsString()) {
        return Fail(400, "bad_json");
    }
    const auto decision = impl_.access.Authenticate(
        Address(), std::string(body["password"].GetString(), body["password"].GetStringLength()));
    switch (decision.outcome) {
        case AccessControl::Outcome::kClosed:
            return Fail(403, "remote_disabled");
        case AccessControl::Outcome::kLocked: {
            auto response = Make(429, ErrorBody("too_many_attempts"));
            response.set(http::field::retry_after, std::to_string(decision.retryAfter.count()));
            response.keep_alive(false);
            return Send(std::move(response));
        }
        case AccessControl::Outcome::kDenied:
            return Fail(401, "unauthenticated");
        case AccessControl::Outcome::kGranted:
            break;
    }
    const std::string token = impl_.access.CreateSession(decision.level);
    Send(Make(200, "{\"token\":\"" + token + "\",\"access\":\"" +
                       (decision.level == Level::kControl ? "control" : "observe") + "\"}"));
}

void HttpSession::HandleApi(const std::string& target, bool streamed) {
    kx::data::NetworkAPI_v1 request;
    const std::string path = target.substr(0, target.find('?'));
    RouteResult route;
    if (path == "/v1/api") {
        if (request_.method() != http::verb::post) {
            return Fail(405, "method_not_allowed");
        }
        route = BuildRawRequest(request_.body(), request);
    } else {
        const bool read =
            request_.method() == http::verb::get || request_.method() == http::verb::head;
        const auto type = request_[http::field::content_type];
        route = BuildRequest(
            std::string_view(request_.method_string().data(), request_.method_string().size()),
            target, read ? std::string_view() : std::string_view(request_.body()),
            std::string_view(type.data(), type.size()), request);
    }
    if (route.status == 404) {
        // An unknown route answers the same to everyone, so it tells nothing about access.
        return Fail(404, route.error);
    }
    const bool control = route.status == 0 && route.access == Access::kControl;
    if (!Authorize(control ? Level::kControl : Level::kObserve, control)) {
        return;
    }
    if (route.status != 0) {
        return Fail(route.status, route.error);
    }
    impl_.Submit(request, route.raw,
                 [self = shared_from_this(), streamed, raw = route.raw](const EngineAnswer& a) {
                     if (a.status == 503) {
                         return self->Fail(503, "engine_unavailable");
                     }
                     if (a.status == 504) {
                         return self->Fail(504, "engine_timeout");
                     }
                     if (a.status != 0) {
                         return self->Fail(a.status, "bad_engine_answer");
                     }
                     if (streamed && a.answer.status == 200) {
                         if (a.answer.updatePath.empty()) {
                             return self->Fail(409, "not_streamed");
                         }
                         return self->StartStream(a.answer);
                     }
                     auto response =
                         self->Make(a.answer.status, a.answer.body, a.answer.contentType);
                     if (!a.answer.updatePath.empty()) {
                         response.set("X-Zel-Update-Path", a.answer.updatePath);
                     }
                     self->Send(std::move(response));
                 });
}

void HttpSession::StartStream(const Answer& answer) {
    streaming_ = true;
    streamPath_ = answer.updatePath;
    impl_.Subscribe(streamPath_, shared_from_this());
    std::string head =
        "HTTP/1.1 200 OK\r\nServer: zelnet\r\nContent-Type: application/x-ndjson\r\n"
        "Transfer-Encoding: chunked\r\nCache-Control: no-store\r\nX-Content-Type-Options: "
        "nosniff\r\nX-Zel-Update-Path: " +
        std::string();
    // The path is the engine's; it is written only when it is a plain header value.
    for (char c : streamPath_) {
        if (c == '\r' || c == '\n') {
            return Fail(502, "bad_engine_answer");
        }
    }
    head += streamPath_ + "\r\n\r\n";
    outbox_.Push(std::string(), std::move(head));
    Chunk(std::string(), answer.body + "\n");
    // Reading on tells us when the client goes away; a stream client sends nothing more.
    stream_.async_read_some(net::buffer(&probe_, 1),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                                self->closed_ = true;
                                self->impl_.Unsubscribe(self->streamPath_, self.get());
                                if (self->heartbeat_) {
                                    self->heartbeat_->cancel();
                                }
                                if (self->paceTimer_) {
                                    self->paceTimer_->cancel();
                                }
                                self->Close();
                            });
    heartbeat_ = std::make_unique<net::steady_timer>(stream_.get_executor());
    Heartbeat();
}

void HttpSession::Heartbeat() {
    heartbeat_->expires_after(impl_.options.streamHeartbeat);
    heartbeat_->async_wait(
        [weak = std::weak_ptr<HttpSession>(shared_from_this())](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->closed_) {
                return;
            }
            self->Chunk(std::string(), "\n");
            self->Heartbeat();
        });
}

void HttpSession::ArmPacer() {
    const auto due = pacer_.NextDue();
    if (!due || paceArmed_ || closed_) {
        return;
    }
    if (!paceTimer_) {
        paceTimer_ = std::make_unique<net::steady_timer>(stream_.get_executor());
    }
    paceArmed_ = true;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - PaceNow());
    wait = std::clamp(wait, std::chrono::milliseconds(1), PushPacer::kDefaultGap);
    paceTimer_->expires_after(wait);
    paceTimer_->async_wait(
        [weak = std::weak_ptr<HttpSession>(shared_from_this())](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self) {
                return;
            }
            self->paceArmed_ = false;
            if (self->closed_) {
                return;
            }
            for (auto& [path, body] : self->pacer_.TakeDue(PaceNow())) {
                self->ChunkUpdate(path, body);
            }
            self->ArmPacer();
        });
}

void HttpSession::Chunk(const std::string& path, std::string data) {
    if (closed_) {
        return;
    }
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    if (!outbox_.Push(path, size + data + "\r\n")) {
        Log("a stream client fell too far behind; closing it");
        closed_ = true;
        impl_.Unsubscribe(streamPath_, this);
        return Close();
    }
    WriteNext();
}

void HttpSession::WriteNext() {
    if (outbox_.Busy() || outbox_.Empty() || closed_) {
        return;
    }
    net::async_write(stream_, net::buffer(outbox_.Front()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                         self->outbox_.Pop();
                         if (ec) {
                             self->closed_ = true;
                             self->impl_.Unsubscribe(self->streamPath_, self.get());
                             return self->Close();
                         }
                         self->WriteNext();
                     });
}

void HttpSession::HandleMessages(const std::vector<std::string>& segments) {
    // /zelnet/messages and /zelnet/messages/{id}/show
    if (segments.size() == 2 && segments[1] == "messages" &&
        (request_.method() == http::verb::get || request_.method() == http::verb::head)) {
        if (!Authorize(Level::kObserve, false)) {
            return;
        }
        return Send(Make(200, impl_.messageList));
    }
    if (segments.size() == 4 && segments[1] == "messages" && segments[3] == "show") {
        if (request_.method() != http::verb::post) {
            return Fail(405, "method_not_allowed");
        }
        if (!Authorize(Level::kControl, true)) {
            return;
        }
        std::string out;
        std::string error;
        int status = 400;
        if (!BuildShowMessage(impl_.messageList, segments[2], request_.body(), out, status,
                              error)) {
            return Fail(status, error);
        }
        if (!impl_.engineUp) {
            return Fail(503, "engine_unavailable");
        }
        impl_.write(7, impl_.ids.Next(), out);
        return Send(Make(204, std::string(), ""));
    }
    Fail(404, "no_route");
}

void HttpSession::HandleWebRoot(const std::string& path) {
    WebFile file;
    if (!OpenWebFile(impl_.webRoot, path, file)) {
        return Fail(404, "not_found");
    }
    // The files are read whole (at most 64 MiB, and a web root holds small pages).
    std::string body;
    body.resize(file.size);
    size_t got = 0;
    while (got < body.size()) {
        const ssize_t n =
            pread(file.fd, body.data() + got, body.size() - got, static_cast<off_t>(got));
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(file.fd);
    body.resize(got);
    auto response = Make(200, std::move(body), file.contentType);
    response.set(http::field::cache_control, "no-cache");
    response.set("Content-Security-Policy", "default-src 'self'");
    Send(std::move(response));
}

void JsonSession::OnFrame(const std::string& text) {
    rapidjson::Document frame;
    frame.Parse(text.c_str(), text.size());
    if (frame.HasParseError() || !frame.IsObject()) {
        if (level_ == Level::kNone && closeOnBadAuth_) {
            return RefuseLogin(nullptr, 401);
        }
        return Reply(nullptr, 400, std::string(), ErrorBody("bad_json"));
    }
    const rapidjson::Value* id = frame.HasMember("id") ? &frame["id"] : nullptr;
    if (frame.HasMember("auth")) {
        if (!frame["auth"].IsString()) {
            if (level_ == Level::kNone && closeOnBadAuth_) {
                return RefuseLogin(id, 401);
            }
            return Reply(id, 400, std::string(), ErrorBody("bad_json"));
        }
        const std::string secret(frame["auth"].GetString(), frame["auth"].GetStringLength());
        const auto decision = impl_.access.Login(slot_.Address(), secret);
        if (decision.outcome != AccessControl::Outcome::kGranted) {
            const int status = decision.outcome == AccessControl::Outcome::kLocked   ? 429
                               : decision.outcome == AccessControl::Outcome::kClosed ? 403
                                                                                     : 401;
            return RefuseLogin(id, status);
        }
        level_ = decision.level;
        key_ = "t:" + secret;
        authTimer_.cancel();
        return Reply(id, 200, std::string(),
                     std::string("{\"access\":\"") +
                         (level_ == Level::kControl ? "control" : "observe") + "\"}");
    }
    if (level_ == Level::kNone) {
        return RefuseLogin(id, 401);
    }
    if (frame.HasMember("unsubscribe")) {
        if (!frame["unsubscribe"].IsString()) {
            return Reply(id, 400, std::string(), ErrorBody("bad_json"));
        }
        std::string path(frame["unsubscribe"].GetString(), frame["unsubscribe"].GetStringLength());
        auto asked = requestedPaths_.find(path);
        if (asked != requestedPaths_.end()) {
            path = asked->second;
            requestedPaths_.erase(asked);
        }
        for (auto it = requestedPaths_.begin(); it != requestedPaths_.end();) {
            it = it->second == path ? requestedPaths_.erase(it) : std::next(it);
        }
        const bool had = subscribed_.erase(path) > 0;
        impl_.Unsubscribe(path, this);
        pacer_.Forget(path);
        return Reply(id, had ? 200 : 404, path, std::string());
    }
    if (frame.HasMember("subscribe")) {
        if (!frame["subscribe"].IsString()) {
            return Reply(id, 400, std::string(), ErrorBody("bad_json"));
        }
        if (subscribed_.size() >= kMaxSubscriptions) {
            return Reply(id, 429, std::string(), ErrorBody("too_many_subscriptions"));
        }
        static const rapidjson::Value kNoId;
        return Submit(id != nullptr ? *id : kNoId, "GET", frame["subscribe"].GetString(),
                      std::string(), true);
    }
    if (!frame.HasMember("path") || !frame["path"].IsString()) {
        return Reply(id, 400, std::string(), ErrorBody("bad_request"));
    }
    std::string method = "GET";
    if (frame.HasMember("method")) {
        if (!frame["method"].IsString()) {
            return Reply(id, 400, std::string(), ErrorBody("bad_request"));
        }
        method = frame["method"].GetString();
    }
    std::string body;
    if (frame.HasMember("body") && !frame["body"].IsNull()) {
        rapidjson::StringBuffer b;
        rapidjson::Writer<rapidjson::StringBuffer> w(b);
        frame["body"].Accept(w);
        body.assign(b.GetString(), b.GetSize());
    }
    static const rapidjson::Value kNull;
    Submit(id != nullptr ? *id : kNull, method, frame["path"].GetString(), std::move(body), false);
}

void JsonSession::Submit(const rapidjson::Value& idValue, std::string method, std::string path,
                         std::string body, bool subscribe) {
    // The id is echoed back; keep a copy beyond this frame's document.
    auto id = std::make_shared<rapidjson::Document>();
    id->CopyFrom(idValue, id->GetAllocator());
    if (inFlight_ >= kMaxInFlight) {
        return Reply(id.get(), 429, std::string(), ErrorBody("too_many_requests"));
    }
    kx::data::NetworkAPI_v1 request;
    RouteResult route;
    if (path == "/v1/api" && method == "POST") {
        route = BuildRawRequest(body, request);
    } else {
        route = BuildRequest(method, path, body, "application/json", request);
    }
    if (route.status != 0) {
        return Reply(id.get(), route.status, std::string(), ErrorBody(route.error));
    }
    const bool control = route.access == Access::kControl;
    if (control && level_ != Level::kControl) {
        return Reply(id.get(), 403, std::string(), ErrorBody("UNAUTHORIZED"));
    }
    if (control && !impl_.access.TakeControlSlot(key_)) {
        return Reply(id.get(), 429, std::string(), ErrorBody("too_many_requests"));
    }
    ++inFlight_;
    impl_.Submit(
        request, false, [self = shared_from_this(), id, subscribe, path](const EngineAnswer& a) {
            --self->inFlight_;
            if (self->closed_) {
                return;
            }
            if (a.status != 0) {
                return self->Reply(id.get(), a.status, std::string(),
                                   ErrorBody(a.status == 503   ? "engine_unavailable"
                                             : a.status == 504 ? "engine_timeout"
                                                               : "bad_engine_answer"));
            }
            if (subscribe && a.answer.status == 200) {
                if (a.answer.updatePath.empty()) {
                    return self->Reply(id.get(), 409, std::string(), ErrorBody("not_streamed"));
                }
                if (self->subscribed_.insert(a.answer.updatePath).second) {
                    self->impl_.Subscribe(a.answer.updatePath, self);
                }
                self->requestedPaths_[path] = a.answer.updatePath;
            }
            self->Reply(id.get(), a.answer.status, a.answer.updatePath, a.answer.body);
        });
}

// The peer's address, within the connection bounds; else the socket is closed.
bool AdmitPeer(Impl& impl, int fd, std::string& address, bool& v6) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        close(fd);
        return false;
    }
    v6 = peer.ss_family == AF_INET6;
    if (v6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
    } else {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    }
    address = text;
    bool full = false;
    {
        std::lock_guard lock(impl.shared.mutex);
        auto per = impl.shared.perAddress.find(address);
        full = impl.shared.connections >= impl.options.maxConnections ||
               (per != impl.shared.perAddress.end() && per->second >= impl.options.maxPerAddress);
    }
    if (full) {
        close(fd);
        return false;
    }
    return true;
}

}  // namespace

ApiServer::ApiServer(Options options, EngineWrite write) {
    if (!options.clock) {
        options.clock = [] { return std::chrono::steady_clock::now(); };
    }
    size_t threads = options.ioThreads;
    if (threads == 0) {
        threads = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    }
    threads = std::min(threads, kMaxIoThreads);
    shared_ = std::make_unique<Shared>(options);
    const uint16_t nonce = IdSource::NewNonce();
    for (size_t i = 0; i < threads; ++i) {
        shards_.push_back(std::make_unique<Impl>(options, write, *shared_, nonce, i));
    }
    for (auto& shard : shards_) {
        shard->work.emplace(shard->io.get_executor());
        shard->sweep = std::make_unique<net::steady_timer>(shard->io);
        shard->ScheduleSweep();
        shard->thread = std::thread([impl = shard.get()] { impl->io.run(); });
    }
}

ApiServer::~ApiServer() {
    for (auto& shard : shards_) {
        shard->io.stop();
    }
    for (auto& shard : shards_) {
        shard->thread.join();
    }
    for (auto& shard : shards_) {
        // What refers to sessions goes before the context whose sockets the sessions hold.
        shard->pending.clear();
        shard->subscribers.clear();
        shard->relays.clear();
        shard->imageRequests.clear();
        shard->sweep.reset();
    }
    shards_.clear();
    shared_.reset();
}

ApiServer::Impl& ApiServer::NextShard() {
    return *shards_[shared_->nextShard++ % shards_.size()];
}

ApiServer::Impl* ApiServer::ShardOf(uint64_t id) {
    const size_t shard = static_cast<size_t>((id >> kShardShift) & 0xFF);
    return shard < shards_.size() ? shards_[shard].get() : nullptr;
}

void ApiServer::Adopt(int fd) {
    Impl& shard = NextShard();
    net::post(shard.io, [impl = &shard, fd] {
        std::string address;
        bool v6 = false;
        if (!AdmitPeer(*impl, fd, address, v6)) {
            return;
        }
        tcp::socket socket(impl->io);
        beast::error_code ec;
        socket.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
        if (ec) {
            close(fd);
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<HttpSession>(*impl, std::move(socket), address)->Start();
    });
}

void ApiServer::AdoptStream(int fd) {
    Impl& shard = NextShard();
    net::post(shard.io, [impl = &shard, fd] {
        std::string address;
        bool v6 = false;
        if (!AdmitPeer(*impl, fd, address, v6)) {
            return;
        }
        tcp::socket socket(impl->io);
        beast::error_code ec;
        socket.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
        if (ec) {
            close(fd);
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<LineSession>(*impl, std::move(socket), address)->Start();
    });
}

void ApiServer::Configure(const kx::data::ZelApiNetworkConfiguration& configuration) {
    AccessConfig access;
    access.remoteEnable = configuration.enable_network() && configuration.remote_enable();
    access.controlEnable = configuration.remote_control_enable();
    access.observeEnable = configuration.remote_observe_enable();
    access.controlPassword = configuration.remote_control_password();
    access.observePassword = configuration.remote_observe_password();
    shared_->access.Configure(access);
    for (auto& shard : shards_) {
        net::post(shard->io,
                  [impl = shard.get(), root = configuration.web_resource_root(),
                   name = configuration.network_name(), stage = configuration.stage_enable(),
                   stagePassword = configuration.stage_password()] {
                      impl->stagePassword = stagePassword;
                      impl->webRoot = root;
                      impl->networkName = name;
                      impl->stageEnable = stage;
                  });
    }
}

void ApiServer::OnEngineData(uint64_t peer, const char* data, uint64_t length) {
    // Parsed and turned into JSON here, on the hub's delivery thread: the I/O threads only send.
    if (length > static_cast<uint64_t>(INT_MAX)) {
        return;
    }
    if (peer != 0) {
        Impl* shard = ShardOf(peer);
        if (shard == nullptr) {
            return;
        }
        auto answer = shared_->answers.Convert(shard->IsRawRequest(peer),
                                               std::string_view(data, static_cast<size_t>(length)));
        net::post(shard->io, [impl = shard, peer, answer = std::move(answer)] {
            impl->Complete(peer, *answer);
        });
        return;
    }
    kx::data::ZelApiOut out;
    if (!out.ParseFromArray(data, static_cast<int>(length)) || !out.has_network_api_v1() ||
        !out.network_api_v1().has_action() ||
        !out.network_api_v1().action().has_update_identifier()) {
        return;
    }
    const auto& action = out.network_api_v1().action();
    auto body = std::make_shared<const std::string>(ResponseJson(action));
    for (auto& shard : shards_) {
        net::post(shard->io, [impl = shard.get(), path = action.update_identifier(), body] {
            impl->FanOut(path, *body);
        });
    }
}

void ApiServer::OnEngineEndpoint(bool up) {
    for (auto& shard : shards_) {
        net::post(shard->io, [impl = shard.get(), up] {
            impl->engineUp = up;
            if (!up) {
                impl->FailAll(503);
            }
        });
    }
}

void ApiServer::OnRelayData(int endpoint, uint64_t peer, const char* data, uint64_t length) {
    Impl* shard = ShardOf(peer);
    if (shard == nullptr) {
        return;
    }
    net::post(shard->io, [impl = shard, peer, bytes = std::string(data, length)]() mutable {
        auto it = impl->relays.find(peer);
        if (it == impl->relays.end()) {
            return;
        }
        if (auto relay = it->second.lock()) {
            relay->FromEngine(std::move(bytes));
        }
    });
    (void)endpoint;  // peer ids are unique over both relays
}

void ApiServer::OnImageData(uint64_t request, const char* data, uint64_t length) {
    Impl* shard = ShardOf(request);
    if (shard == nullptr) {
        return;
    }
    net::post(shard->io, [impl = shard, request, bytes = std::string(data, length)]() mutable {
        impl->CompleteImage(request, std::move(bytes));
    });
}

void ApiServer::OnMessageList(std::string json) {
    auto shared = std::make_shared<const std::string>(std::move(json));
    for (auto& shard : shards_) {
        net::post(shard->io, [impl = shard.get(), shared] { impl->messageList = *shared; });
    }
}

void ApiServer::ExpireNow() {
    for (auto& shard : shards_) {
        std::promise<void> done;
        net::post(shard->io, [impl = shard.get(), &done] {
            impl->Expire();
            done.set_value();
        });
        done.get_future().wait();
    }
}

ApiServer::Stats ApiServer::GetStats() {
    Stats total;
    for (auto& shard : shards_) {
        std::promise<Stats> result;
        net::post(shard->io, [impl = shard.get(), &result] {
            Stats s;
            s.pending = impl->pending.size();
            for (const auto& [path, list] : impl->subscribers) {
                for (const auto& w : list) {
                    s.subscribers += w.expired() ? 0 : 1;
                }
            }
            s.expired = impl->expired;
            result.set_value(s);
        });
        const Stats s = result.get_future().get();
        total.pending += s.pending;
        total.subscribers += s.subscribers;
        total.expired += s.expired;
    }
    std::lock_guard lock(shared_->mutex);
    total.connections = shared_->connections;
    return total;
}

}  // namespace zelnet::api
