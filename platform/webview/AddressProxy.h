#pragma once

// The only way out of the web page browser: a SOCKS5 proxy on loopback that takes each
// connection by name, resolves the name itself, checks every address and connects only to an
// address it checked. The browser resolves nothing of its own, so a name that answers
// differently a moment later (DNS rebinding) and connections the browser does not pause for
// the host (WebSockets) meet the same check as everything else.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zel::webview {

// A host as a page's URL names it: lower case, without a final dot, IPv6 literals in brackets.
std::string CanonicalWebHost(std::string host);
// An address literal in any form the browser reads as one ("127.1", "0x7f000001", "[::1]").
bool ParseWebAddressLiteral(const std::string& host, sockaddr_storage* out);

class AddressProxy {
public:
    struct Options {
        // Whether a host (lower case; IPv6 literals in brackets) may be reached: true or false
        // whatever it resolves to, or nothing when each of its addresses decides.
        std::function<std::optional<bool>(const std::string& host)> verdict;
        // Whether a resolved address is refused unless the verdict allowed the host.
        std::function<bool(const sockaddr_storage& address)> addressRefused;
        // The addresses of a name (ports unset); the system's resolver when empty.
        std::function<std::vector<sockaddr_storage>(const std::string& name)> resolve;
        // A connected TCP socket to a checked address (port set), or -1; a connect with
        // `connectTimeout` when empty.
        std::function<int(const sockaddr_storage& address)> connect;
        // Called for each connection refused for its address (never with the address).
        std::function<void()> refused;
        std::chrono::milliseconds connectTimeout{10000};
        // Connections open at once; more are closed unanswered.
        size_t maxConnections = 256;
    };

    explicit AddressProxy(Options options);
    // Closes every connection and waits for their threads (a name being resolved finishes
    // within the resolver's own time limit).
    ~AddressProxy();
    AddressProxy(const AddressProxy&) = delete;
    AddressProxy& operator=(const AddressProxy&) = delete;

    // Listens on 127.0.0.1 on a port of the system's choice; false when it cannot.
    bool Start();
    uint16_t Port() const { return port_; }

    // A connected TCP socket to the address within the time limit, or -1; gives up early when
    // `stopFd` (if not -1) becomes readable.
    static int ConnectWithin(const sockaddr_storage& address, std::chrono::milliseconds limit,
                             int stopFd = -1);

private:
    struct Connection {
        std::thread thread;
        bool done = false;
    };
    void AcceptLoop();
    void Serve(int client);
    // The checked connection for a SOCKS5 request, or -1 with the reply code to send.
    int Open(const std::string& host, uint16_t port, uint8_t* reply);
    void Relay(int client, int server);
    std::vector<sockaddr_storage> Resolve(const std::string& name);

    Options options_;
    int listenFd_ = -1;
    int stopFd_ = -1;  // an eventfd: readable once the proxy stops
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<Connection> connections_;
};

}  // namespace zel::webview
