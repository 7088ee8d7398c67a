#pragma once

// The helper's core: its client of the engine's hub, the configuration it applies (diffed against
// the last one), its listeners and the server state it reports.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/zelnet/Listener.h"

struct zel_ipc_connection;

namespace zelnet {

class ZelnetApp {
public:
    // Endpoints the engine writes to and the helper registers, configuration first.
    static constexpr int kOutEndpoints[] = {12, 6, 10, 2, 4, 8, 14};
    static constexpr int kNetworkApiIn = 11;

    // `bindAddresses`: IP literals, loopback unless configured otherwise.
    explicit ZelnetApp(std::vector<std::string> bindAddresses);
    ~ZelnetApp();

    // Takes over `fd`, the helper's end of the hub link.
    bool Connect(int fd);
    bool LinkOpen() const;
    // Retries a failed bind every five seconds.
    void Tick(std::chrono::steady_clock::time_point now);
    // Closes the listeners and the link.
    void Stop();

    // What arrived on the out-endpoints; called on the library's delivery threads.
    void OnConfiguration(const char* data, uint64_t length);
    void OnMessageList(const char* data, uint64_t length);
    void OnEndpointNotice(int endpoint, int up);

    std::string MessageList() const;

private:
    void ApplyLocked();
    void ReportStateLocked();

    std::vector<std::string> bindAddresses_;
    zel_ipc_connection* connection_ = nullptr;
    mutable std::mutex mutex_;
    bool haveConfiguration_ = false;
    bool enableNetwork_ = false;
    uint32_t port_ = 0;
    bool tcpStreamEnable_ = false;
    uint32_t tcpStreamPort_ = 0;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::unique_ptr<Listener> tcpStream_;
    bool bindFailed_ = false;
    std::chrono::steady_clock::time_point lastAttempt_{};
    std::string messageList_;
};

}  // namespace zelnet
