/*
 * Carries stage display traffic between the hub and the stage service. The hub's static callbacks
 * get the StageEndpoints object as context; they pass stage data and registrations to the handler,
 * which runs the callables registered with it, and image requests straight to the service. Connect
 * gives the handler its connection before it registers the endpoints, so a reply to the first
 * request already has a way out. Disconnect goes the other way: it takes the connection from the
 * handler, closes it, and only then stops the service.
 */
#include "core/network/StageEndpoints.h"

#include <string>

#include "core/engine/IRemoteStage.h"
#include "base/logging/SendErrorToHost.h"
#include "platform/ipc/ZelIpc.h"

namespace zel {

void ZelStageNetworkHandler::RegisterCallbacks(ClientEvent connected, ClientEvent disconnected,
                                               Request request) {
    std::lock_guard lock(mutex_);
    connected_ = std::move(connected);
    disconnected_ = std::move(disconnected);
    request_ = std::move(request);
}

void ZelStageNetworkHandler::SendToClient(uint64_t clientId, const ClientDataBuffer& bytes) {
    if (!Write(kOutEndpoint, clientId, bytes)) {
        SendErrorToHost(std::string(client_texts::kWrite));
    }
}

void ZelStageNetworkHandler::OnClientRequest(uint64_t clientId, const ClientDataBuffer& bytes) {
    Request request;
    {
        // The callable is copied out so that it runs with the mutex free: std::mutex is not
        // recursive, so a callable that registers new callbacks would otherwise deadlock.
        std::lock_guard lock(mutex_);
        request = request_;
    }
    if (!request) {
        return;
    }
    const std::vector<char> reply = request(clientId, bytes);
    // An empty reply means there is nothing to send, unlike an image request, whose empty reply is
    // still written.
    if (!reply.empty()) {
        SendToClient(clientId, ClientDataBuffer{reply.data(), reply.size()});
    }
}

void ZelStageNetworkHandler::OnClientConnected(uint64_t clientId) {
    ClientEvent event;
    {
        std::lock_guard lock(mutex_);
        event = connected_;
    }
    if (event) {
        event(clientId);
    }
}

void ZelStageNetworkHandler::OnClientDisconnected(uint64_t clientId) {
    ClientEvent event;
    {
        std::lock_guard lock(mutex_);
        event = disconnected_;
    }
    if (event) {
        event(clientId);
    }
}

StageEndpoints::StageEndpoints(std::shared_ptr<IRemoteStage> service)
    : handler_(std::make_shared<ZelStageNetworkHandler>()), service_(std::move(service)) {}

StageEndpoints::~StageEndpoints() {
    Disconnect();
}

void StageEndpoints::Connect() {
    HubConnection fresh = ConnectToHub(this, 2);
    HubConnection old;
    {
        // The old connection is moved into a local so that it outlives the new registrations and
        // is released outside the lock.
        std::lock_guard lock(mutex_);
        old = std::move(connection_);
        connection_ = fresh;
    }
    handler_->SetConnection(fresh);
    // The newer registration wins; the old connection's disconnect leaves it alone.
    register_endpoint(fresh.get(), ZelStageNetworkHandler::kInEndpoint, &OnStageData, nullptr);
    set_client_registration_callback(fresh.get(), ZelStageNetworkHandler::kInEndpoint,
                                     &OnStageRegistration);
    register_endpoint(fresh.get(), kImageRequestEndpoint, &OnImageRequest, nullptr);
    old.reset();
    // Runs on each Connect and pairs with the Stop in Disconnect.
    if (service_) {
        service_->Start();
    }
}

void StageEndpoints::Disconnect() {
    HubConnection connection;
    {
        std::lock_guard lock(mutex_);
        connection = std::move(connection_);
    }
    // A second call ends here, as when the destructor follows an explicit Disconnect, so the
    // service is stopped once per connection.
    if (!connection) {
        return;
    }
    handler_->SetConnection({});
    // No stage callback runs once the connection is closed; then the service forgets its clients.
    zel_ipc_close_connection(connection.get());
    connection.reset();
    if (service_) {
        service_->Stop();
    }
    handler_->OnClientDisconnected(static_cast<uint64_t>(-1));
}

void StageEndpoints::OnStageData(void* context, int, uint64_t clientId, const char* data,
                                 uint64_t length, void*) {
    auto* self = static_cast<StageEndpoints*>(context);
    self->handler_->OnClientRequest(clientId, ClientDataBuffer{data, length});
}

void StageEndpoints::OnStageRegistration(void* context, int registered, uint64_t clientId, void*) {
    auto* self = static_cast<StageEndpoints*>(context);
    // Zero means the client has left; any other value means it has arrived.
    if (registered != 0) {
        self->handler_->OnClientConnected(clientId);
    } else {
        self->handler_->OnClientDisconnected(clientId);
    }
}

void StageEndpoints::OnImageRequest(void* context, int, uint64_t clientId, const char* data,
                                    uint64_t length, void*) {
    auto* self = static_cast<StageEndpoints*>(context);
    HubConnection connection;
    {
        // The copied handle keeps the connection object alive for the write below, even if
        // Disconnect takes connection_ in the meantime.
        std::lock_guard lock(self->mutex_);
        connection = self->connection_;
    }
    if (!connection || !self->service_) {
        return;
    }
    const std::string reply = self->service_->HandleImageRequest(std::string(data, length));
    // An empty reply is written too: the client is waiting for an answer.
    write_data(connection.get(), kImageReplyEndpoint, clientId, reply.data(),
               static_cast<int>(reply.size()));
}

}  // namespace zel
