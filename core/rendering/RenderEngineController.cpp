#include "core/rendering/RenderEngineController.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <shared_mutex>

#include "action.pb.h"
#include "clearGroups.pb.h"
#include "common/HostExecutable.h"
#include "common/SettingsFile.h"
#include "common/Uuid.h"
#include "core/logging/Log.h"
#include "core/logging/SendErrorToHost.h"
#include "core/rendering/DeviceRecords.h"
#include "core/rendering/EffectRecords.h"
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
    : zel::Controller(kKind, kName), videoInputs_(std::make_unique<VideoInputList>()) {}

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
    engine_->AddDisplayCloseCallback(&NotifyCloseDisplayButton, this);
    engine_->AddVideoInputStatusCallback(&NotifyVideoInputStatus, this);
    engine_->AddAudioInputStatusCallback(&NotifyAudioInputStatus, this);
    StartInputLists();
    RebuildLayerTable();

    workspaceSubscription_ = zel_data::GetWorkspaceStore().Workspace().event.Add(
        [this](const kx::data::QuorvaneWorkspace& workspace) { ApplyWorkspace(workspace); });
    // A workspace the host sent before this instance existed is already in the store.
    kx::data::QuorvaneWorkspace current;
    {
        auto& screens = zel_data::GetWorkspaceStore().Screens();
        std::shared_lock lock(screens.lock);
        for (const auto& screen : screens.value) {
            *current.add_zel_screens() = screen;
        }
    }
    if (current.zel_screens_size() > 0) {
        ApplyWorkspace(current);
    }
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
    if (engine_ == nullptr) {
        return 0;
    }
    engine_->StopListener();
    engine_->StopOutputs(true);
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

void RenderEngineController::NotifyDeviceChanged(void* owner, int32_t type,
                                                 const reroz::DeviceDescription& device,
                                                 uint32_t flags) {
    auto* self = static_cast<RenderEngineController*>(owner);
    // Copied under the lock, called without it: a host callback may call back into the engine.
    std::vector<DeviceChangedEntry> entries;
    {
        std::lock_guard lock(self->deviceCallbacksMutex_);
        entries = self->deviceCallbacks_;
    }
    (void)type;
    (void)device;
    (void)flags;
    (void)entries;  // device records for the host are built by the device-list work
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
    std::vector<ZelUUID> screens;
    std::vector<std::string> names;
    std::vector<ZelUUID> unplaced;
    {
        std::lock_guard lock(stateMutex_);
        if (renderState_) {
            for (const RenderScreen& screen : renderState_->screens) {
                screens.push_back(screen.uuid);
                names.push_back(screen.name);
            }
        }
        unplaced = layerTable_.Rebuild(screens);
    }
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

bool RenderEngineController::ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace) {
    if (engine_ == nullptr) {
        return false;
    }
    auto next = std::make_unique<RenderState>(BuildRenderState(workspace));
    bool changed = true;
    {
        std::lock_guard lock(stateMutex_);
        if (renderState_) {
            const auto before = EngineOutputs(*renderState_);
            const auto after = EngineOutputs(*next);
            changed = after.empty() || before.size() != after.size();
            for (size_t i = 0; !changed && i < after.size(); ++i) {
                changed = before[i].renderId != after[i].renderId ||
                          before[i].name != after[i].name ||
                          before[i].mode.width != after[i].mode.width ||
                          before[i].mode.height != after[i].mode.height ||
                          before[i].sourceRect != after[i].sourceRect;
            }
        }
        renderState_ = std::move(next);
    }
    RebuildLayerTable();
    PushRenderState(changed);
    return true;
}

void RenderEngineController::PushRenderState(bool outputsChanged) {
    std::vector<reroz::OutputRecord> outputs;
    std::map<int32_t, std::vector<reroz::CompositionRecord>> layers;
    {
        std::lock_guard lock(stateMutex_);
        outputs = EngineOutputs(*renderState_);
        // Default stacks of the first 16 screens: an audience screen shows the global layers of
        // kinds 0 to 6, a stage screen its own stage-layout layer.
        int32_t placed = 0;
        for (const RenderScreen& screen : renderState_->screens) {
            if (placed++ >= LayerTable::kBlockSize) {
                break;
            }
            if (!screen.stage) {
                for (int32_t kind : {0, 1, 2, 3, 4, 5, 6}) {
                    const int32_t index = layerTable_.Map(kind, reroz::kLayerIndexInspector);
                    if (index >= 0) {
                        layers[index].push_back(screen.composition);
                    }
                }
            } else {
                int32_t index = -1;
                if (layerTable_.Find(10, screen.uuid, reroz::kLayerIndexInspector, &index)) {
                    layers[index].push_back(screen.composition);
                }
            }
            // The screen's own per-screen layers (slides, masks, sent slides, identification).
            for (int32_t kind : {2, 4, 9, 14, 16}) {
                int32_t index = -1;
                if (!screen.stage &&
                    layerTable_.Find(kind, screen.uuid, reroz::kLayerIndexInspector, &index)) {
                    layers[index].push_back(screen.composition);
                }
            }
        }
        for (const auto& [index, slot] : layerTable_.Slots()) {
            layers.try_emplace(index);  // layers on no screen are taken off every screen
        }
    }
    if (outputsChanged) {
        engine_->StopOutputs(false);
        engine_->ConfigureOutputs(outputs);
        ReadRenderEngineConfig();
        if (engine_->StartOutputs() != 0) {
            zel::LogError("Render Engine: the outputs did not start.");
        }
    }
    engine_->SetLayerCount(static_cast<int32_t>(layerTable_.Slots().size()));
    for (const auto& [index, records] : layers) {
        engine_->SetLayerComposition(index, records, 0.0);
    }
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

void RenderEngineController::SetClockSyncMachines(const std::vector<ClockSync::SyncMachine>&) {}

ZelResult RenderEngineController::NetStartListener(uint16_t, std::function<void(uint64_t)>) {
    return kNoEngine;
}

void RenderEngineController::NetStopListener() {}

uint64_t RenderEngineController::GetClockOffset() {
    return 0;
}

double RenderEngineController::GetEngineTime() {
    reroz::ssKXRender* engine = engine_;
    return engine != nullptr ? engine->GetTime() : 0.0;
}

void RenderEngineController::SetScreenIdentification(bool) {}

void RenderEngineController::SetOutputVideoDelay(std::string_view, int32_t) {}

ZelResult RenderEngineController::ValidateEncoderRequest(const kx::data::Recording_Stream_Encoder&,
                                                         int32_t) {
    return ZEL_RESULT_GENERIC_FAILURE;  // the render engine object does not exist
}

ZelResult RenderEngineController::SetClockSource(const uint8_t* data, int32_t length) {
    if (!Parses<kx::data::ZelClockSource>(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return kNoEngine;
}

ZelResult RenderEngineController::ShowOutputs(int32_t flags) {
    shownOutputs_.fetch_or(flags);
    return 0;
}

ZelResult RenderEngineController::HideOutputs(int32_t flags) {
    shownOutputs_.fetch_and(~flags);
    return 0;
}

ZelResult RenderEngineController::ShowIdentificationOverlay(const char*) {
    return kNoEngine;  // no output has that UUID
}

ZelResult RenderEngineController::HideIdentificationOverlays() {
    return ZEL_RESULT_NOT_ACTED_ON;  // none is shown
}

ZelResult RenderEngineController::IdentifyLook() {
    return kNoEngine;
}

ZelResult RenderEngineController::DisableLookIdentification() {
    return kNoEngine;
}

ZelResult RenderEngineController::SetSidebarPreviewScreenID(const ZelUUID&) {
    return kNoEngine;  // no screen has it
}

ZelResult RenderEngineController::GetPreviewSnapshot(int32_t source) {
    if (source != 1 && source != 3) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return ZEL_RESULT_NOT_READY;
}

ZelResult RenderEngineController::TriggerClearLayerAction(int32_t, int32_t, int32_t) {
    return kNoEngine;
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

ZelResult RenderEngineController::StopScreenCapture(const ZelUUID&) {
    return ZEL_RESULT_NOT_ACTED_ON;  // no such capture
}

ZelResult RenderEngineController::StopLocalScreenCapture(const ZelUUID&) {
    return ZEL_RESULT_NOT_ACTED_ON;
}

ZelResult RenderEngineController::UpdateClearGroups(const uint8_t* data, int32_t length) {
    if (!Parses<kx::data::ClearGroupsDocument>(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    std::lock_guard lock(clearGroupsMutex_);
    clearGroups_.assign(reinterpret_cast<const char*>(data), size_t(length));
    return 0;
}

ZelResult RenderEngineController::PreviewVideoInput(int32_t) {
    return kNoEngine;
}

ZelResult RenderEngineController::EnumerateDevices(int32_t kind, void*, ZelDeviceCallback) {
    if (kind != 0 && kind != 1 && kind != 3) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return 0;  // no devices without an engine
}

ZelResult RenderEngineController::AddDeviceChangedCallback(int32_t kind,
                                                           ZelDeviceChangedCallback callback,
                                                           void* userData) {
    std::lock_guard lock(deviceCallbacksMutex_);
    for (const DeviceChangedEntry& entry : deviceCallbacks_) {
        if (entry.kind == kind && entry.callback == callback && entry.userData == userData) {
            return ZEL_RESULT_ALREADY_DONE;
        }
    }
    deviceCallbacks_.push_back({kind, callback, userData});
    return 0;
}

ZelResult RenderEngineController::RemoveDeviceChangedCallback(int32_t kind,
                                                              ZelDeviceChangedCallback callback,
                                                              void* userData) {
    std::lock_guard lock(deviceCallbacksMutex_);
    for (auto entry = deviceCallbacks_.begin(); entry != deviceCallbacks_.end(); ++entry) {
        if (entry->kind == kind && entry->callback == callback && entry->userData == userData) {
            deviceCallbacks_.erase(entry);
            return 0;
        }
    }
    return ZEL_RESULT_NOT_FOUND;
}

ZelResult RenderEngineController::EnumerateClockSources(void*, ZelMessageCallback) {
    return 0;  // no clock sources without an engine
}

ZelResult RenderEngineController::AddClockSourceChangedCallback(void*, void*) {
    return kNoEngine;
}

ZelResult RenderEngineController::RemoveClockSourceChangedCallback(void*, void*, void*) {
    return kNoEngine;
}

ZelResult RenderEngineController::StartScreenCapture(const uint8_t* data, int32_t length,
                                                     int32_t* engineStatus, IURLResolver&,
                                                     StartStopCallable) {
    if (engineStatus != nullptr) {
        *engineStatus = 0;
    }
    if (!Parses<kx::data::RecordRequest>(data, length)) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    return kNoEngine;  // no screen to record
}

ZelResult RenderEngineController::StopScreenCapture(const ZelUUID& stream, StartStopCallable) {
    return StopScreenCapture(stream);
}

ZelResult RenderEngineController::EnumerateAvailableCodecs(ZelCodecsCallback, void*) {
    return ZEL_RESULT_GENERIC_FAILURE;
}

ZelResult RenderEngineController::UpdateNDIFinderSettings(bool, uint64_t, uint64_t) {
    return kNoEngine;
}

ZelResult RenderEngineController::GetMediaMetadata(const uint8_t* data, int32_t length, void*,
                                                   ZelMediaMetadataCallback, bool, bool) {
    if (!Parses<kx::data::MediaMetadataRequestInfo>(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return ZEL_RESULT_NOT_READY;
}

ZelResult RenderEngineController::GetPreviewSnapshot(int32_t source, int32_t, int32_t, const float*,
                                                     int32_t, void*, ZelSnapshotCallback) {
    return GetPreviewSnapshot(source);
}

ZelResult RenderEngineController::EnumerateAvailableNDIModes(ZelNDIModeCallback, void*) {
    return 0;  // no modes without an engine
}

ZelResult RenderEngineController::EnumerateAvailableTransitions(ZelMessageCallback callback,
                                                                void* userData) {
    reroz::ssKXRender* engine = engine_;
    if (engine == nullptr || callback == nullptr) {
        return 0;  // no transitions without an engine
    }
    // Listed as the engine keeps them: the same transition gives the same document each time.
    for (const reroz::ssTransition& record : engine->GetTransitions()) {
        kx::data::Transition transition;
        SsTransitionToTransition(transition, record);
        const std::string bytes = transition.SerializeAsString();
        callback(reinterpret_cast<const uint8_t*>(bytes.data()),
                 static_cast<uint32_t>(bytes.size()), userData);
    }
    return 0;
}

ZelResult RenderEngineController::EnumerateAvailableEffects(ZelMessageCallback callback,
                                                            void* userData) {
    reroz::ssKXRender* engine = engine_;
    if (engine == nullptr || callback == nullptr) {
        return 0;  // no effects without an engine
    }
    for (const reroz::ssEffect& record : engine->GetEffects()) {
        kx::data::Effect effect;
        SsEffectToEffect(effect, record);
        const std::string bytes = effect.SerializeAsString();
        callback(reinterpret_cast<const uint8_t*>(bytes.data()),
                 static_cast<uint32_t>(bytes.size()), userData);
    }
    return 0;
}

ZelResult RenderEngineController::GenerateTransitionImages(const uint8_t* data, int32_t length,
                                                           const ZelTransitionSourceImage* from,
                                                           const ZelTransitionSourceImage* to,
                                                           int32_t, int32_t, int32_t,
                                                           ZelTransitionImagesCallback, void*) {
    if (from == nullptr || to == nullptr || from->pixels == nullptr || to->pixels == nullptr) {
        zel::SendErrorToHost("must have source image!");
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (from->width != to->width || from->height != to->height) {
        // Rendering anyway would read the smaller picture beyond its end.
        zel::SendErrorToHost("tx source images must have equal dimensions");
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (!Parses<kx::data::Transition>(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return ZEL_RESULT_GENERIC_FAILURE;  // nothing rendered without an engine
}

}  // namespace rendering
