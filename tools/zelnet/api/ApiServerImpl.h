#pragma once

// The API server's inside, shared by its session files and by nothing else: one I/O thread's
// state, what the threads share, the send queue, credentials and the helpers the sessions use.
// Beast and Asio appear here and in the session files only; ApiServer.h keeps them from callers.

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "common/AddressKey.h"
#include "common/RapidJson.h"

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
#include "tools/zelnet/api/ApiServer.h"
#include "tools/zelnet/api/Messages.h"
#include "tools/zelnet/api/PushPacer.h"
#include "tools/zelnet/api/ReadCache.h"
#include "tools/zelnet/api/Router.h"
#include "tools/zelnet/api/WebRoot.h"
#include "zelApi.pb.h"

namespace zelnet::api {
namespace server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline constexpr size_t kMaxHeader = 8 * 1024;
inline constexpr size_t kMaxWsMessage = 1 << 20;
inline constexpr size_t kMaxQueued = 1 << 20;
inline constexpr size_t kMaxSubscriptions = 64;
inline constexpr int kMaxInFlight = 16;

inline void Log(const std::string& line) {
    // Never given a password, token, query string or body: only routes and outcomes.
    std::fprintf(stderr, "zelnet: %s\n", line.c_str());
}

inline std::string JsonString(std::string_view text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Pushes are paced on the real clock, whatever clock the access rules are given: the pace
// timers wait real time.
inline std::chrono::steady_clock::time_point PaceNow() {
    return std::chrono::steady_clock::now();
}

// The 36-character text form of a UUID (8-4-4-4-12 hexadecimal digits of either case).
inline bool IsUuidText(std::string_view text) {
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

inline std::string ToLower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

inline bool Base64Decode(std::string_view in, std::string& out) {
    std::optional<std::string> decoded = common::DecodeBase64(in);
    out = decoded ? std::move(*decoded) : std::string();
    return decoded.has_value();
}

// One helper-assigned id per request: a random run nonce in the top 16 bits, the I/O thread's
// index in the next 8 (answers find their way back by it) and a counter, so ids are never 0,
// never all ones and never below 2^16.
inline constexpr int kShardShift = 40;
inline constexpr size_t kMaxIoThreads = 16;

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

}  // namespace server

// What the I/O threads share: the access rules, the connection bounds, the stage lockouts and
// the converted answers. Everything else lives in one I/O thread's own Impl.
struct ApiServer::Shared {
    explicit Shared(const Options& options)
        : hotKeys(HotReadKeys()),
          access(options.clock, options.trusted, options.allowPasswordless, options.sessionKey) {}

    // The serialized requests of the reads a remote control polls, as their routes build them.
    static std::vector<std::string> HotReadKeys() {
        std::vector<std::string> keys;
        for (const char* path : {"/v1/timers", "/v1/playlists", "/v1/presentation/slide_index",
                                 "/v1/presentation/active"}) {
            kx::data::NetworkAPI_v1 request;
            if (BuildRequest("GET", path, {}, {}, request).status == 0) {
                keys.push_back(request.SerializeAsString());
            }
        }
        return keys;
    }

    // Whether an observer's read may be answered from the kept answers: the polled ones, and a
    // playlist by its id (built from the library tree alone, like the playlists).
    bool IsHotRead(const kx::data::NetworkAPI_v1& request, const std::string& key) const {
        const auto& action = request.action();
        if (action.has_playlist_request() && action.playlist_request().has_get_playlist()) {
            return true;
        }
        return std::find(hotKeys.begin(), hotKeys.end(), key) != hotKeys.end();
    }

    const std::vector<std::string> hotKeys;
    AccessControl access;  // locks itself
    AnswerCache answers;   // locks itself
    ReadCache reads;       // locks itself
    std::atomic<size_t> nextShard{0};

    std::mutex mutex;                                    // guards what follows
    std::unordered_map<std::string, size_t> perAddress;  // by common::AddressKey
    size_t connections = 0;
    // Sockets that have not logged in yet (stage displays, websocket and stream clients).
    std::unordered_map<std::string, size_t> unprovenPerAddress;  // by common::AddressKey
    size_t unproven = 0;
    struct StageFailures {
        int count = 0;
        std::chrono::steady_clock::time_point windowStart{};
        std::chrono::steady_clock::time_point lockedUntil{};
    };
    std::unordered_map<std::string, StageFailures> stageFailures;  // by common::AddressKey
};

namespace server {

// One I/O thread and the sessions it runs; only that thread touches this state unless said
// otherwise.
struct Shard {
    Shard(const ApiServer::Options& o, ApiServer::EngineWrite w, ApiServer::Shared& s,
          uint16_t nonce, size_t shard)
        : options(o), write(std::move(w)), shared(s), access(s.access), ids(nonce, shard) {
        options.sessionKey.clear();
    }

    ApiServer::Options options;
    ApiServer::EngineWrite write;
    ApiServer::Shared& shared;
    AccessControl& access;
    IdSource ids;
    struct Pending {
        std::chrono::steady_clock::time_point deadline;
        bool raw = false;
        Completion done;
        bool change = false;  // may change something: the kept reads wait for its answer
        std::string hotKey;   // a hot read: its answer may be kept, under this ticket
        uint64_t ticket = 0;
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
                if (it->second.change) {
                    shared.reads.ChangeDone();
                }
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

    // Sends one request to the engine; `done` runs on the I/O thread with its answer (at once
    // when a hot read is answered from the kept answers). `change`: the request may change
    // something (anything but an observer's read).
    void Submit(const kx::data::NetworkAPI_v1& request, bool raw, Completion done, bool change) {
        if (!engineUp) {
            EngineAnswer a;
            a.status = 503;
            done(a);
            return;
        }
        std::string hotKey;
        if (!raw && !change) {
            std::string key = request.SerializeAsString();
            if (shared.IsHotRead(request, key)) {
                if (auto kept = shared.reads.Find(key)) {
                    done(*kept);
                    return;
                }
                hotKey = std::move(key);
            }
        }
        kx::data::ZelApiIn envelope;
        *envelope.mutable_network_api_v1() = request;
        const uint64_t id = ids.Next();
        Pending entry{Now() + options.requestTimeout, raw, std::move(done), change, {}, 0};
        if (!hotKey.empty()) {
            entry.ticket = shared.reads.ReadSent();
            entry.hotKey = std::move(hotKey);
        }
        if (change) {
            shared.reads.ChangeSent();
        }
        pending[id] = std::move(entry);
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

    void Complete(uint64_t peer, const std::shared_ptr<const EngineAnswer>& answer) {
        auto it = pending.find(peer);
        if (it == pending.end()) {
            return;  // answered late (after its 504) or not ours
        }
        Pending p = std::move(it->second);
        pending.erase(it);
        Forget(peer, p);
        if (p.change) {
            shared.reads.ChangeDone();
        } else if (!p.hotKey.empty()) {
            shared.reads.ReadAnswered(p.hotKey, p.ticket, answer);
        }
        p.done(*answer);
    }

    void FailAll(int status) {
        auto all = std::move(pending);
        pending.clear();
        {
            std::lock_guard lock(rawMutex);
            rawIds.clear();
        }
        for (auto& [id, p] : all) {
            if (p.change) {
                shared.reads.ChangeDone();
            }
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
        auto it = shared.stageFailures.find(common::AddressKey(address));
        return it != shared.stageFailures.end() && now < it->second.lockedUntil;
    }
    // True when this failure locks the address out.
    bool StageFailed(const std::string& address) {
        const auto now = Now();
        std::lock_guard lock(shared.mutex);
        if (shared.stageFailures.size() > 4096) {
            shared.stageFailures.clear();
        }
        auto& f = shared.stageFailures[common::AddressKey(address)];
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

}  // namespace server

struct ApiServer::Impl : server::Shard {
    using Shard::Shard;
};

namespace server {

using Impl = ApiServer::Impl;

// Counts a connection for its whole life, whatever session type holds it.
class ConnectionSlot {
public:
    ConnectionSlot(Impl& impl, std::string address)
        : impl_(impl), address_(std::move(address)), key_(common::AddressKey(address_)) {
        std::lock_guard lock(impl_.shared.mutex);
        ++impl_.shared.connections;
        ++impl_.shared.perAddress[key_];
    }
    ~ConnectionSlot() {
        std::lock_guard lock(impl_.shared.mutex);
        --impl_.shared.connections;
        auto it = impl_.shared.perAddress.find(key_);
        if (it != impl_.shared.perAddress.end() && --it->second == 0) {
            impl_.shared.perAddress.erase(it);
        }
    }
    const std::string& Address() const { return address_; }

private:
    Impl& impl_;
    std::string address_;
    std::string key_;
};

// One of the bounded places of sockets that have not logged in yet, held from the socket's
// start until it logs in or closes. Few per address and few in all, so sockets that never log in
// cannot keep out a client that would.
class UnprovenSlot {
public:
    explicit UnprovenSlot(Impl& impl) : impl_(impl) {}
    ~UnprovenSlot() { Release(); }
    UnprovenSlot(const UnprovenSlot&) = delete;
    UnprovenSlot& operator=(const UnprovenSlot&) = delete;

    // False when the address or the server has no place left.
    bool Take(const std::string& address) {
        if (held_) {
            return true;
        }
        const std::string key = common::AddressKey(address);
        std::lock_guard lock(impl_.shared.mutex);
        auto& mine = impl_.shared.unprovenPerAddress[key];
        if (impl_.shared.unproven >= impl_.options.maxUnproven ||
            mine >= impl_.options.maxUnprovenPerAddress) {
            if (mine == 0) {
                impl_.shared.unprovenPerAddress.erase(key);
            }
            return false;
        }
        ++mine;
        ++impl_.shared.unproven;
        key_ = key;
        held_ = true;
        return true;
    }
    void Release() {
        if (!held_) {
            return;
        }
        held_ = false;
        std::lock_guard lock(impl_.shared.mutex);
        --impl_.shared.unproven;
        auto it = impl_.shared.unprovenPerAddress.find(key_);
        if (it != impl_.shared.unprovenPerAddress.end() && --it->second == 0) {
            impl_.shared.unprovenPerAddress.erase(it);
        }
    }

private:
    Impl& impl_;
    std::string key_;
    bool held_ = false;
};

struct Credentials {
    enum class Kind { kNone, kPassword, kToken, kBad } kind = Kind::kNone;
    std::string secret;
};

inline Credentials ReadCredentials(const Request& request) {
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

inline AccessControl::Decision Decide(Impl& impl, const std::string& address,
                                      const Credentials& c) {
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

inline std::string SessionKey(const std::string& address, const Credentials& c) {
    return c.kind == Credentials::Kind::kToken ? "t:" + c.secret : "a:" + address;
}

inline bool ClientIsJson(const Request& request) {
    const auto type = request[http::field::content_type];
    const std::string lower = ToLower(std::string_view(type.data(), type.size()));
    return lower.rfind("application/json", 0) == 0;
}

enum class RelayKind { kRemote, kStage };

// Each takes over its connection and keeps itself alive for as long as the connection lasts.
void StartHttpSession(Impl& impl, tcp::socket socket, std::string address);
void StartLineSession(Impl& impl, tcp::socket socket, const std::string& address);
void StartWsSession(Impl& impl, beast::tcp_stream stream, std::string address, Level level,
                    std::string key, Request request);
void StartRelaySession(Impl& impl, beast::tcp_stream stream, std::string address, RelayKind kind,
                       Request request);

}  // namespace server
}  // namespace zelnet::api
