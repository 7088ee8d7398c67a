#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "Sources/Core/Controller.h"
#include "core/triggering/ITriggerController.h"

namespace kx::data {
class TriggerCue;
class QuorvaneWorkspace;
class PropPauseRequest;
class TestPatternState;
}  // namespace kx::data

namespace zel::triggering {
class NetworkTriggerController;
}

namespace zel {

// The three 8-byte values of a timed playback session's status; all zero when the session or
// the sequence engine is missing.
struct TimedPlaybackStatus {
    double time = 0;
    double duration = 0;
    uint64_t state = 0;
};

// Owner of the trigger engine and its event loop. This build has no trigger engine yet:
// payloads are checked as the exports need (-1 unparsable, 2 disabled action), and requests that
// would be queued for the engine answer -6 (not ready) instead of being dropped silently.
class TriggerController final : public Controller, public triggering::ITriggerController {
public:
    static constexpr int32_t kKind = 3;
    static constexpr const char* kName = "Trigger";

    // Makes the network trigger controller and registers it as INetworkTriggerController.
    TriggerController();
    ~TriggerController() override;

    // ITriggerController
    int64_t AcquireTriggerHandle() override;
    ZelResult PrerollAction(int64_t handle, const uint8_t* action, int32_t actionLength,
                            const uint8_t* options, int32_t optionsLength,
                            uint64_t clientData) override;
    ZelResult ClearLayer(int32_t layer, const ZelUUID& slot, int32_t destination) override;
    ZelResult SendStageMessage(const char* text) override;
    ZelResult HideStageMessage() override;
    void KillWatchdog() override;

    ZelResult ActivateWithHandle(int64_t handle, double time);
    ZelResult PrerollCue(int64_t handle, const uint8_t* cue, int32_t cueLength,
                         const uint8_t* options, int32_t optionsLength, uint64_t clientData);
    ZelResult TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue);
    ZelResult ClearAll();
    ZelResult TriggerLogo(int64_t handle, const uint8_t* action, int32_t length);
    ZelResult TriggerBuildIndex(int64_t handle, const ZelUUID& slide, int32_t index);
    // `state` may be null: the pattern the render state holds is shown.
    ZelResult TriggerTestPattern(int64_t handle, uint64_t clientData,
                                 const kx::data::TestPatternState* state);
    ZelResult SlideOnStageOnly(int32_t flag);
    ZelResult TriggerWorkspace(int64_t handle, const kx::data::QuorvaneWorkspace& workspace,
                               uint64_t clientData);
    ZelResult SlideElementUpdate(int64_t handle, const ZelUUID& slide, const ZelUUID& element);
    // Layers 0 to 16; anything else is refused with -1.
    ZelResult CancelAutoAdvance(int32_t layer);
    // The session id, -1 for an unparsable payload, -6 without a trigger engine.
    int64_t CreateTimedPlaybackSession(const uint8_t* data, int32_t length);
    ZelResult DestroyTimedPlaybackSession(int64_t session);
    ZelResult UpdateTimedPlaybackSession(int64_t session, const uint8_t* data, int32_t length);
    TimedPlaybackStatus GetTimedPlaybackSessionStatus(int64_t session);
    ZelResult UpdateMediaPlaybackMarkers(uint64_t handle, int32_t layer, const uint8_t* action,
                                         int32_t length);
    ZelResult RequestPropPause(const kx::data::PropPauseRequest& request, int32_t messageId);
    // Index 0 or 1; anything else is refused with -1 (the table has two entries).
    ZelResult SetForegroundMediaAudioBehavior(int32_t index, int32_t value);
    int32_t ForegroundMediaAudioBehavior(int32_t index) const;
    void SetClientReady();

    std::shared_ptr<triggering::NetworkTriggerController> NetworkTrigger() const {
        return networkTrigger_;
    }

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    std::shared_ptr<triggering::NetworkTriggerController> networkTrigger_;
    std::array<std::atomic<int32_t>, 2> audioBehavior_{1, 1};
    std::atomic<bool> clientReady_{false};
    std::atomic<bool> watchdogKilled_{false};
};

}  // namespace zel
