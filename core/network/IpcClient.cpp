/*
 * Connects the engine's clients to the C functions of the IPC hub. Write and Register take a
 * strong reference from the client's weak one for the length of a call and return false without a
 * connection. Received bytes come back through DispatchData to the registered listener.
 */
#include "core/network/IpcClient.h"

#include <climits>

#include "platform/ipc/ZelIpc.h"

namespace zel {

HubConnection ConnectToHub(void* context, int clientId) {
    return HubConnection(connect_to_hub(context, clientId, nullptr),
                         [](zel_ipc_connection* c) { disconnect_from_hub(c); });
}

void IpcClient::DispatchData(void*, int, uint64_t clientId, const char* data, uint64_t length,
                             void* user) {
    auto* listener = static_cast<ICommandListener*>(user);
    if (listener != nullptr) {
        listener->OnData(clientId, ClientDataBuffer{data, length});
    }
}

bool IpcClient::Write(int endpoint, uint64_t clientId, const ClientDataBuffer& bytes) const {
    // Holding this reference keeps the connection from being released by another thread during the
    // write.
    auto connection = Connection();
    if (!connection || connection.get() == nullptr) {
        return false;
    }
    // The library takes an int length; larger blocks cannot be sent whole and are refused.
    if (bytes.length > static_cast<uint64_t>(INT_MAX)) {
        return false;
    }
    write_data(connection.get(), endpoint, clientId, bytes.data, static_cast<int>(bytes.length));
    return true;
}

bool IpcClient::Register(int endpoint, void* user) const {
    auto connection = Connection();
    if (!connection || connection.get() == nullptr) {
        return false;
    }
    // DispatchData casts this user value back to ICommandListener, so callers must pass exactly
    // that pointer type.
    register_endpoint(connection.get(), endpoint, &IpcClient::DispatchData, user);
    return true;
}

}  // namespace zel
