#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/network/IpcClient.h"

namespace zel {

class IRemoteStage;

// How the remote stage service talks to its clients.
class IRemoteInterface : public IpcClient {
public:
    using Request = std::function<std::vector<char>(uint64_t, const ClientDataBuffer&)>;
    using ClientEvent = std::function<void(uint64_t)>;

    virtual void RegisterCallbacks(ClientEvent connected, ClientEvent disconnected,
                                   Request request) = 0;
    virtual void SendToClient(uint64_t clientId, const ClientDataBuffer& bytes) = 0;
    virtual void OnClientRequest(uint64_t clientId, const ClientDataBuffer& bytes) = 0;
    virtual void OnClientConnected(uint64_t clientId) = 0;
    virtual void OnClientDisconnected(uint64_t clientId) = 0;  // -1: every client
};

// Stage displays: JSON on endpoints 5 (in) and 4 (out).
class ZelStageNetworkHandler final : public IRemoteInterface {
public:
    static constexpr int kInEndpoint = 5;
    static constexpr int kOutEndpoint = 4;

    void RegisterCallbacks(ClientEvent connected, ClientEvent disconnected,
                           Request request) override;
    void SendToClient(uint64_t clientId, const ClientDataBuffer& bytes) override;
    void OnClientRequest(uint64_t clientId, const ClientDataBuffer& bytes) override;
    void OnClientConnected(uint64_t clientId) override;
    void OnClientDisconnected(uint64_t clientId) override;

private:
    std::mutex mutex_;  // guards the callables; they run outside it
    ClientEvent connected_;
    ClientEvent disconnected_;
    Request request_;
};

// The hub's client 2: the stage handler and the stage image requests (9 in, 8 out). Lives as
// long as the hub; only its connection comes and goes with the network helper.
class StageEndpoints {
public:
    static constexpr int kImageRequestEndpoint = 9;
    static constexpr int kImageReplyEndpoint = 8;

    explicit StageEndpoints(std::shared_ptr<IRemoteStage> service);
    ~StageEndpoints();

    void Connect();
    void Disconnect();
    static bool OwnsEndpoint(int endpoint) { return endpoint == 4; }

    std::shared_ptr<ZelStageNetworkHandler> StageHandler() const { return handler_; }

    static void OnStageData(void* context, int, uint64_t clientId, const char* data,
                            uint64_t length, void*);
    static void OnStageRegistration(void* context, int registered, uint64_t clientId, void*);
    static void OnImageRequest(void* context, int, uint64_t clientId, const char* data,
                               uint64_t length, void*);

private:
    std::shared_ptr<ZelStageNetworkHandler> handler_;
    std::shared_ptr<IRemoteStage> service_;
    std::mutex mutex_;
    HubConnection connection_;
};

}  // namespace zel
