#pragma once

// One listening TCP socket. Accepted sockets go to the handler; without one a connection is
// answered with 503 and closed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace zelnet {

class Listener {
public:
    using AcceptHandler = std::function<void(int fd)>;  // takes over the socket

    explicit Listener(AcceptHandler handler = {}) : handler_(std::move(handler)) {}
    ~Listener();
    // Binds `address` (an IP literal) and `port` (0: any free port). False with `error` set when
    // the address is not an IP literal or the bind fails.
    bool Open(const std::string& address, uint16_t port, std::string& error);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    uint16_t BoundPort() const { return boundPort_; }
    uint16_t RequestedPort() const { return requestedPort_; }
    const std::string& Address() const { return address_; }

private:
    void AcceptLoop();

    AcceptHandler handler_;
    int fd_ = -1;
    uint16_t boundPort_ = 0;
    uint16_t requestedPort_ = 0;
    std::string address_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zelnet
