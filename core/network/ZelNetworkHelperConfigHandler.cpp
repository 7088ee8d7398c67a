/*
 * Connects two helper endpoints, one for configuration and one for AirPlay, and sends outgoing
 * bytes on their paired endpoints. Both receiving sides discard their input: the configuration
 * endpoint is registered without a callback, and the AirPlay one logs once and returns.
 */
#include "core/network/ZelNetworkHelperConfigHandler.h"

#include <atomic>
#include <string>

#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "platform/ipc/ZelIpc.h"

namespace zel {

void ZelNetworkHelperConfigHandler::RegisterEndpoint(const SharedWebSocketCallbacks*) {
    auto connection = Connection();
    if (!connection || connection.get() == nullptr) {
        SendErrorToHost(std::string(client_texts::kRegister));
        return;
    }
    // With neither a callback nor a user pointer, nothing that arrives here can reach this object.
    register_endpoint(connection.get(), kInEndpoint, nullptr, nullptr);
}

void ZelNetworkHelperConfigHandler::Send(uint64_t, const ClientDataBuffer& bytes) {
    Write(kOutEndpoint, 0, bytes);  // always to the helper itself
}

void AirplayReceiver::RegisterEndpoint(const SharedWebSocketCallbacks*) {
    if (!Register(kInEndpoint, this)) {
        SendErrorToHost(std::string(client_texts::kRegister));
    }
}

void AirplayReceiver::OnData(uint64_t, const ClientDataBuffer&) {
    // exchange returns the old value, so only the first call, on whichever thread, sees false and
    // logs.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        LogWarning("%s", "AirPlay is not available on this platform; its data is dropped");
    }
}

void AirplayReceiver::Send(uint64_t clientId, const ClientDataBuffer& bytes) {
    if (!Write(kOutEndpoint, clientId, bytes)) {
        SendErrorToHost(std::string(client_texts::kSend));
    }
}

}  // namespace zel
