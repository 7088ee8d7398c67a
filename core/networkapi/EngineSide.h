#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zelcore/zelcore.h"

namespace kx::data {
class Action;
class PropPauseRequest;
class SendDataResponse;
class TriggerCue;
class TriggerOptions;
class TriggerSource;
}  // namespace kx::data

namespace ipc_v1 {

// What the area handlers ask of the rest of the engine: the trigger controller (its calls only
// queue work for the trigger loop and return) and the host. The engine's own side looks the
// trigger controller up in the interface registry on every call; tests install a fake.
//
// Never call these with a store lock held: the host may call back into the engine (zelSendData)
// and set the value being read.
class IEngineSide {
public:
    // Results of the trigger calls when no trigger controller is registered.
    static constexpr ZelResult kNoTriggerController = -1000000000;

    virtual ~IEngineSide() = default;

    // False when no trigger controller is registered (handlers answer INTERNAL_ERROR then).
    virtual bool HasTriggerController() = 0;
    // The next operation handle; 0 when there is no trigger controller.
    virtual uint64_t AcquireTriggerHandle() = 0;
    // 0 when queued, 2 when the action is disabled, -1 when it does not serialise or parse.
    virtual ZelResult PrerollAction(uint64_t handle, const kx::data::Action& action,
                                    const kx::data::TriggerOptions& options,
                                    uint64_t clientData) = 0;
    // 0 when queued.
    virtual ZelResult TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue) = 0;
    // Layer 5 props, 6 messages (ZelLayerIndex); 0 when queued.
    virtual ZelResult ClearLayer(int32_t layer, const ZelUUID& slot, int32_t value) = 0;
    // 0 when queued; non-zero when the trigger side refused it.
    virtual ZelResult RequestPropPause(const kx::data::PropPauseRequest& request,
                                       int32_t value) = 0;
    virtual ZelResult SendStageMessage(const std::string& text) = 0;
    virtual ZelResult HideStageMessage() = 0;

    // Host: tells it of a trigger about to happen (transfer kind 19) over a channel with
    // `context`; the host may change *clientData. False when nothing reached the host.
    virtual bool NotifyTrigger(const ZelClientContext& context, uint64_t handle,
                               const kx::data::Action& action,
                               const kx::data::TriggerSource& source, uint64_t* clientData) = 0;
    // Host: a SendDataResponse (focus requests, stage message changes).
    virtual void SendResponseToHost(const kx::data::SendDataResponse& response) = 0;
};

// The side in use: the one registered in the interface registry (a test's), else the engine's
// own.
std::shared_ptr<IEngineSide> GetEngineSide();

}  // namespace ipc_v1
