#include "core/rendering/RenderEngineController.h"

#include <climits>

#include "action.pb.h"
#include "clearGroups.pb.h"
#include "core/logging/Log.h"
#include "core/logging/SendErrorToHost.h"
#include "effects.pb.h"
#include "mediaMetadata.pb.h"
#include "zelClockSource.pb.h"
#include "zelCore.pb.h"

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

RenderEngineController::RenderEngineController() : zel::Controller(kKind, kName) {}

RenderEngineController::~RenderEngineController() = default;

ZelResult RenderEngineController::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    // Without an engine the controller still runs, so that the instance and the parts that need
    // no engine work; each engine operation reports the missing engine itself.
    zel::LogWarning("Render Engine: no render engine is available in this build.");
    return 0;
}

ZelResult RenderEngineController::OnShutdown() {
    return 0;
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
    return 0.0;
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

ZelResult RenderEngineController::CreateOutputWindow(const ZelUUID&) {
    return kNoEngine;
}

ZelResult RenderEngineController::SetOnScreenStatsVisible(bool) {
    return kNoEngine;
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

ZelResult RenderEngineController::ClearInspector() {
    return kNoEngine;
}

ZelResult RenderEngineController::ControlTransport(int32_t, const uint8_t* data, int32_t length) {
    if (!Parses<kx::data::ControlTransport>(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return kNoEngine;
}

ZelResult RenderEngineController::StopScreenCapture(const ZelUUID&) {
    return ZEL_RESULT_NOT_ACTED_ON;  // no such capture
}

ZelResult RenderEngineController::StopLocalScreenCapture(const ZelUUID&) {
    return ZEL_RESULT_NOT_ACTED_ON;
}

ZelResult RenderEngineController::UpdateAudioInputs(const uint8_t* data, int32_t length) {
    if (!Parses<kx::data::AudioInputSettings>(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return kNoEngine;
}

ZelResult RenderEngineController::UpdateClearGroups(const uint8_t* data, int32_t length) {
    if (!Parses<kx::data::ClearGroupsDocument>(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return kNoEngine;
}

// The input lists are empty without an engine, so no index is accepted.
ZelResult RenderEngineController::StartMonitoringAudioInput(int32_t) {
    return ZEL_RESULT_INVALID_ARGUMENT;
}

ZelResult RenderEngineController::StopMonitoringAudioInput(int32_t) {
    return ZEL_RESULT_INVALID_ARGUMENT;
}

ZelResult RenderEngineController::StartMonitoringVideoInputAudio(int32_t) {
    return ZEL_RESULT_INVALID_ARGUMENT;
}

ZelResult RenderEngineController::StopMonitoringVideoInputAudio(int32_t) {
    return ZEL_RESULT_INVALID_ARGUMENT;
}

ZelResult RenderEngineController::PreviewVideoInput(int32_t) {
    return kNoEngine;
}

ZelResult RenderEngineController::GpuMeetsMinRequirement(int32_t* out) {
    if (out == nullptr) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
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

namespace {

bool IsUnknownViewLocation(int32_t location) {
    if (location == -1 || location == INT32_MAX) {
        zel::SendErrorToHost("should have a preview location != unknown");
        return true;
    }
    return false;
}

}  // namespace

void* RenderEngineController::CreateRenderView(int32_t location, void*, void*) {
    IsUnknownViewLocation(location);
    return nullptr;  // no engine, no view
}

ZelResult RenderEngineController::DestroyRenderView(void*, void*, void*) {
    return ZEL_RESULT_GENERIC_FAILURE;
}

ZelResult RenderEngineController::RenderPreview(int32_t location, void*, void*, int32_t) {
    if (IsUnknownViewLocation(location)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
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

ZelResult RenderEngineController::EnumerateAvailableTransitions(ZelMessageCallback, void*) {
    return 0;  // no transitions without an engine
}

ZelResult RenderEngineController::EnumerateAvailableEffects(ZelMessageCallback, void*) {
    return 0;  // no effects without an engine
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

ZelResult RenderEngineController::InspectAction(const kx::data::Action& action, IURLResolver&) {
    if (!action.has_media() || !action.media().has_element()) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return ZEL_RESULT_GENERIC_FAILURE;  // no engine to make the media
}

}  // namespace rendering
