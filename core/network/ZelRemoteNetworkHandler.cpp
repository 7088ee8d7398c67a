/*
 * Carries remote clients' traffic between the IPC endpoints and the host's callbacks.
 * RegisterEndpoint copies the callback record, then opens the handler through registered_; until
 * then data, registrations and sends are dropped. Incoming data goes through on_message, whose
 * answer OnData passes to Send for the same client.
 */
#include "core/network/ZelRemoteNetworkHandler.h"

#include <cstdlib>
#include <string>

#include "base/logging/SendErrorToHost.h"
#include "platform/ipc/ZelIpc.h"

namespace zel {

void ZelRemoteNetworkHandler::RegisterEndpoint(const SharedWebSocketCallbacks* callbacks) {
    auto connection = Connection();
    if (!connection || connection.get() == nullptr) {
        SendErrorToHost(std::string(client_texts::kRegisterAnd));
        return;
    }
    // The record is in place before the flag opens the handler to the delivery threads.
    callbacks_ = callbacks != nullptr ? callbacks->Get() : WebSocketCallbacks{};
    register_endpoint(connection.get(), kInEndpoint, &IpcClient::DispatchData, this);
    registered_ = true;
    // Comes last, because OnClientRegistration ignores every event that finds registered_ still
    // false.
    set_client_registration_callback(connection.get(), kInEndpoint,
                                     &ZelRemoteNetworkHandler::OnClientRegistration);
}

void ZelRemoteNetworkHandler::OnClientRegistration(void*, int registered, uint64_t clientId,
                                                   void* user) {
    auto* self = static_cast<ZelRemoteNetworkHandler*>(user);
    if (self == nullptr || !self->registered_) {
        return;
    }
    const auto& cb = self->callbacks_;
    if (registered != 0) {
        if (cb.on_open != nullptr) {
            // on_open gets the address of a local copy and may replace the pointer in it. What it
            // leaves there is stored back, and on_close later receives that value.
            void* slot = self->hostSlot_.load();
            cb.on_open(clientId, cb.user_data, reinterpret_cast<void*>(intptr_t{0}), &slot);
            self->hostSlot_.store(slot);
        }
    } else if (cb.on_close != nullptr) {
        cb.on_close(clientId, 0, cb.user_data, self->hostSlot_.load());
    }
}

void ZelRemoteNetworkHandler::OnData(uint64_t clientId, const ClientDataBuffer& bytes) {
    if (!registered_ || callbacks_.on_message == nullptr) {
        return;
    }
    HostDataRecord in;
    in.buffer.data = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data));
    in.buffer.length = bytes.length;
    HostDataRecord out;
    const int32_t result = callbacks_.on_message(clientId, 0, callbacks_.user_data, this,
                                                 &in.buffer, &out.buffer);
    // A zero result sends nothing even if a block was filled in. The reply points into that block
    // rather than copying it, so Send has to run before the free below.
    if (result != 0 && out.buffer.data != nullptr) {
        Send(clientId, ClientDataBuffer{reinterpret_cast<const char*>(out.buffer.data),
                                        out.buffer.length});
    }
    // The block is the engine's whatever the result said.
    std::free(out.buffer.data);
}

void ZelRemoteNetworkHandler::Send(uint64_t clientId, const ClientDataBuffer& bytes) {
    if (!registered_) {
        return;
    }
    if (!Write(kOutEndpoint, clientId, bytes)) {
        SendErrorToHost(std::string(client_texts::kWrite));
    }
}

}  // namespace zel
