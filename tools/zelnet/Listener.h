#pragma once

// One listening TCP socket. Until the API server lands every connection is answered with 503 and
// closed, so a client learns the helper is there but serves nothing yet.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zelnet {

class Listener {
public:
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

    int fd_ = -1;
    uint16_t boundPort_ = 0;
    uint16_t requestedPort_ = 0;
    std::string address_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zelnet
