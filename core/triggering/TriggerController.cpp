#include "core/triggering/TriggerController.h"

#include "ProtoUUID.h"
#include "Sources/Core/InterfaceRegistry.h"
#include "action.pb.h"
#include "core/logging/SendErrorToHost.h"
#include "core/triggering/NetworkTriggerController.h"
#include "cue.pb.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

constexpr ZelResult kNoEngine = ZEL_RESULT_NOT_READY;
constexpr int32_t kLayerCount = 17;  // layers 0 to 16

template <typename Message>
bool ParseInto(Message& message, const uint8_t* data, int32_t length) {
    return data != nullptr && length >= 0 && message.ParseFromArray(data, length);
}

}  // namespace

TriggerController::TriggerController()
    : Controller(kKind, kName),
      networkTrigger_(std::make_shared<triggering::NetworkTriggerController>()) {
    InterfaceRegistry::Instance().Set<triggering::INetworkTriggerController>(networkTrigger_);
}

TriggerController::~TriggerController() = default;

ZelResult TriggerController::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    return 0;
}

ZelResult TriggerController::OnShutdown() {
    return 0;
}

int64_t TriggerController::AcquireTriggerHandle() {
    return 0;  // no trigger engine
}

ZelResult TriggerController::PrerollAction(int64_t, const uint8_t* action, int32_t actionLength,
                                           const uint8_t*, int32_t, uint64_t) {
    kx::data::Action parsed;
    if (!ParseInto(parsed, action, actionLength)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (!parsed.isenabled()) {
        return ZEL_RESULT_NOT_ACTED_ON;
    }
    return kNoEngine;
}

ZelResult TriggerController::ClearLayer(int32_t layer, const ZelUUID&, int32_t) {
    if (layer == 11) {
        SendErrorToHost("should use RenderEngineController::ClearInspector()");
    }
    return kNoEngine;
}

ZelResult TriggerController::SendStageMessage(const char*) {
    return kNoEngine;
}

ZelResult TriggerController::HideStageMessage() {
    return kNoEngine;
}

void TriggerController::KillWatchdog() {
    watchdogKilled_.store(true);
}

ZelResult TriggerController::ActivateWithHandle(int64_t, double) {
    return kNoEngine;
}

ZelResult TriggerController::PrerollCue(int64_t, const uint8_t* cue, int32_t cueLength,
                                        const uint8_t*, int32_t, uint64_t) {
    kx::data::Cue parsed;
    if (!ParseInto(parsed, cue, cueLength)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return kNoEngine;
}

ZelResult TriggerController::TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue) {
    return cue ? kNoEngine : ZEL_RESULT_INVALID_ARGUMENT;
}

ZelResult TriggerController::ClearAll() {
    return kNoEngine;
}

ZelResult TriggerController::TriggerLogo(int64_t, const uint8_t* action, int32_t length) {
    kx::data::Action parsed;
    if (!ParseInto(parsed, action, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return kNoEngine;
}

ZelResult TriggerController::TriggerBuildIndex(int64_t, const ZelUUID&, int32_t) {
    return kNoEngine;
}

ZelResult TriggerController::TriggerTestPattern(int64_t, uint64_t,
                                                const kx::data::TestPatternState*) {
    return kNoEngine;
}

ZelResult TriggerController::SlideOnStageOnly(int32_t) {
    return kNoEngine;
}

ZelResult TriggerController::TriggerWorkspace(int64_t, const kx::data::QuorvaneWorkspace&,
                                              uint64_t) {
    return kNoEngine;
}

ZelResult TriggerController::SlideElementUpdate(int64_t, const ZelUUID&, const ZelUUID&) {
    return kNoEngine;
}

ZelResult TriggerController::CancelAutoAdvance(int32_t layer) {
    // The engine indexes a per-layer table with this value.
    if (layer < 0 || layer >= kLayerCount) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return kNoEngine;
}

int64_t TriggerController::CreateTimedPlaybackSession(const uint8_t* data, int32_t length) {
    kx::data::TimedPlayback parsed;
    if (!ParseInto(parsed, data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return kNoEngine;
}

ZelResult TriggerController::DestroyTimedPlaybackSession(int64_t) {
    return kNoEngine;
}

ZelResult TriggerController::UpdateTimedPlaybackSession(int64_t, const uint8_t* data,
                                                        int32_t length) {
    kx::data::TimedPlayback_Update parsed;
    if (!ParseInto(parsed, data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return kNoEngine;
}

TimedPlaybackStatus TriggerController::GetTimedPlaybackSessionStatus(int64_t) {
    return {};
}

ZelResult TriggerController::UpdateMediaPlaybackMarkers(uint64_t, int32_t, const uint8_t* action,
                                                        int32_t length) {
    kx::data::Action parsed;
    if (!ParseInto(parsed, action, length)) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    return kNoEngine;
}

ZelResult TriggerController::RequestPropPause(const kx::data::PropPauseRequest& request, int32_t) {
    ZelUUID prop{};
    if (!ParseUUID(request.prop_id(), &prop)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    return kNoEngine;
}

ZelResult TriggerController::SetForegroundMediaAudioBehavior(int32_t index, int32_t value) {
    if (index < 0 || index >= static_cast<int32_t>(audioBehavior_.size())) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    audioBehavior_[static_cast<size_t>(index)].store(value);
    return 0;
}

int32_t TriggerController::ForegroundMediaAudioBehavior(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(audioBehavior_.size())) {
        return 0;
    }
    return audioBehavior_[static_cast<size_t>(index)].load();
}

void TriggerController::SetClientReady() {
    clientReady_.store(true);
}

}  // namespace zel
