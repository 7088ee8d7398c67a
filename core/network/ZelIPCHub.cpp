/*
 * Runs the IPC hub and the processes attached to it, and forwards the host's calls to the command
 * director and the stage service. The network helper runs only when two things hold, in either
 * order: the hub has reported state 0 and the configuration has switched the helper on. Its start
 * callback connects the director and the stage endpoints, and its exit callback disconnects them.
 * In socket mode no process is spawned, and the same connect and disconnect steps run directly.
 * Process objects are created and swapped under a mutex but started and killed outside it, because
 * their callbacks take the same mutex or call the host.
 */
#include "core/network/ZelIPCHub.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "common/HexDigit.h"
#include "common/HostExecutable.h"
#include "common/Random.h"
#include "core/engine/InterfaceRegistry.h"
#include "base/logging/Log.h"
#include "core/network/RemoteStageService.h"
#include "core/network/StageEndpoints.h"
#include "core/network/ZelCommandDirector.h"
#include "platform/ipc/ZelIpc.h"
#include "zelApi.pb.h"

namespace zel {

namespace {

std::string HostFolder() {
    // An unknown host path gives an empty folder, so the paths built on it become relative, such
    // as plain "zelnet".
    const std::string exe = common::GetHostExecutablePath();
    return exe.empty() ? std::string() : std::filesystem::path(exe).parent_path().string();
}

// The helper program reads its end of the hub link from this descriptor.
constexpr const char* kLinkFdVariable = "ZEL_IPC_FD=3";
// The helper's switch for full crash backtraces.
constexpr const char* kBacktraceVariable = "ZELNET_BACKTRACE=full";

// Session tokens of the network API are made under this key. It lives as long as the engine,
// and every helper started gets the same one, so a restarted helper still honours the tokens
// its predecessor handed out.
const std::string& SessionKeyVariable() {
    // A function-local static is initialized once even when threads race for it, so every caller
    // sees the same key. The 32 bytes become 64 hex digits.
    static const std::string variable = [] {
        unsigned char bytes[32];
        zel::FillRandomBytes(bytes, sizeof bytes);
        return "ZELNET_SESSION_KEY=" + common::HexLower(bytes, sizeof bytes);
    }();
    return variable;
}

bool SocketModeRequested() {
    // Only the exact value "socket" selects socket mode; when the variable is unset or different,
    // the hub spawns the helper itself.
    const char* mode = std::getenv("ZEL_IPC_MODE");
    return mode != nullptr && std::string_view(mode) == "socket";
}

}  // namespace

ZelIPCHub::ZelIPCHub() : ZelIPCHub(ProcessManager::Options{}) {}

ZelIPCHub::ZelIPCHub(ProcessManager::Options processOptions)
    : Controller(kKind, kName),
      remoteStage_(std::make_shared<RemoteStageService>()),
      processManager_(std::move(processOptions)) {
    // The director switches the helper through this hub and not through the registry, so it works
    // before the hub is registered there.
    director_ = std::make_unique<ZelCommandDirector>(
        [this](bool enabled) { SetControlTowerEnabled(enabled); });
    stageEndpoints_ = std::make_unique<StageEndpoints>(remoteStage_);
    remoteStage_->Attach(stageEndpoints_->StageHandler());
    InterfaceRegistry::Instance().Set<IRemoteStage>(remoteStage_);
}

ZelIPCHub::~ZelIPCHub() {
    StopIPCHub();
    // No exit callback may run once the director is gone.
    processManager_.Shutdown();
    // These locals take the last references held here and drop them at the end of the destructor,
    // outside both mutexes.
    std::shared_ptr<ProcessManager::ChildProcess> resi, helper;
    {
        std::lock_guard lock(resiMutex_);
        resi = std::move(resi_);
    }
    {
        std::lock_guard lock(helperMutex_);
        helper = std::move(helper_);
    }
    stageEndpoints_.reset();
    director_.reset();
}

ZelResult ZelIPCHub::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    return StartIPCHub();
}

ZelResult ZelIPCHub::OnShutdown() {
    StopIPCHub();
    return 0;
}

ZelResult ZelIPCHub::StartIPCHub() {
    processManager_.CreateJob([](int32_t level, std::string_view text) {
        // The copy supplies the terminating zero that "%s" needs and a string_view doesn't
        // promise.
        const std::string line(text);
        if (level == 0) {
            LogInfo("%s", line.c_str());
        } else if (level == 1) {
            LogWarning("%s", line.c_str());
        } else {
            LogError("%s", line.c_str());
        }
    });
    tcp_startup();
    {
        // Known before the hub reports that it is up, which may start the helper.
        std::lock_guard lock(hubMutex_);
        socketMode_ = SocketModeRequested();
    }
    zel_ipc_hub* hub =
        zel_ipc_hub_start(this, &ZelIPCHub::OnHubStatus, &LogInfo, &LogWarning, &LogError);
    std::string socketPath;
    if (hub != nullptr && SocketMode()) {
        char path[256] = {};
        if (zel_ipc_hub_listen(hub, path, sizeof path) == 0) {
            socketPath = path;
        } else {
            // A failed listen is only logged: the hub still counts as started, and
            // HelperSocketPath stays empty.
            LogError("%s", "Unable to open the IPC hub socket for a network helper");
        }
    }
    {
        // Recorded even when the hub is null, so that StopIPCHub knows there is a tcp_startup to
        // balance.
        std::lock_guard lock(hubMutex_);
        hub_ = hub;
        tcpStarted_ = true;
        helperSocketPath_ = socketPath;
    }
    if (hub == nullptr) {
        // The start's outcome is the instance's to see: a hub that never came up is no success.
        LogError("%s", "Unable to start the IPC hub");
        return ZEL_RESULT_ENGINE_START_FAILED;
    }
    return 0;
}

std::string ZelIPCHub::HelperSocketPath() const {
    std::lock_guard lock(hubMutex_);
    return helperSocketPath_;
}

bool ZelIPCHub::SocketMode() const {
    std::lock_guard lock(hubMutex_);
    return socketMode_;
}

void ZelIPCHub::StopIPCHub() {
    zel_ipc_hub* hub = nullptr;
    bool tcpStarted = false;
    {
        std::lock_guard lock(hubMutex_);
        // Taking both values out under the lock lets one caller do the teardown. The destructor
        // calls this again after OnShutdown and then finds nothing left to stop.
        hub = std::exchange(hub_, nullptr);
        tcpStarted = std::exchange(tcpStarted_, false);
    }
    if (hub != nullptr) {
        // Networking and linking off for the handlers and the helper.
        const std::string empty = kx::data::ZelApiNetworkConfiguration().SerializeAsString();
        director_->SetConfigurationData(ClientDataBuffer{empty.data(), empty.size()});
        // Needed even after the empty configuration: an AirPlay input in the workspace makes the
        // director ask for the helper to stay on. The helper goes before the hub it is linked to.
        StopControlTower();
        zel_ipc_hub_stop(hub);
        hubState_ = 2;
    }
    // Also after a hub that never started: its tcp_startup is balanced exactly once, so the
    // endpoints of the process still get their final callback when the last user stops.
    if (tcpStarted) {
        tcp_shutdown();
    }
    if (hub != nullptr || tcpStarted) {
        processManager_.Shutdown();
    }
}

// Keeps the last reported state in hubState_, where only 0 allows a helper start; an unknown
// status counts as 2. Status 3 carries an endpoint number, and the stage's own endpoint 4 is not
// passed to the director.
void ZelIPCHub::OnHubStatus(void* user, int status, int* value) {
    auto* self = static_cast<ZelIPCHub*>(user);
    switch (status) {
        case 0:
            self->hubState_ = 0;
            self->StartControlTower();
            break;
        case 1:
            self->hubState_ = 1;
            break;
        case 2:
            self->hubState_ = 2;
            break;
        case 3:
            if (value != nullptr && !StageEndpoints::OwnsEndpoint(*value)) {
                self->director_->OnEndpointStatus(*value);
            }
            break;
        case 4:
            break;
        default:
            self->hubState_ = 2;
            break;
    }
}

void ZelIPCHub::SetControlTowerEnabled(bool enabled) {
    // Set before the start or stop, because StartControlTower reads it both on entry and again
    // once the process has started.
    helperEnabled_ = enabled;
    if (enabled) {
        StartControlTower();
    } else {
        StopControlTower();
    }
}

bool ZelIPCHub::NetworkHelperRunning() const {
    // helper_ is set only for a spawned process, so in socket mode this is false and
    // NetworkHelperPid returns -1 even while a helper is connected.
    std::lock_guard lock(helperMutex_);
    return helper_ != nullptr;
}

int ZelIPCHub::NetworkHelperPid() const {
    std::lock_guard lock(helperMutex_);
    return helper_ ? helper_->Pid() : -1;
}

// Called both when the hub comes up and when the helper is switched on. Each call checks all the
// conditions, so whichever event comes last does the start and repeated calls do nothing.
void ZelIPCHub::StartControlTower() {
    if (SocketMode()) {
        {
            std::lock_guard lock(helperMutex_);
            if (!helperEnabled_ || handHelperConnected_ || hubState_ != 0) {
                return;
            }
            // Set before connecting, so a second call that arrives meanwhile returns above.
            handHelperConnected_ = true;
        }
        // What a spawned helper's start does; the hand-started helper comes and goes on its own.
        director_->CreateHandlers();
        stageEndpoints_->Connect();
        return;
    }
    std::shared_ptr<ProcessManager::ChildProcess> child;
    {
        std::lock_guard lock(helperMutex_);
        if (!helperEnabled_ || helper_ || hubState_ != 0) {
            return;
        }
        child = processManager_.Create(NetworkHelperExecutablePath(), {},
                                       {kBacktraceVariable, kLinkFdVariable, SessionKeyVariable()},
                                       false, true);
        // Published before Start, so a concurrent call sees the helper as taken and
        // StopControlTower can withdraw it during the start.
        helper_ = child;
    }
    // The exit callback needs only the identity of the child. Capturing the shared pointer would
    // make the child own itself through its callback and never be freed.
    const ProcessManager::ChildProcess* raw = child.get();
    child->SetSpawnHook([this] {
        // Held across the check and the use of hub_: StopIPCHub must take this mutex to swap the
        // hub out, so it can't stop the hub while the link is being made. Without a hub, no
        // descriptor is passed.
        std::lock_guard lock(hubMutex_);
        const int fd = hub_ != nullptr ? zel_ipc_hub_create_child_link(hub_) : -1;
        return fd >= 0 ? std::vector<int>{fd} : std::vector<int>{};
    });
    child->SetStartCallback([this] {
        director_->CreateHandlers();
        stageEndpoints_->Connect();
    });
    child->SetExitCallback([this, raw](bool stopped, int64_t) {
        director_->Disconnect();
        stageEndpoints_->Disconnect();
        std::shared_ptr<ProcessManager::ChildProcess> dropped;
        bool held = false;
        {
            std::lock_guard lock(helperMutex_);
            // Tells whether this child is still the current helper. After StopControlTower has
            // moved helper_ out, held is false, so the callback returns false and logs no error.
            held = helper_.get() == raw;
            if (!stopped) {
                return held;
            }
            if (held) {
                dropped = std::move(helper_);  // released after the lock, below
            }
        }
        if (held) {
            // Given up on (it never stayed up) rather than stopped by us: the host hears it.
            LogError("%s", "Unable to start Zuvorad Irezu process");
        }
        return false;
    });
    // Started without our lock held: the start callback calls the host.
    const bool started = child->Start();
    bool stopNow = false;
    {
        std::lock_guard lock(helperMutex_);
        if (!started) {
            if (helper_ == child) {
                helper_.reset();
            }
        } else if (helper_ != child || !helperEnabled_) {
            stopNow = true;  // switched off while it was starting
            if (helper_ == child) {
                helper_.reset();
            }
        }
    }
    if (!started) {
        LogError("%s", "Unable to start Zuvorad Irezu process");
    } else if (stopNow) {
        child->Kill(5);
    }
}

// Takes the child and the socket mode flag under the lock and acts on them after it. The exit
// callback locks helperMutex_ too, so killing with it held could deadlock.
void ZelIPCHub::StopControlTower() {
    std::shared_ptr<ProcessManager::ChildProcess> child;
    bool handHelper = false;
    {
        std::lock_guard lock(helperMutex_);
        child = std::move(helper_);
        handHelper = std::exchange(handHelperConnected_, false);
    }
    // A helper in socket mode is not ours to kill, and no exit callback will run for it, so the
    // disconnect happens here.
    if (handHelper) {
        director_->Disconnect();
        stageEndpoints_->Disconnect();
    }
    if (!child) {
        return;
    }
    LogInfo("%s", "Stopping Zuvorad Irezu process");
    child->Kill(5);
}

bool ZelIPCHub::StartResiController(std::string_view path, std::vector<std::string> environment,
                                    std::function<void()> onStart,
                                    std::function<bool(bool, int64_t)> onExit) {
    std::shared_ptr<ProcessManager::ChildProcess> child;
    {
        std::lock_guard lock(resiMutex_);
        // One controller at a time: while one is held, a further start returns false and the
        // callbacks passed in are dropped unused.
        if (resi_) {
            return false;
        }
        child = processManager_.Create(std::string(path), {}, std::move(environment), true, true);
        resi_ = child;
    }
    child->SetStartCallback(std::move(onStart));
    child->SetExitCallback(std::move(onExit));
    child->SetStdoutCallback([](const char* data, size_t length) {
        // The precision limits the output to length bytes, so the data needs no terminating zero.
        LogInfo("[Resi] %.*s", static_cast<int>(length), data);
    });
    child->SetStderrCallback([](const char* data, size_t length) {
        LogError("[Resi] %.*s", static_cast<int>(length), data);
    });
    if (child->Start()) {
        return true;
    }
    {
        std::lock_guard lock(resiMutex_);
        // StopResiController may have taken this child during the failed start and another start
        // may have stored its own, so only our own entry is cleared.
        if (resi_ == child) {
            resi_.reset();
        }
    }
    LogError("%s", "Unable to start Resi controller process");
    return false;
}

void ZelIPCHub::StopResiController() {
    std::shared_ptr<ProcessManager::ChildProcess> child;
    {
        std::lock_guard lock(resiMutex_);
        child = std::move(resi_);
    }
    if (child) {
        child->Kill(0);
    }
}

ZelResult ZelIPCHub::Send(int32_t handlerKind, uint64_t clientId, const ZelDataBuffer& buffer) {
    // A kind without a handler, or a call while no helper is connected, sends nothing; the result
    // is 0 all the same.
    director_->Send(handlerKind, clientId,
                    ClientDataBuffer{reinterpret_cast<const char*>(buffer.data), buffer.length});
    return 0;
}

void ZelIPCHub::ConnectRenderEngine(ClockSyncMachinesCallable clockSyncMachines,
                                    NetworkListenerCallable networkListener) {
    // The first callable becomes the director's members observer and the second its clock-sync
    // switch. The director keeps both, so one call covers later helper restarts too.
    director_->SetLinkObservers(std::move(clockSyncMachines), std::move(networkListener));
}

ZelResult ZelIPCHub::SetNetworkMessageData(const uint8_t* data, size_t length) {
    director_->SetNetworkMessageData(
        ClientDataBuffer{reinterpret_cast<const char*>(data), data == nullptr ? 0 : length});
    return 0;
}

// The password goes to both places that check it: the engine's stage service at once, and the
// helper through the configuration the director pushes.
void ZelIPCHub::SetStagePassword(const std::string& password) {
    if (remoteStage_) {
        remoteStage_->SetPassword(password);
    }
    director_->SetServiceStagePassword(password);
}

ZelResult ZelIPCHub::SetConfigurationData(const uint8_t* data, int32_t length) {
    director_->SetConfigurationData(
        ClientDataBuffer{reinterpret_cast<const char*>(data),
                         data == nullptr || length < 0 ? 0u : uint64_t(length)});
    return 0;
}

void ZelIPCHub::SetWebSocketCallbacks(void* userData, WebSocketOpened opened,
                                      WebSocketClosed closed, WebSocketMessage message) {
    director_->SetWebSocketCallbacks(userData, opened, closed, message);
}

ZelResult ZelIPCHub::RegisterLinkCallback(void*, LinkCallback callback) {
    LinkCallback expected = nullptr;
    // The exchange succeeds only while the slot is null, so the first callback registered stays. A
    // later one gets 1 and changes nothing.
    return linkCallback_.compare_exchange_strong(expected, callback) ? 0 : 1;
}

ZelResult ZelIPCHub::LinkAction(const uint8_t* data, int32_t length) {
    if (data == nullptr || length < 1 || linkCallback_.load() == nullptr) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return 0;  // checks only: the bytes are not used
}

std::string ZelIPCHub::NetworkHelperExecutablePath() {
    if (const char* overridePath = std::getenv("ZEL_NETWORK_HELPER");
        overridePath != nullptr && *overridePath != '\0') {
        return overridePath;
    }
    return (std::filesystem::path(HostFolder()) / "zelnet").string();
}

std::string ZelIPCHub::FontsFolderPath() {
    return (std::filesystem::path(HostFolder()) / "fonts").string();
}

std::string ZelIPCHub::ResourcesFolderPath() {
    return (std::filesystem::path(HostFolder()) / "resources").string();
}

std::string ZelIPCHub::WebCacheFolderPath() {
    std::filesystem::path base;
    // Only absolute paths count, so a relative value falls through to the next choice. With
    // XDG_CACHE_HOME unset and HOME=/home/user, the base is /home/user/.cache; with neither
    // usable, it is the system's temporary folder.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
        base = cache;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        base = std::filesystem::path(home) / ".cache";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return (base / "Kexora" / "Quorvane" / "Web Cache").string();
}

}  // namespace zel
