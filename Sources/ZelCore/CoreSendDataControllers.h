/*
 * Carries out what a host message asks for by calling the controllers of one instance, looked up
 * in the core record at each call. Without the needed controller, operations that return a
 * ZelResult answer the generic failure and AcquireTriggerHandle answers 0. The exports build one
 * per call inside WithRecord, whose hold keeps the record alive.
 */
#pragma once

#include "Sources/Core/ISendDataControllers.h"

namespace zel {

struct CoreRecord;

// The send-data dispatch's operations, carried out by the controllers of one instance's core
// record (and the process's localized strings).
class CoreSendDataControllers final : public ISendDataControllers {
public:
    explicit CoreSendDataControllers(CoreRecord& record) : record_(record) {}

    ZelResult ValidateEncoderRequest(const kx::data::Recording_Stream_Encoder& encoder,
                                     int32_t messageId) override;
    void SetOutputVideoDelay(std::string_view renderId, int32_t delay) override;
    int64_t AcquireTriggerHandle() override;
    ZelResult TriggerWorkspace(int64_t handle, const kx::data::QuorvaneWorkspace& workspace,
                               uint64_t clientData) override;
    ZelResult TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue) override;
    ZelResult RequestPropPause(const kx::data::PropPauseRequest& request,
                               int32_t messageId) override;
    void SetClientReady() override;
    void SetNetworkMessageData(const std::string& bytes) override;
    void CompleteCaptureActionRequest(int32_t messageId,
                                      const kx::data::CaptureActionResponse& response) override;
    void LoadLocalizedStrings(const std::string& language) override;

private:
    // Borrowed, not owned: an object of this class must not outlive the record or be kept after
    // the WithRecord operation returns.
    CoreRecord& record_;
};

}  // namespace zel
