#pragma once

// One listening TCP socket. Accepted sockets go to the handler; without one a connection is
// answered with 503 and closed. Out of descriptors, the listener keeps serving: it holds one spare
// descriptor, gives it up to accept the waiting client, answers it 503 and closes it, and takes
// the spare back; should even that fail, it waits a little before polling again instead of
// spinning on a connection it cannot take.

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
    // Clients answered 503 and closed for lack of descriptors; accepts that failed.
    uint64_t Refused() const { return refused_; }
    uint64_t AcceptErrors() const { return acceptErrors_; }

private:
    void AcceptLoop();
    // Out of descriptors: takes the waiting client with the spare one and turns it away.
    bool RefuseWithSpare();

    AcceptHandler handler_;
    int fd_ = -1;
    uint16_t boundPort_ = 0;
    uint16_t requestedPort_ = 0;
    std::string address_;
    int spare_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> acceptErrors_{0};
    std::thread thread_;
};

}  // namespace zelnet
