#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Sources/Core/Controller.h"
#include "core/network/ClockSyncMachine.h"
#include "core/network/IIPCHub.h"

namespace zel {

class RemoteStageService;

// The IPC hub through which the network helper process and linked machines reach the engine.
// This build has no hub transport yet: it keeps what the host and the instance hand it, has no
// endpoint handlers (so Send delivers nothing) and does not act on link actions.
class ZelIPCHub final : public Controller, public IIPCHub {
public:
    static constexpr int32_t kKind = 5;
    static constexpr const char* kName = "IPC HUB";

    using ClockSyncMachinesCallable =
        std::function<void(const std::vector<ClockSync::SyncMachine>&)>;
    using NetworkListenerCallable = std::function<void(bool enable, uint16_t port)>;
    using LinkCallback = ZelLinkCallback;
    using WebSocketOpened = void (*)(uint64_t id, void* userData, void* reserved, void** context);
    using WebSocketClosed = void (*)(uint64_t id, int32_t code, void* userData, void* context);
    using WebSocketMessage = int32_t (*)(uint64_t id, int32_t zero, void* userData, void* handler,
                                         const ZelDataBuffer* received, ZelDataBuffer* reply);

    // Builds the remote stage service and registers it as IRemoteStage.
    ZelIPCHub();
    ~ZelIPCHub() override;

    ZelResult Send(int32_t handlerKind, uint64_t clientId, const ZelDataBuffer& buffer) override;

    void ConnectRenderEngine(ClockSyncMachinesCallable clockSyncMachines,
                             NetworkListenerCallable networkListener);
    // The director calls these when the network helper reports machines or asks for the
    // listener; exposed so the instance wiring can be exercised.
    void ReportClockSyncMachines(const std::vector<ClockSync::SyncMachine>& machines);
    void SwitchNetworkListener(bool enable, uint16_t port);

    ZelResult SetNetworkMessageData(const uint8_t* data, size_t length);
    ZelResult SetConfigurationData(const uint8_t* data, int32_t length);
    void SetWebSocketCallbacks(void* userData, WebSocketOpened opened, WebSocketClosed closed,
                               WebSocketMessage message);
    // 1 when a callback was stored already (the first one stays), else 0.
    ZelResult RegisterLinkCallback(void* unused, LinkCallback callback);
    // -1 for null bytes, a length below 1 or no link callback; otherwise 2: the action is
    // accepted but not carried out until links exist.
    ZelResult LinkAction(const uint8_t* data, int32_t length);

    std::shared_ptr<RemoteStageService> RemoteStage() const { return remoteStage_; }

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    std::shared_ptr<RemoteStageService> remoteStage_;
    std::mutex mutex_;
    ClockSyncMachinesCallable clockSyncMachines_;
    NetworkListenerCallable networkListener_;
    std::vector<uint8_t> networkMessageData_;
    void* webSocketUserData_ = nullptr;
    WebSocketOpened webSocketOpened_ = nullptr;
    WebSocketClosed webSocketClosed_ = nullptr;
    WebSocketMessage webSocketMessage_ = nullptr;
    std::atomic<LinkCallback> linkCallback_{nullptr};
};

}  // namespace zel
