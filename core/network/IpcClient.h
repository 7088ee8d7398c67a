#pragma once

// What every hub client of the engine shares: the connection it writes through, the handler
// interface the command director drives, and the host's network callbacks.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "zelcore/zelcore.h"

struct zel_ipc_connection;

namespace zel {

// The connection of `connect_to_hub`; the last reference hands it to `disconnect_from_hub`.
using HubConnection = std::shared_ptr<zel_ipc_connection>;
HubConnection ConnectToHub(void* context, int clientId);

// Bytes handed between clients: a view.
struct ClientDataBuffer {
    const char* data = nullptr;
    uint64_t length = 0;
};

// The host's callbacks record. Read and written only through SharedWebSocketCallbacks, so the
// delivery threads never see a half-written record.
struct WebSocketCallbacks {
    ZelWSOpenedCallback on_open = nullptr;
    ZelWSClosedCallback on_close = nullptr;
    ZelWSMessageCallback on_message = nullptr;
    void* user_data = nullptr;
};

class SharedWebSocketCallbacks {
public:
    void Set(const WebSocketCallbacks& callbacks) {
        std::lock_guard lock(mutex_);
        callbacks_ = callbacks;
    }
    WebSocketCallbacks Get() const {
        std::lock_guard lock(mutex_);
        return callbacks_;
    }

private:
    mutable std::mutex mutex_;
    WebSocketCallbacks callbacks_;
};

// Input and output records of on_message: a ZelDataBuffer the host sees, plus the flag.
struct HostDataRecord {
    ZelDataBuffer buffer{nullptr, 0};
    uint32_t flag = 0;
};

class IpcClient {
public:
    virtual ~IpcClient() = default;

    void SetConnection(std::weak_ptr<zel_ipc_connection> connection) {
        std::lock_guard lock(connectionMutex_);
        connection_ = std::move(connection);
    }
    // Empty (or holding null) when the client is not started.
    HubConnection Connection() const {
        std::lock_guard lock(connectionMutex_);
        return connection_.lock();
    }
    bool Started() const {
        auto c = Connection();
        return c && c.get() != nullptr;
    }

    // The data callback given to register_endpoint with the handler as user value.
    static void DispatchData(void* context, int unread, uint64_t clientId, const char* data,
                             uint64_t length, void* user);

protected:
    // write_data on the started connection; false (nothing written) when not started.
    bool Write(int endpoint, uint64_t clientId, const ClientDataBuffer& bytes) const;
    bool Register(int endpoint, void* user) const;

private:
    mutable std::mutex connectionMutex_;
    std::weak_ptr<zel_ipc_connection> connection_;
};

class ICommandListener : public IpcClient {
public:
    virtual void OnData(uint64_t clientId, const ClientDataBuffer& bytes) = 0;
    virtual void Send(uint64_t clientId, const ClientDataBuffer& bytes) = 0;
    virtual void RegisterEndpoint(const SharedWebSocketCallbacks* callbacks) = 0;
    virtual void SetConfiguration(const ClientDataBuffer& bytes) {}
};

// The texts a client reports to the host when it is used before it is started.
namespace client_texts {
inline constexpr std::string_view kRegisterApi =
    " The client must be started and context set before registering an endpoint.";
inline constexpr std::string_view kRegisterAnd =
    " The client must be started and context set before registering and endpoint.";
inline constexpr std::string_view kRegister =
    "The client must be started and context set before registering an endpoint.";
inline constexpr std::string_view kWrite =
    "The client must be started and context set before writing data.";
inline constexpr std::string_view kSend =
    "The client must be started and context set before sending data.";
}  // namespace client_texts

}  // namespace zel
