#pragma once

// The helper's HTTP/JSON and websocket server: REST routes and `POST /v1/api` relayed to the
// engine as version-1 requests, `/v1/ws` and newline-delimited JSON update streams fanned out from
// the engine's updates, the message relay, and the web root. Sockets and their library stay in the
// .cpp file; callers only hand over accepted sockets and what arrives from the hub. `/stage` and
// `/remote` are websocket relays to the engine's stage and remote-client endpoints.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx::data {
class ZelApiNetworkConfiguration;
}

namespace zelnet::api {

class ApiServer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Writes to an engine in-endpoint (11 requests, 7 messages) under a peer id.
    using EngineWrite = std::function<void(int endpoint, uint64_t peer, const std::string& bytes)>;

    struct Options {
        Clock clock;  // default: the steady clock
        std::chrono::milliseconds requestTimeout{5000};
        std::chrono::milliseconds sweepInterval{100};
        std::vector<std::string> trusted;    // beside loopback: may use an empty password
        bool allowPasswordless = false;      // any peer may use an empty password
        std::vector<std::string> hostNames;  // Host names accepted beside IP literals
        size_t maxConnections = 256;
        size_t maxPerAddress = 32;  // an IPv6 address counts by its /64
        // Sockets that have not logged in yet (stage displays, websocket and stream clients), in
        // all and per address; each must log in within `wsAuthTimeout`.
        size_t maxUnproven = 64;
        size_t maxUnprovenPerAddress = 8;
        std::chrono::seconds headerTimeout{10};
        std::chrono::seconds keepAlive{60};
        std::chrono::seconds wsAuthTimeout{5};
        std::chrono::seconds streamHeartbeat{15};
        // I/O threads, each with its own sessions (0: half the cores, at most four).
        size_t ioThreads = 0;
        // The secret session tokens are made with. The engine hands every helper it starts the
        // same one, so tokens outlive a restart of the helper; empty: a random one.
        std::string sessionKey;
        // Tells the engine a relayed peer came or went on an in-endpoint (3 remote, 5 stage).
        std::function<void(int endpoint, uint64_t peer, bool open)> announce;
    };

    struct Stats {
        size_t pending = 0;
        size_t connections = 0;
        size_t subscribers = 0;  // live subscriptions over all paths
        uint64_t expired = 0;    // requests answered 504
    };

    ApiServer(Options options, EngineWrite write);
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // Takes over an accepted client socket.
    void Adopt(int fd);
    // Takes over a socket accepted on the TCP stream port (newline-delimited JSON frames).
    void AdoptStream(int fd);
    void Configure(const kx::data::ZelApiNetworkConfiguration& configuration);
    // What the engine wrote to endpoint 10: answers to our request ids, updates to peer 0.
    void OnEngineData(uint64_t peer, const char* data, uint64_t length);
    // Endpoint 11 gained or lost its registrant (the engine's network API handler).
    void OnEngineEndpoint(bool up);
    void OnMessageList(std::string json);
    // What the engine wrote for one relayed peer (2 remote, 4 stage).
    void OnRelayData(int endpoint, uint64_t peer, const char* data, uint64_t length);
    // The engine's answer on endpoint 8 to a stage image request (the image bytes, or none).
    void OnImageData(uint64_t request, const char* data, uint64_t length);
    // Answers overdue requests now (tests drive it with their own clock).
    void ExpireNow();
    Stats GetStats();

    struct Impl;  // internal; public only so the sessions in the .cpp file can name them
    struct Shared;

private:
    Impl& NextShard();
    Impl* ShardOf(uint64_t id);  // the I/O thread an id of ours was made on; null if none

    std::unique_ptr<Shared> shared_;
    std::vector<std::unique_ptr<Impl>> shards_;
};

}  // namespace zelnet::api
