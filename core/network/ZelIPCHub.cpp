#include "core/network/ZelIPCHub.h"

#include <utility>

#include "Sources/Core/InterfaceRegistry.h"
#include "core/network/RemoteStageService.h"

namespace zel {

ZelIPCHub::ZelIPCHub()
    : Controller(kKind, kName), remoteStage_(std::make_shared<RemoteStageService>()) {
    InterfaceRegistry::Instance().Set<IRemoteStage>(remoteStage_);
}

ZelIPCHub::~ZelIPCHub() = default;

ZelResult ZelIPCHub::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    return 0;
}

ZelResult ZelIPCHub::OnShutdown() {
    return 0;
}

ZelResult ZelIPCHub::Send(int32_t, uint64_t, const ZelDataBuffer&) {
    return 0;  // no handler is registered for any kind yet, so nothing is sent
}

void ZelIPCHub::ConnectRenderEngine(ClockSyncMachinesCallable clockSyncMachines,
                                    NetworkListenerCallable networkListener) {
    std::lock_guard lock(mutex_);
    clockSyncMachines_ = std::move(clockSyncMachines);
    networkListener_ = std::move(networkListener);
}

void ZelIPCHub::ReportClockSyncMachines(const std::vector<ClockSync::SyncMachine>& machines) {
    ClockSyncMachinesCallable callable;
    {
        std::lock_guard lock(mutex_);
        callable = clockSyncMachines_;
    }
    if (callable) {
        callable(machines);
    }
}

void ZelIPCHub::SwitchNetworkListener(bool enable, uint16_t port) {
    NetworkListenerCallable callable;
    {
        std::lock_guard lock(mutex_);
        callable = networkListener_;
    }
    if (callable) {
        callable(enable, port);
    }
}

ZelResult ZelIPCHub::SetNetworkMessageData(const uint8_t* data, size_t length) {
    std::lock_guard lock(mutex_);
    if (data == nullptr) {
        networkMessageData_.clear();
    } else {
        networkMessageData_.assign(data, data + length);
    }
    return 0;
}

ZelResult ZelIPCHub::SetConfigurationData(const uint8_t*, int32_t) {
    return 0;  // nothing to apply until the hub transport exists
}

void ZelIPCHub::SetWebSocketCallbacks(void* userData, WebSocketOpened opened,
                                      WebSocketClosed closed, WebSocketMessage message) {
    std::lock_guard lock(mutex_);
    webSocketUserData_ = userData;
    webSocketOpened_ = opened;
    webSocketClosed_ = closed;
    webSocketMessage_ = message;
}

ZelResult ZelIPCHub::RegisterLinkCallback(void*, LinkCallback callback) {
    LinkCallback expected = nullptr;
    return linkCallback_.compare_exchange_strong(expected, callback) ? 0 : 1;
}

ZelResult ZelIPCHub::LinkAction(const uint8_t* data, int32_t length) {
    if (data == nullptr || length < 1 || linkCallback_.load() == nullptr) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return ZEL_RESULT_NOT_ACTED_ON;
}

}  // namespace zel
