/*
 * Accepts SOCKS5 connections on loopback, decides for each whether its host may be reached,
 * connects to an address that passed and then copies bytes both ways. `Start` opens the listening
 * socket and starts the accept thread, which gives each accepted client a thread running `Serve`;
 * that calls `Open` for the checked connection and `Relay` for the traffic. The threads share the
 * connection list under `mutex_` and the eventfd `stopFd_`. Nothing reads that eventfd, so one
 * write by the destructor keeps it readable for every wait, and the threads can be joined before
 * the descriptors close.
 */
#include "platform/webview/AddressProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zel::webview {

namespace {

// SOCKS5 (RFC 1928) as the browser speaks it: no authentication, CONNECT only.
constexpr uint8_t kSocksVersion = 5;
constexpr uint8_t kSocksConnect = 1;
constexpr uint8_t kSocksIpv4 = 1;
constexpr uint8_t kSocksName = 3;
constexpr uint8_t kSocksIpv6 = 4;
constexpr uint8_t kSocksSucceeded = 0;
constexpr uint8_t kSocksFailure = 1;
constexpr uint8_t kSocksNotAllowed = 2;
constexpr uint8_t kSocksHostUnreachable = 4;
constexpr uint8_t kSocksConnectionRefused = 5;
constexpr uint8_t kSocksCommandNotSupported = 7;
constexpr uint8_t kSocksAddressNotSupported = 8;
// A client that does not finish its request within this is dropped.
constexpr auto kProxyHandshakeLimit = std::chrono::seconds(10);

bool ProxyStopped(int stopFd) {
    pollfd p{stopFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Reads exactly `size` bytes from a non-blocking socket before the deadline; false on its end,
// an error, the deadline or the stop.
bool ProxyReadExactly(int fd, int stopFd, uint8_t* out, size_t size,
                      std::chrono::steady_clock::time_point deadline) {
    // The deadline is a point in time, not a limit for each read, so a client that sends a byte
    // now and then gains no time. With a deadline 10 s ahead and 4 s used up, the next wait lasts
    // at most 6000 ms. A `size` of 0 succeeds at once.
    while (size > 0) {
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n > 0) {
            out += n;
            size -= size_t(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 2, int(left.count())) < 0 && errno != EINTR)
            return false;
        if (p[1].revents != 0)
            return false;
    }
    return true;
}

// Writes all of a short reply (the socket's buffer always has room for it).
bool ProxyWriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A full buffer (EAGAIN) counts as a failure too: nothing waits here, so the function
        // suits only replies of a few bytes.
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

void ProxySetPort(sockaddr_storage* address, uint16_t port) {
    if (address->ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
    else if (address->ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
}

}  // namespace

// Brings the spellings of a host to one form before the verdict compares it: `Example.COM.`
// becomes `example.com` and a bare `::1` becomes `[::1]`. A literal already in brackets does not
// parse as IPv6 here, so a second pass changes nothing.
std::string CanonicalWebHost(std::string host) {
    for (char& c : host)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    in6_addr v6;
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        host = "[" + host + "]";
    return host;
}

// Expects a host as `CanonicalWebHost` gives it, since upper-case hex digits in an IPv4 form fail
// the character test. `inet_aton` reads short and hexadecimal forms, so `127.1` gives 127.0.0.1. A
// name of hex letters such as `cafe` passes the character test, but `inet_aton` rejects it. `out`
// is overwritten even on failure; its port stays 0.
bool ParseWebAddressLiteral(const std::string& host, sockaddr_storage* out) {
    std::memset(out, 0, sizeof *out);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
        v6->sin6_family = AF_INET6;
        return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) == 1;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    v4->sin_family = AF_INET;
    return host.find_first_not_of("0123456789abcdefx.") == std::string::npos &&
           ::inet_aton(host.c_str(), &v4->sin_addr) != 0;
}

AddressProxy::AddressProxy(Options options) : options_(std::move(options)) {}

// The order matters. The acceptor is joined first, so the list gets no new entries. The list is
// then moved out so that the joins happen without `mutex_`, which each connection thread needs to
// mark itself done. The descriptors are closed last, when no thread can still poll them; after a
// `Start` that failed half way, whatever it opened is closed here too.
AddressProxy::~AddressProxy() {
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
    }
    if (acceptor_.joinable())
        acceptor_.join();
    std::list<Connection> open;
    {
        std::lock_guard lock(mutex_);
        open.swap(connections_);
    }
    for (Connection& connection : open) {
        if (connection.thread.joinable())
            connection.thread.join();
    }
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

bool AddressProxy::Start() {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Non-blocking, since a connection that `poll` reported may be gone when `accept4` is called;
    // a blocking call would then wait without seeing the stop.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (stopFd_ < 0 || listenFd_ < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void AddressProxy::AcceptLoop() {
    while (true) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents != 0)
            return;
        // Threads of connections that ended are joined here, never under the lock.
        std::list<Connection> ended;
        size_t open = 0;
        {
            std::lock_guard lock(mutex_);
            for (auto it = connections_.begin(); it != connections_.end();) {
                // `splice` moves the node into `ended`, and `it` then walks that list, so the next
                // entry of `connections_` is taken before.
                auto next = std::next(it);
                if (it->done)
                    ended.splice(ended.end(), connections_, it);
                it = next;
            }
            open = connections_.size();
        }
        for (Connection& connection : ended)
            connection.thread.join();
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // `open` was counted before the accept, but this thread alone adds connections, so it can
        // only be too high. With a limit of 256, a count of 255 lets the client in and 256 closes
        // it.
        if (open >= options_.maxConnections) {
            ::close(client);
            continue;
        }
        std::lock_guard lock(mutex_);
        // List nodes do not move, so the reference the thread keeps stays valid while other
        // entries come and go and when its own is spliced or swapped into another list.
        Connection& connection = connections_.emplace_back();
        // The thread marks itself done under the lock, so it cannot before it is stored.
        connection.thread = std::thread([this, client, &connection] {
            Serve(client);
            std::lock_guard done(mutex_);
            connection.done = true;
        });
    }
}

void AddressProxy::Serve(int client) {
    const auto deadline = std::chrono::steady_clock::now() + kProxyHandshakeLimit;
    uint8_t head[4];
    uint8_t methods[255];
    bool ok = ProxyReadExactly(client, stopFd_, head, 2, deadline) && head[0] == kSocksVersion &&
              head[1] > 0 && ProxyReadExactly(client, stopFd_, methods, head[1], deadline);
    ok = ok && std::memchr(methods, 0, head[1]) != nullptr;  // "no authentication"
    const uint8_t choice[2] = {kSocksVersion, uint8_t(ok ? 0 : 0xff)};
    if (!ok || !ProxyWriteAll(client, choice, sizeof choice) ||
        !ProxyReadExactly(client, stopFd_, head, 4, deadline) || head[0] != kSocksVersion) {
        ::close(client);
        return;
    }
    std::string host;
    uint8_t code = kSocksSucceeded;
    // `head` now holds version, command, a reserved byte and the address type. A raw address is
    // turned into text so that `Open` judges it on the same path as a name; an IPv6 one gets the
    // brackets `ParseWebAddressLiteral` looks for.
    if (head[3] == kSocksIpv4 || head[3] == kSocksIpv6) {
        uint8_t raw[16];
        const bool v4 = head[3] == kSocksIpv4;
        ok = ProxyReadExactly(client, stopFd_, raw, v4 ? 4 : 16, deadline);
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(v4 ? AF_INET : AF_INET6, raw, text, sizeof text);
        // Appended piece by piece: a literal joined with operator+ sets off a false -Wrestrict
        // in optimised builds.
        host.reserve(sizeof text + 2);
        if (!v4) {
            host.push_back('[');
        }
        host.append(text);
        if (!v4) {
            host.push_back(']');
        }
    } else if (head[3] == kSocksName) {
        uint8_t size = 0;
        char name[256];
        ok = ProxyReadExactly(client, stopFd_, &size, 1, deadline) &&
             ProxyReadExactly(client, stopFd_, reinterpret_cast<uint8_t*>(name), size, deadline);
        host = CanonicalWebHost(std::string(name, size));
    } else {
        code = kSocksAddressNotSupported;
    }
    uint8_t portBytes[2] = {};
    // With an unknown address type the length of the address is unknown too, so the port cannot be
    // found; it is not read and the client just gets the code.
    ok = ok &&
         (code != kSocksSucceeded || ProxyReadExactly(client, stopFd_, portBytes, 2, deadline));
    if (!ok) {
        ::close(client);
        return;
    }
    if (code == kSocksSucceeded && head[1] != kSocksConnect)
        code = kSocksCommandNotSupported;
    int server = -1;
    // The port comes high byte first: the bytes 1 and 187 give 256 + 187 = 443.
    if (code == kSocksSucceeded)
        server = Open(host, uint16_t(portBytes[0] << 8 | portBytes[1]), &code);
    const uint8_t reply[10] = {kSocksVersion, code, 0, kSocksIpv4, 0, 0, 0, 0, 0, 0};
    if (server >= 0 && ProxyWriteAll(client, reply, sizeof reply))
        Relay(client, server);
    else if (server < 0)
        ProxyWriteAll(client, reply, sizeof reply);
    if (server >= 0)
        ::close(server);
    ::close(client);
}

int AddressProxy::Open(const std::string& host, uint16_t port, uint8_t* reply) {
    const std::optional<bool> verdict =
        options_.verdict ? options_.verdict(host) : std::optional<bool>();
    // `verdict` has three states. Comparing with an optional that holds false matches a plain no,
    // but not an absent verdict, which goes on to the address checks below. An empty host or port
    // 0 is refused the same way.
    if (verdict == std::optional<bool>(false) || host.empty() || port == 0) {
        *reply = kSocksNotAllowed;
        if (options_.refused)
            options_.refused();
        return -1;
    }
    std::vector<sockaddr_storage> addresses;
    sockaddr_storage literal;
    if (ParseWebAddressLiteral(host, &literal))
        addresses.push_back(literal);
    else
        addresses = Resolve(host);
    if (addresses.empty()) {
        *reply = kSocksHostUnreachable;
        return -1;
    }
    // Unless the host is allowed as such, every address of the name must pass: a name with one
    // private address among public ones would let a later answer choose it.
    if (!verdict.value_or(false) && options_.addressRefused) {
        for (const sockaddr_storage& address : addresses) {
            if (options_.addressRefused(address)) {
                *reply = kSocksNotAllowed;
                if (options_.refused)
                    options_.refused();
                return -1;
            }
        }
    }
    // The addresses are tried in order until one connects, and they are the very ones checked
    // above; a second lookup here could return others. The loop's copy takes the port.
    for (sockaddr_storage address : addresses) {
        if (ProxyStopped(stopFd_))
            break;
        ProxySetPort(&address, port);
        const int fd = options_.connect ? options_.connect(address)
                                        : ConnectWithin(address, options_.connectTimeout, stopFd_);
        if (fd >= 0) {
            // A socket from `options_.connect` may be blocking. `Relay` needs it non-blocking, or
            // a slow server would hold up both directions and the stop.
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            return fd;
        }
    }
    *reply = kSocksConnectionRefused;
    return -1;
}

std::vector<sockaddr_storage> AddressProxy::Resolve(const std::string& name) {
    if (options_.resolve)
        return options_.resolve(name);
    std::vector<sockaddr_storage> out;
    addrinfo hints{};
    // Both families are asked for; the stream type keeps an address from being listed once per
    // socket type. A failed lookup gives an empty list, which `Open` reports as an unreachable
    // host.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return out;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage address{};
        std::memcpy(&address, a->ai_addr, a->ai_addrlen);
        out.push_back(address);
    }
    ::freeaddrinfo(found);
    return out;
}

int AddressProxy::ConnectWithin(const sockaddr_storage& address, std::chrono::milliseconds limit,
                                int stopFd) {
    const socklen_t length =
        address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    // The socket becomes writable when the connect succeeds or fails, so `SO_ERROR` has to tell
    // which. With `stopFd` at -1 only the first entry is polled and `p[1].revents` keeps its 0. A
    // time-out and an interrupted wait both count as failure.
    pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    int error = 0;
    socklen_t size = sizeof error;
    if (::poll(p, stopFd >= 0 ? 2 : 1, int(limit.count())) <= 0 || p[1].revents != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies both ways until both sides ended, either failed, or the proxy stops. Each way holds
// at most one buffer: a side that does not read slows the other down, nothing piles up.
void AddressProxy::Relay(int client, int server) {
    // One direction of the traffic; the bytes from `start` up to `end` are read but not yet sent.
    // If 100 bytes arrive and the other side takes 60, `start` becomes 60, and nothing more is
    // read this way until the last 40 are gone.
    struct Way {
        int from;
        int to;
        std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
        size_t start = 0;
        size_t end = 0;
        bool ended = false;   // `from` sent its end
        bool closed = false;  // and `to` was told
    };
    Way ways[2] = {{client, server}, {server, client}};
    while (!(ways[0].closed && ways[1].closed)) {
        pollfd p[3] = {{client, 0, 0}, {server, 0, 0}, {stopFd_, POLLIN, 0}};
        for (int i = 0; i < 2; ++i) {
            Way& way = ways[i];
            if (!way.ended && way.start == way.end)
                p[i].events |= POLLIN;
            if (way.start < way.end)
                p[1 - i].events |= POLLOUT;
        }
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[2].revents != 0)
            return;
        // `poll` reports POLLHUP and POLLERR even when no events are asked for, so it could return
        // at once again and again; `moved` tells such a round from one that made progress.
        bool moved = false;
        for (int i = 0; i < 2; ++i) {
            Way& way = ways[i];
            if (!way.ended && way.start == way.end && p[i].revents != 0) {
                const ssize_t n = ::recv(way.from, way.buffer.data(), way.buffer.size(), 0);
                moved = moved || n >= 0;
                if (n > 0) {
                    way.start = 0;
                    way.end = size_t(n);
                } else if (n == 0) {
                    way.ended = true;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return;
                }
            }
            if (way.start < way.end && (p[1 - i].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t n = ::send(way.to, way.buffer.data() + way.start, way.end - way.start,
                                         MSG_NOSIGNAL);
                moved = moved || n > 0;
                if (n > 0)
                    way.start += size_t(n);
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return;
            }
            // The end is passed on after the buffered bytes are sent, and for this direction
            // alone: a client that has finished sending can still receive the answer.
            if (way.ended && way.start == way.end && !way.closed) {
                ::shutdown(way.to, SHUT_WR);
                way.closed = true;
                moved = true;
            }
        }
        // A side that hung up or failed while the other cannot take more: nothing will move.
        if (!moved && ((p[0].revents | p[1].revents) & (POLLERR | POLLHUP)) != 0)
            return;
    }
}

}  // namespace zel::webview
