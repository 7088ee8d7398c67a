#pragma once

// The helper's core: its client of the engine's hub, the configuration it applies (diffed against
// the last one), its listeners and the server state it reports.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/zelnet/Listener.h"
#include "tools/zelnet/api/ApiServer.h"
#include "tools/zelnet/link/LinkManager.h"

struct zel_ipc_connection;

namespace kx::data {
class ZelApiNetworkConfiguration;
}

namespace zelnet {

class ZelnetApp {
public:
    // Endpoints the engine writes to and the helper registers, configuration first.
    static constexpr int kOutEndpoints[] = {12, 6, 10, 2, 4, 8, 14};
    static constexpr int kNetworkApiIn = 11;

    static constexpr int kNetworkApiOut = 10;
    static constexpr int kMessagesIn = 7;

    // `bindAddresses`: IP literals, loopback unless configured otherwise.
    // `linkOptions`: the links' time-outs and discovery; the address is the first bind address.
    explicit ZelnetApp(std::vector<std::string> bindAddresses,
                       api::ApiServer::Options serverOptions = {},
                       link::LinkManager::Options linkOptions = {});
    ~ZelnetApp();

    // Takes over `fd`, the helper's end of the hub link.
    bool Connect(int fd);
    // A helper started by hand: the hub's listening socket and its token (64 hex digits).
    bool ConnectSocket(const std::string& path, const std::string& token);
    bool LinkOpen() const;
    // Retries a failed bind every five seconds.
    void Tick(std::chrono::steady_clock::time_point now);
    // Closes the listeners and the link.
    void Stop();

    // What arrived on the out-endpoints; called on the library's delivery threads.
    void OnConfiguration(const char* data, uint64_t length);
    void OnMessageList(const char* data, uint64_t length);
    void OnEndpointNotice(int endpoint, int up);
    void OnApiData(uint64_t peer, const char* data, uint64_t length);

    // The port the API listens on (0 when it does not).
    uint16_t ApiPort() const;
    // The bytes of the configuration applied last (empty before the first): the engine's writes
    // arrive on the library's threads, so whoever wrote one waits for it here.
    std::string AppliedConfiguration() const;
    // The port of the TCP stream (0 when it does not listen).
    uint16_t TcpStreamPort() const;
    api::ApiServer& Server() { return *server_; }
    link::LinkManager& Links() { return *links_; }

    std::string MessageList() const;

private:
    bool RegisterOutEndpoints();
    void ApplyConfigurationLocked(const kx::data::ZelApiNetworkConfiguration& config);
    void ApplyLocked();
    void ReportStateLocked();
    // Hands the links the switches and the port the API listens on; never under mutex_, as the
    // links' change waits for their threads.
    void UpdateLinks();

    std::vector<std::string> bindAddresses_;
    // Set by Connect while the library's threads may already deliver notices that read it.
    std::atomic<zel_ipc_connection*> connection_{nullptr};
    // Declared before the listeners so it outlives the threads that hand it sockets.
    std::unique_ptr<api::ApiServer> server_;
    // Links take their sockets from the API port and hand the rest to the server.
    std::unique_ptr<link::LinkManager> links_;
    mutable std::mutex mutex_;
    bool haveConfiguration_ = false;
    std::string appliedConfiguration_;
    bool enableNetwork_ = false;
    uint32_t port_ = 0;
    bool tcpStreamEnable_ = false;
    uint32_t tcpStreamPort_ = 0;
    bool linkEnable_ = false;
    std::string networkName_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::unique_ptr<Listener> tcpStream_;
    bool bindFailed_ = false;
    std::chrono::steady_clock::time_point lastAttempt_{};
    std::string messageList_;
};

}  // namespace zelnet
