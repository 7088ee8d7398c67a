#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/ClockSyncMachine.h"
#include "core/engine/Controller.h"
#include "core/engine/IIPCHub.h"
#include "platform/process/ProcessManager.h"

struct zel_ipc_hub;

namespace zel {

class RemoteStageService;
class StageEndpoints;
class ZelCommandDirector;

// Runs the IPC hub inside the engine and everything that hangs on it: the network helper process
// (started while networking is on and the hub is up, restarted when it dies), the command
// director (client 0) and the stage endpoints (client 2), and the streaming controller process
// on behalf of the Resi controller.
class ZelIPCHub final : public Controller, public IIPCHub {
public:
    static constexpr int32_t kKind = 5;
    static constexpr const char* kName = "IPC HUB";

    using ClockSyncMachinesCallable =
        std::function<void(const std::vector<ClockSync::SyncMachine>&)>;
    using NetworkListenerCallable = std::function<void(bool enable, uint16_t port)>;
    using LinkCallback = ZelLinkCallback;
    using WebSocketOpened = ZelWSOpenedCallback;
    using WebSocketClosed = ZelWSClosedCallback;
    using WebSocketMessage = ZelWSMessageCallback;

    // Builds the remote stage service and registers it as IRemoteStage.
    ZelIPCHub();
    explicit ZelIPCHub(ProcessManager::Options processOptions);
    ~ZelIPCHub() override;

    ZelResult Send(int32_t handlerKind, uint64_t clientId, const ZelDataBuffer& buffer) override;
    void SetControlTowerEnabled(bool enabled) override;

    void ConnectRenderEngine(ClockSyncMachinesCallable clockSyncMachines,
                             NetworkListenerCallable networkListener);

    ZelResult SetNetworkMessageData(const uint8_t* data, size_t length);
    ZelResult SetConfigurationData(const uint8_t* data, int32_t length);
    void SetWebSocketCallbacks(void* userData, WebSocketOpened opened, WebSocketClosed closed,
                               WebSocketMessage message);
    // 1 when a callback was stored already (the first one stays), else 0.
    ZelResult RegisterLinkCallback(void* unused, LinkCallback callback);
    // -1 for null bytes, a length below 1 or no link callback; otherwise 0. It checks only: the
    // bytes are not used, since the host hands its link actions to the network helper itself.
    ZelResult LinkAction(const uint8_t* data, int32_t length);

    bool StartResiController(std::string_view path, std::vector<std::string> environment,
                             std::function<void()> onStart,
                             std::function<bool(bool, int64_t)> onExit);
    void StopResiController();

    // Where the network helper is: ZEL_NETWORK_HELPER, else "zelnet" beside the host executable.
    static std::string NetworkHelperExecutablePath();
    static std::string FontsFolderPath();
    static std::string ResourcesFolderPath();
    static std::string WebCacheFolderPath();

    std::shared_ptr<RemoteStageService> RemoteStage() const { return remoteStage_; }
    // The stage password from the host's service record: the stage service checks it, and the
    // helper is told it when the network configuration names none.
    void SetStagePassword(const std::string& password);
    ZelCommandDirector& Director() { return *director_; }
    int HubState() const { return hubState_.load(); }
    bool NetworkHelperRunning() const;
    // The running helper's process id, or -1.
    int NetworkHelperPid() const;

    // Runs the hub and the helper for the instance; exposed for tests.
    ZelResult StartIPCHub();
    // The listening socket of socket mode (ZEL_IPC_MODE=socket), empty otherwise.
    std::string HelperSocketPath() const;
    void StopIPCHub();

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    static void OnHubStatus(void* user, int status, int* value);
    bool SocketMode() const;
    void StartControlTower();
    void StopControlTower();

    std::shared_ptr<RemoteStageService> remoteStage_;
    std::unique_ptr<ZelCommandDirector> director_;
    std::unique_ptr<StageEndpoints> stageEndpoints_;
    std::atomic<bool> helperEnabled_{false};
    mutable std::mutex helperMutex_;
    ProcessManager processManager_;
    std::shared_ptr<ProcessManager::ChildProcess> helper_;
    // ZEL_IPC_MODE=socket: the helper is started by hand and reaches the hub's listening socket;
    // the handlers are made while networking is on instead of when a spawned helper starts.
    bool socketMode_ = false;           // under hubMutex_
    std::string helperSocketPath_;      // under hubMutex_
    bool handHelperConnected_ = false;  // under helperMutex_
    std::mutex resiMutex_;
    std::shared_ptr<ProcessManager::ChildProcess> resi_;
    mutable std::mutex hubMutex_;
    zel_ipc_hub* hub_ = nullptr;
    bool tcpStarted_ = false;  // under hubMutex_: tcp_startup ran and awaits its tcp_shutdown
    std::atomic<int> hubState_{1};
    std::atomic<LinkCallback> linkCallback_{nullptr};
};

}  // namespace zel
