#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zelcore/zelcore.h"

namespace kx::data {
class CaptureActionResponse;
class PropPauseRequest;
class QuorvaneWorkspace;
class Recording_Stream_Encoder;
class TriggerCue;
}  // namespace kx::data

namespace zel {

// The controller operations the send-data dispatch hands work to. The engine binds them to the
// controllers of the instance's core record; tests put doubles in their place.
class ISendDataControllers {
public:
    virtual ~ISendDataControllers() = default;

    // Render engine: the verdict reaches the host later under `messageId`.
    virtual ZelResult ValidateEncoderRequest(const kx::data::Recording_Stream_Encoder& encoder,
                                             int32_t messageId) = 0;
    virtual void SetOutputVideoDelay(std::string_view renderId, int32_t delay) = 0;

    // Trigger controller.
    virtual int64_t AcquireTriggerHandle() = 0;
    virtual ZelResult TriggerWorkspace(int64_t handle, const kx::data::QuorvaneWorkspace& workspace,
                                       uint64_t clientData) = 0;
    virtual ZelResult TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue) = 0;
    virtual ZelResult RequestPropPause(const kx::data::PropPauseRequest& request,
                                       int32_t messageId) = 0;
    virtual void SetClientReady() = 0;

    // IPC hub: a serialized kx.data.MessageDocument for the network side.
    virtual void SetNetworkMessageData(const std::string& bytes) = 0;

    // The capture action waiting under `messageId`, if any, receives the response.
    virtual void CompleteCaptureActionRequest(int32_t messageId,
                                              const kx::data::CaptureActionResponse& response) = 0;

    // The localized strings of `language`, loaded once per process.
    virtual void LoadLocalizedStrings(const std::string& language) = 0;
};

}  // namespace zel
