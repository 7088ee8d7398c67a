#include "core/rendering/RenderEngineController.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <shared_mutex>
#include <thread>

#include "action.pb.h"
#include "clearGroups.pb.h"
#include "common/HostExecutable.h"
#include "common/SettingsFile.h"
#include "common/Uuid.h"
#include "core/logging/Log.h"
#include "core/logging/SendErrorToHost.h"
#include "core/rendering/DeviceRecords.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/IdentificationOverlay.h"
#include "core/rendering/LookLayerLabel.h"
#include "core/runtime/WorkspaceState.h"
#include "core/runtime/WorkspaceStore.h"
#include "effects.pb.h"
#include "mediaMetadata.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "zelClockSource.pb.h"
#include "zelCore.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

constexpr ZelResult kNoEngine = ZEL_RESULT_NOT_FOUND;

template <typename Message>
bool Parses(const uint8_t* data, int32_t length) {
    if (data == nullptr || length < 0) {
        return false;
    }
    Message message;
    return message.ParseFromArray(data, length);
}

}  // namespace

RenderEngineController::RenderEngineController()
    : zel::Controller(kKind, kName),
      pollSleep_([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }),
      overlayLibrary_(&RegisteredOverlayLibrary),
      videoInputs_(std::make_unique<VideoInputList>()) {
    OutputRecordingServices services = DefaultOutputRecordingServices();
    services.busCount = [this] { return busCount_.load(); };
    // A screen of the render state: by UUID when the request's parsed, else by name.
    services.findScreen = [this](const ZelUUID* uuid, const std::string& name,
                                 RecordingScreen* out) {
        std::lock_guard lock(stateMutex_);
        if (!renderState_) {
            return false;
        }
        const RenderScreen* found = nullptr;
        for (const RenderScreen& screen : renderState_->screens) {
            if (uuid != nullptr && screen.uuid == *uuid) {
                found = &screen;
                break;
            }
        }
        for (const RenderScreen& screen : renderState_->screens) {
            if (found == nullptr && screen.name == name) {
                found = &screen;
            }
        }
        if (found == nullptr) {
            return false;
        }
        out->uuid = found->uuid;
        out->name = found->name;
        out->width = found->width;
        out->height = found->height;
        return true;
    };
    recordings_ = std::make_unique<OutputRecordings>(std::move(services));
}

RenderEngineController::~RenderEngineController() = default;

// ---- Start and stop ---------------------------------------------------------------------------

ZelResult RenderEngineController::OnStartup(const ZelCoreInstanceCreateInfo* info,
                                            const char* options) {
    {
        std::lock_guard lock(stateMutex_);
        renderState_ = std::make_unique<RenderState>();
    }
    reroz::ssSetExceptionCallback(&NotifyEngineException);
    reroz::ssSetLogCallback(&DeliverEngineLog, nullptr);

    const int32_t kind = info != nullptr ? info->instanceKind : 0;
    instanceKind_ = kind;
    if (info != nullptr) {
        hostVideoInputStatus_ = info->videoInputStatus;
        hostVideoInputStatusUser_ = info->videoInputStatusUserData;
        hostAudioInputStatus_ = info->audioInputStatus;
        hostAudioInputStatusUser_ = info->audioInputStatusUserData;
        hostCloseDisplay_ = info->closeDisplayButton;
        hostCloseDisplayUser_ = info->closeDisplayButtonUserData;
    }
    if (kind == ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE) {
        engine_ =
            info != nullptr ? static_cast<reroz::ssKXRender*>(info->hostRenderEngine) : nullptr;
        if (engine_ == nullptr) {
            zel::LogError("Render Engine: instance kind 3 without a render engine object.");
            WithdrawEngine();
            return ZEL_RESULT_ENGINE_START_FAILED;
        }
    } else {
        reroz::ssRenderCreateOptions createOptions;
        createOptions.options = options != nullptr ? options : "";
        createOptions.mode = (kind >= 0 && kind <= 2) ? kind : -1;
        createOptions.flag = 0;
        if (info != nullptr && info->renderOption == 1) {
            createOptions.value = -1;
        }
        createOptions.boolValue = info != nullptr && info->renderFlag != 0;
        if (info != nullptr) {
            std::memcpy(createOptions.block.data(), info->renderOptionBlock, 16);
        }
        createOptions.hostPointer = createOptionPointer_;
        ownedEngine_ = std::make_unique<reroz::SoftwareEngine>(createOptions);
        engine_ = ownedEngine_.get();
    }
    engine_->SetDeviceChangeCallback(&NotifyDeviceChanged, this);
    if (engine_->Initialize() != 0) {
        // Nothing of a failed start stays behind: an engine left half-registered would call
        // into a controller that the failed instance destroys.
        zel::LogError("Render Engine: the render engine failed to initialise.");
        WithdrawEngine();
        return ZEL_RESULT_ENGINE_START_FAILED;
    }
    engineInitialised_ = true;
    recordings_->AttachEngine(engine_);
    engine_->AddDisplayCloseCallback(&NotifyCloseDisplayButton, this);
    engine_->AddVideoInputStatusCallback(&NotifyVideoInputStatus, this);
    engine_->AddAudioInputStatusCallback(&NotifyAudioInputStatus, this);
    StartInputLists();
    RebuildLayerTable();

    workspaceSubscription_ = zel_data::GetWorkspaceStore().Workspace().Subscribe(
        [this](const kx::data::QuorvaneWorkspace& workspace) { ApplyWorkspace(workspace); });
    // A workspace the host sent before this instance existed is already in the store.
    kx::data::QuorvaneWorkspace current;
    zel_data::GetWorkspaceStore().Screens().Read([&](const auto& screens) {
        for (const auto& screen : screens) {
            *current.add_zel_screens() = screen;
        }
    });
    if (current.zel_screens_size() > 0) {
        ApplyWorkspace(current);
    }
    AddDigitalAudioSetupEvent();
    return 0;
}

void RenderEngineController::WithdrawEngine() {
    if (engine_ != nullptr) {
        engine_->SetDeviceChangeCallback(nullptr, nullptr);
    }
    reroz::ssSetExceptionCallback(nullptr);
    reroz::ssSetLogCallback(nullptr, nullptr);
    engine_ = nullptr;
    ownedEngine_.reset();
}

ZelResult RenderEngineController::OnShutdown() {
    workspaceSubscription_.Remove();
    digitalAudioSubscription_.Remove();
    if (engine_ == nullptr) {
        return 0;
    }
    // Recordings end before the outputs they read.
    recordings_->AttachEngine(nullptr);
    ReleaseOverlays();
    engine_->StopListener();
    engine_->StopClockSyncListener();
    StopRenderer(true);
    engine_->RemoveAudioInputStatusCallback(this);
    engine_->RemoveDisplayCloseCallback(this);
    // Withdrawn as well: the engine outlives this controller when the host owns it.
    engine_->RemoveVideoInputStatusCallback(this);
    engine_->SetDeviceChangeCallback(nullptr, nullptr);
    StopInputLists();
    DestroyOutputWindows();
    if (const reroz::Handle inspected = TakeInspectorMedia()) {
        engine_->ReleaseObject(inspected);
    }
    engine_->Shutdown();
    engineInitialised_ = false;
    reroz::ssSetExceptionCallback(nullptr);
    reroz::ssSetLogCallback(nullptr, nullptr);
    return 0;
}

void RenderEngineController::ReadRenderEngineConfig() {
    std::string path = configPath_;
    if (path.empty()) {
        const std::string exe = common::GetHostExecutablePath();
        const size_t slash = exe.find_last_of("/\\");
        path = (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) +
               "../render_engine.config";
    }
    std::map<std::string, std::string> settings;
    common::ReadSettingsFile(path, settings);
    auto it = settings.find("CACHE_SIZE");
    if (it == settings.end() || engine_ == nullptr) {
        return;
    }
    // Read as the standard string-to-int conversion reads (white space, sign, digits, the rest
    // ignored), but a value without digits or beyond 32 bits keeps the engine's own default
    // instead of abandoning the renderer start.
    const char* text = it->second.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        zel::LogError(
            "Render Engine: CACHE_SIZE \"%s\" in render_engine.config is not a number; "
            "the engine keeps its default cache size.",
            it->second.c_str());
        return;
    }
    engine_->SetCacheSize(static_cast<int32_t>(value));
}

// ---- Engine callbacks -------------------------------------------------------------------------

void RenderEngineController::NotifyEngineException(const char* text) {
    zel::SendErrorToHost(text != nullptr ? text : "");
}

void RenderEngineController::DeliverEngineLog(int32_t type, const char* text, void*) {
    const char* line = text != nullptr ? text : "";
    switch (type) {
        case 1:
            zel::LogInfo("[reROZ] %s", line);
            break;
        case 3:
            zel::LogError("[reROZ] %s", line);
            break;
        case 4:
            zel::LogInfo("[reROZ] Fault %s", line);
            break;
        default:
            break;
    }
}

void RenderEngineController::NotifyVideoInputStatus(void* owner,
                                                    const reroz::VideoInputStatus& status) {
    auto* self = static_cast<RenderEngineController*>(owner);
    self->videoInputs_->SetFormatIndex(status.deviceId.c_str(), status.formatIndex);
    ZelVideoInputStatus record;
    BuildVideoInputStatusRecord(&record, status);
    if (self->hostVideoInputStatus_ != nullptr) {
        self->hostVideoInputStatus_(&record, self->hostVideoInputStatusUser_);
    }
}

void RenderEngineController::NotifyAudioInputStatus(void* owner,
                                                    const reroz::AudioInputStatus& status) {
    auto* self = static_cast<RenderEngineController*>(owner);
    ZelAudioInputStatus record;
    std::memset(&record, 0, sizeof record);
    CopyHostText(record.name, status.name);
    const size_t count = std::min<size_t>(status.channels.size(), 64);
    record.channelCount = static_cast<int32_t>(count);
    for (size_t i = 0; i < count; ++i) {
        record.firstLevel[i] = status.channels[i].first;
        record.secondLevel[i] = status.channels[i].second;
        record.flags[i] = status.channels[i].flag != 0 ? 1 : 0;
    }
    if (self->hostAudioInputStatus_ != nullptr) {
        self->hostAudioInputStatus_(&record, self->hostAudioInputStatusUser_);
    }
}

// ---- Layers, render lock and render state -----------------------------------------------------

void RenderEngineController::RebuildLayerTable() {
    std::vector<std::string> reports;
    {
        std::lock_guard lock(stateMutex_);
        RebuildLayerTableLocked(reports);
    }
    SendReports(reports);
}

void RenderEngineController::RebuildLayerTableLocked(std::vector<std::string>& reports) {
    std::vector<ZelUUID> screens;
    std::vector<std::string> names;
    if (renderState_) {
        for (const RenderScreen& screen : renderState_->screens) {
            screens.push_back(screen.uuid);
            names.push_back(screen.name);
        }
    }
    const std::vector<ZelUUID> unplaced = layerTable_.Rebuild(screens);
    for (const ZelUUID& screen : unplaced) {
        std::string name;
        for (size_t i = 0; i < screens.size(); ++i) {
            if ((screens[i] == screen)) {
                name = names[i];
            }
        }
        // Only 16 screens of a kind get engine layers: say so rather than leave a screen dark.
        const std::string text =
            "Screen \"" + name + "\" gets no render layers: at most 16 screens are rendered.";
        zel::LogError("Render Engine: %s", text.c_str());
        reports.push_back(text);
    }
}

void RenderEngineController::SendReports(const std::vector<std::string>& reports) {
    for (const std::string& text : reports) {
        zel::SendErrorToHost(text);
    }
}

int32_t RenderEngineController::MapLayerIndex(int32_t kind) {
    int32_t index = -1;
    {
        std::lock_guard lock(stateMutex_);
        index = layerTable_.Map(kind, reroz::kLayerIndexInspector);
    }
    if (index < 0) {
        zel::SendErrorToHost("Unknown ZelLayerIndex to reROZ index mapping");
        return 0;
    }
    return index;
}

int32_t RenderEngineController::FindLayerIndex(int32_t kind, const ZelUUID& screen) {
    std::lock_guard lock(stateMutex_);
    int32_t index = -1;
    return layerTable_.Find(kind, screen, reroz::kLayerIndexInspector, &index) != nullptr ? index
                                                                                          : -1;
}

void RenderEngineController::LockRender(double time) {
    renderMutex_.lock();
    if (renderLockCount_ == 0) {
        renderTime_ = time > 0.0 ? time : GetEngineTime() + 0.032;
    }
    ++renderLockCount_;
}

void RenderEngineController::UnlockRender() {
    if (renderLockCount_ > 0 && --renderLockCount_ == 0) {
        renderTime_ = 0.0;
    }
    renderMutex_.unlock();
}

double RenderEngineController::RenderTime() {
    std::lock_guard lock(renderMutex_);
    return renderTime_;
}

void RenderEngineController::BeginTriggerGroup() {
    if (engine_ != nullptr) {
        engine_->BeginTriggerGroup();
    }
}

void RenderEngineController::EndTriggerGroup() {
    if (engine_ != nullptr) {
        engine_->EndTriggerGroup();
    }
}

RenderState RenderEngineController::GetRenderState() {
    std::lock_guard lock(stateMutex_);
    return renderState_ ? *renderState_ : RenderState{};
}

// ---- Screen queries ---------------------------------------------------------------------------

int32_t RenderEngineController::GetScreenCount() {
    std::lock_guard lock(stateMutex_);
    return renderState_ ? renderState_->screensSeen : 0;
}

int32_t RenderEngineController::GetStageScreenCount() {
    std::lock_guard lock(stateMutex_);
    return renderState_ ? renderState_->stageScreensSeen : 0;
}

bool RenderEngineController::GetScreenAt(int32_t index, ZelScreenInfo* out) {
    if (out == nullptr || index < 0) {
        return false;
    }
    std::lock_guard lock(stateMutex_);
    if (!renderState_ || size_t(index) >= renderState_->screens.size()) {
        return false;
    }
    const RenderScreen& screen = renderState_->screens[size_t(index)];
    *out = screen.info;
    out->width = std::max(0, screen.width);
    out->height = std::max(0, screen.height);
    out->kind = screen.stage ? 2 : 1;
    return true;
}

bool RenderEngineController::FindScreen(const ZelUUID& uuid, const std::string& name,
                                        ZelScreenInfo* out) {
    if (out == nullptr) {
        return false;
    }
    std::lock_guard lock(stateMutex_);
    if (!renderState_) {
        return false;
    }
    const RenderScreen* found = nullptr;
    for (const RenderScreen& screen : renderState_->screens) {
        if ((screen.uuid == uuid)) {
            found = &screen;
            break;
        }
    }
    for (size_t i = 0; found == nullptr && i < renderState_->screens.size(); ++i) {
        if (renderState_->screens[i].name == name) {
            found = &renderState_->screens[i];
        }
    }
    if (found == nullptr) {
        return false;
    }
    *out = found->info;
    out->width = std::max(0, found->width);
    out->height = std::max(0, found->height);
    out->kind = found->stage ? 2 : 1;
    return true;
}

bool RenderEngineController::DescribeScreen(const kx::data::QuorvaneScreen& screen,
                                            ZelScreenInfo* out) {
    return ScreenInfoFromScreen(screen, out);
}

void RenderEngineController::FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup* out,
                                            const ZelUUID& group, const std::string& name) {
    if (out == nullptr) {
        return;
    }
    kx::data::ClearGroupsDocument document;
    {
        std::lock_guard lock(clearGroupsMutex_);
        document.ParseFromString(clearGroups_);
    }
    out->Clear();
    for (const auto& candidate : document.groups()) {
        ZelUUID uuid{};
        if (zel::ParseUUID(candidate.uuid(), &uuid) && (uuid == group)) {
            *out = candidate;
            return;
        }
    }
    for (const auto& candidate : document.groups()) {
        if (candidate.name() == name) {
            *out = candidate;
            return;
        }
    }
}

void RenderEngineController::SetClockSyncMachines(
    const std::vector<ClockSync::SyncMachine>& machines) {
    std::vector<reroz::ClockSyncPeer> peers;
    std::string secret;
    peers.reserve(machines.size());
    for (const auto& machine : machines) {
        peers.push_back(reroz::ClockSyncPeer{machine.address, machine.port});
        secret = machine.groupSecret;
    }
    reroz::ssKXRender* engine = engine_;
    if (engine != nullptr) {
        engine->SetClockSyncMachines(peers, secret);
    }
}

ZelResult RenderEngineController::NetStartListener(uint16_t port,
                                                   std::function<void(uint64_t)> receiver) {
    reroz::ssKXRender* engine = engine_;
    if (engine == nullptr) {
        return kNoEngine;
    }
    return engine->StartClockSyncListener(port, std::move(receiver)) == 0
               ? ZelResult{0}
               : ZelResult{ZEL_RESULT_GENERIC_FAILURE};
}

void RenderEngineController::NetStopListener() {
    reroz::ssKXRender* engine = engine_;
    if (engine != nullptr) {
        engine->StopClockSyncListener();
    }
}

uint64_t RenderEngineController::GetClockOffset() {
    reroz::ssKXRender* engine = engine_;
    return engine != nullptr ? engine->GetClockOffset() : 0;
}

double RenderEngineController::GetEngineTime() {
    reroz::ssKXRender* engine = engine_;
    return engine != nullptr ? engine->GetTime() : 0.0;
}

void RenderEngineController::SetOutputVideoDelay(std::string_view renderId, int32_t delay) {
    reroz::ssKXRender* const engine = engine_;
    if (engine != nullptr && !renderId.empty()) {
        engine->SetOutputVideoDelay(std::string(renderId), delay);
    }
}

ZelResult RenderEngineController::ValidateEncoderRequest(
    const kx::data::Recording_Stream_Encoder& encoder, int32_t messageId) {
    return recordings_->Validate(encoder, messageId);
}

ZelResult RenderEngineController::ControlTransport(int32_t layer, const uint8_t* data,
                                                   int32_t length) {
    kx::data::ControlTransport control;
    if (data == nullptr || length < 0 || !control.ParseFromArray(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (engine_ == nullptr) {
        return kNoEngine;
    }
    return ApplyControlAction(layer, control);
}

ZelResult RenderEngineController::StopScreenCapture(const ZelUUID& stream) {
    return recordings_->Stop(stream, [](const IRenderFactory::StartStopCallbackData&) {});
}

ZelResult RenderEngineController::StopLocalScreenCapture(const ZelUUID& stream) {
    return recordings_->StopLocal(stream);
}

ZelResult RenderEngineController::UpdateClearGroups(const uint8_t* data, int32_t length) {
    if (!Parses<kx::data::ClearGroupsDocument>(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    std::lock_guard lock(clearGroupsMutex_);
    clearGroups_.assign(reinterpret_cast<const char*>(data), size_t(length));
    return 0;
}

ZelResult RenderEngineController::StartScreenCapture(const uint8_t* data, int32_t length,
                                                     int32_t* engineStatus, IURLResolver& resolver,
                                                     StartStopCallable callable) {
    if (engineStatus != nullptr) {
        *engineStatus = 0;
    }
    kx::data::RecordRequest request;
    if (data == nullptr || length < 0 || !request.ParseFromArray(data, length)) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    return StartOutputRecording(request, engineStatus, &resolver, callable);
}

ZelResult RenderEngineController::StopScreenCapture(const ZelUUID& stream,
                                                    StartStopCallable callable) {
    return recordings_->Stop(stream, callable);
}

ZelResult RenderEngineController::EnumerateAvailableCodecs(ZelCodecsCallback callback,
                                                           void* userData) {
    return recordings_->EnumerateCodecs(callback, userData);
}

int32_t RenderEngineController::StartOutputRecording(
    const kx::data::RecordRequest& request, int32_t* value, IURLResolver* resolver,
    const IRenderFactory::StartStopCallable& callback) {
    return recordings_->Start(request, value, resolver, callback);
}

void RenderEngineController::StopOutputRecording(
    const IRenderFactory::StartStopCallable& callback) {
    recordings_->StopAll(callback);
}

bool RenderEngineController::IsRecording() {
    return recordings_->IsRecording();
}

}  // namespace rendering
