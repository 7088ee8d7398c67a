#include "Sources/ZelCore/CoreSendDataControllers.h"

#include <string>
#include <utility>

#include "Sources/Core/CoreRecord.h"
#include "base/localization/LocalizedStringsImpl.h"
#include "core/network/ZelIPCHub.h"
#include "core/rendering/RenderEngineController.h"
#include "core/triggering/TriggerController.h"

namespace zel {

ZelResult CoreSendDataControllers::ValidateEncoderRequest(
    const kx::data::Recording_Stream_Encoder& encoder, int32_t messageId) {
    if (!record_.renderEngine) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    return record_.renderEngine->Recordings().Validate(encoder, messageId);
}

void CoreSendDataControllers::SetOutputVideoDelay(std::string_view renderId, int32_t delay) {
    if (record_.renderEngine) {
        // The engine takes the render id NUL-terminated.
        const std::string terminated(renderId);
        record_.renderEngine->SetOutputVideoDelay(terminated, delay);
    }
}

int64_t CoreSendDataControllers::AcquireTriggerHandle() {
    return record_.trigger ? record_.trigger->AcquireTriggerHandle() : 0;
}

ZelResult CoreSendDataControllers::TriggerWorkspace(int64_t handle,
                                                    const kx::data::QuorvaneWorkspace& workspace,
                                                    uint64_t clientData) {
    if (!record_.trigger) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    return record_.trigger->TriggerWorkspace(handle, workspace, clientData);
}

ZelResult CoreSendDataControllers::TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue) {
    if (!record_.trigger) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    return record_.trigger->TriggerCue(std::move(cue));
}

ZelResult CoreSendDataControllers::RequestPropPause(const kx::data::PropPauseRequest& request,
                                                    int32_t messageId) {
    if (!record_.trigger) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    return record_.trigger->RequestPropPause(request, messageId);
}

void CoreSendDataControllers::SetClientReady() {
    if (record_.trigger) {
        record_.trigger->SetClientReady();
    }
    // The host has loaded its show: cues come next, and the first should not wait for text.
    StartTextWarmUp(record_);
}

void CoreSendDataControllers::SetNetworkMessageData(const std::string& bytes) {
    if (record_.ipcHub) {
        record_.ipcHub->SetNetworkMessageData(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size());
    }
}

void CoreSendDataControllers::CompleteCaptureActionRequest(int32_t,
                                                           const kx::data::CaptureActionResponse&) {
    // Capture actions wait for their answers in the host request table, which takes a response
    // with a waiting message id before the dispatch gets here; a response that arrives here has
    // no waiter (an unknown or already answered id) and is dropped.
}

void CoreSendDataControllers::LoadLocalizedStrings(const std::string& language) {
    GetLocalizedStrings().LoadLanguage(HostResourcesFolder(), language);
}

}  // namespace zel
