#pragma once

#include <atomic>

#include "core/network/IpcClient.h"

namespace zel {

// Remote clients (director kind 1): registrations and data on endpoint 3 go to the host's
// callbacks as kind 0; the host's answers go back on endpoint 2.
class ZelRemoteNetworkHandler final : public ICommandListener {
public:
    static constexpr int kInEndpoint = 3;
    static constexpr int kOutEndpoint = 2;

    void OnData(uint64_t clientId, const ClientDataBuffer& bytes) override;
    void Send(uint64_t clientId, const ClientDataBuffer& bytes) override;
    void RegisterEndpoint(const SharedWebSocketCallbacks* callbacks) override;

    static void OnClientRegistration(void* context, int registered, uint64_t clientId, void* user);

private:
    WebSocketCallbacks callbacks_;  // written before registered_ is set, read after
    std::atomic<void*> hostSlot_{nullptr};
    std::atomic<bool> registered_{false};
};

}  // namespace zel
