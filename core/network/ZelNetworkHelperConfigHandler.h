#pragma once

#include "core/network/IpcClient.h"

namespace zel {

// Helper configuration (director kind 9): every configuration the director pushes goes to the
// helper unchanged on endpoint 12; endpoint 13 is registered and what arrives there is dropped.
class ZelNetworkHelperConfigHandler final : public ICommandListener {
public:
    static constexpr int kInEndpoint = 13;
    static constexpr int kOutEndpoint = 12;

    void OnData(uint64_t, const ClientDataBuffer&) override {}
    void Send(uint64_t clientId, const ClientDataBuffer& bytes) override;
    void RegisterEndpoint(const SharedWebSocketCallbacks* callbacks) override;
    void SetConfiguration(const ClientDataBuffer& bytes) override { Send(0, bytes); }
};

// AirPlay (director kind 11). Receiving AirPlay needs a closed render engine and a proprietary
// protocol that this platform does not have: the endpoints exist so the helper finds them, and
// what arrives is dropped with one log line.
class AirplayReceiver final : public ICommandListener {
public:
    static constexpr int kInEndpoint = 15;
    static constexpr int kOutEndpoint = 14;

    void OnData(uint64_t clientId, const ClientDataBuffer& bytes) override;
    void Send(uint64_t clientId, const ClientDataBuffer& bytes) override;
    void RegisterEndpoint(const SharedWebSocketCallbacks* callbacks) override;
};

}  // namespace zel
