/*
 * Serves one listening TCP socket from a single background thread. Open binds the socket, fills in
 * the fields and starts the thread; the thread polls, accepts and passes each client to the
 * handler, or answers 503 itself; Close stops and joins it. The descriptor fields need no lock,
 * because they are written before the thread starts, by the thread itself or after the join. The
 * stop flag and the two counters are atomic, as they are shared while it runs.
 */
#include "tools/zelnet/Listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zelnet {

Listener::~Listener() {
    Close();
}

bool Listener::Open(const std::string& address, uint16_t port, std::string& error) {
    Close();
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        error = "not an IP address: " + address;
        return false;
    }
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) {
        // Without this a socket on :: could also claim the IPv4 side of the port, and a separate
        // IPv4 listener could not share the number.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 128) != 0) {
        error = std::strerror(errno);
        close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    // With port 0 the kernel picks the port, so the real one has to be read back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    boundPort_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    requestedPort_ = port;
    address_ = address;
    fd_ = fd;
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // An earlier Close left this true, and the new thread would leave its loop at once.
    stopping_ = false;
    thread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void Listener::Close() {
    if (fd_ < 0) {
        return;
    }
    stopping_ = true;
    // Wakes the poll and makes accept4 fail with EINVAL, which ends the loop. The descriptor is
    // closed only after the join, or its number could be reused while the thread still accepts on
    // it.
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) {
        thread_.join();
    }
    close(fd_);
    fd_ = -1;
    if (spare_ >= 0) {
        close(spare_);
        spare_ = -1;
    }
    boundPort_ = 0;
}

namespace {

constexpr char kBusyAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

void TurnAway(int client) {
    [[maybe_unused]] auto n = send(client, kBusyAnswer, sizeof kBusyAnswer - 1, MSG_NOSIGNAL);
    close(client);
}

}  // namespace

bool Listener::RefuseWithSpare() {
    if (spare_ < 0) {
        spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        return false;
    }
    // Frees one slot for accept4. Under ENFILE another process may take it first; then accept4
    // fails and the caller pauses.
    close(spare_);
    spare_ = -1;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
        ++refused_;
        TurnAway(client);
    }
    // Comes after TurnAway, whose close gives the slot back. If this fails, spare_ stays -1 and
    // the next call tries again.
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return client >= 0;
}

void Listener::AcceptLoop() {
    bool warned = false;
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            continue;
        }
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            const int error = errno;
            if (error == EINVAL) {
                return;  // shut down
            }
            if (error == EAGAIN || error == EINTR || error == ECONNABORTED) {
                continue;
            }
            ++acceptErrors_;
            if (!warned) {
                warned = true;
                std::fprintf(stderr, "zelnet: cannot accept a client (%s); turning clients away\n",
                             std::strerror(error));
            }
            const bool outOfDescriptors = error == EMFILE || error == ENFILE;
            if (!outOfDescriptors || !RefuseWithSpare()) {
                // The client stays queued and the socket stays readable: without a pause this
                // loop would spin at full speed until a descriptor came free.
                pollfd none{-1, 0, 0};
                poll(&none, 1, 50);
            }
            continue;
        }
        warned = false;
        // The handler runs on this thread, so the next client waits until it returns.
        if (handler_) {
            handler_(client);
            continue;
        }
        TurnAway(client);
    }
}

}  // namespace zelnet
