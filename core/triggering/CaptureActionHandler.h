#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/triggering/ActionHandler.h"

namespace kx::analytics {
class Event;
}
namespace kx::data {
class Action_CaptureType;
class CaptureActionRequest;
class CaptureActionResponse;
class RecordRequest;
class Recording_SettingsDocument;
class SendData;
class SendDataResponse;
class UUID;
}  // namespace kx::data

namespace zel {

// What a capture action needs of the streaming service's encoder profile.
struct CaptureEncoderProfile {
    bool found = false;
    uint32_t gop = 0;
    double segmentSize = 0.0;
    uint32_t bufSize = 0;
    uint32_t minRate = 0;
    uint32_t maxRate = 0;
};

// Where capture actions reach outside the trigger engine. The instance's handler table gives the
// instance's (host request table, workspace store, streaming controller, analytics); tests give
// their own set. An unset member is a service that is not there.
struct CaptureServices {
    using AnswerHandler = std::function<void(const kx::data::SendData&)>;
    // Numbers the request, keeps `onAnswer` until the host answers and sends it. False when
    // nothing was sent (the handler is then released uncalled).
    std::function<bool(kx::data::SendDataResponse&, AnswerHandler)> sendRequest;
    // Lets requests whose time ran out go (so they stop counting as waiting).
    std::function<void()> expireRequests;
    std::function<kx::data::Recording_SettingsDocument()> recordingSettings;
    std::function<CaptureEncoderProfile(const std::string& id)> findEncoderProfile;
    std::function<std::filesystem::path()> workingFolder;
    std::function<void(const kx::analytics::Event&)> recordAnalytics;
};

// The handler of capture actions: starts or stops recording and streaming of the outputs with a
// recording preset. A stream to the streaming service first asks the host for the event's name,
// and a stop may first ask the operator; while such a question is unanswered every capture action
// is ignored. The questions wait until the host answers them, however long the operator takes.
class CaptureActionHandler final : public ActionHandler {
public:
    // Null: no services at all (no settings, no questions to the host).
    explicit CaptureActionHandler(std::shared_ptr<const CaptureServices> services);
    ~CaptureActionHandler() override;

    int32_t GetExecutionOrder() const override { return 5; }

    // Errors go to the host as a capture request with message id 0.
    static void SendCaptureError(TriggerEngine* engine, int32_t code,
                                 const kx::data::Action_CaptureType& capture);
    // Whether a question to the host is still waiting for its answer.
    static bool IsRequestWaiting();

    // The services an instance uses: the host request table and the workspace's settings.
    static std::shared_ptr<const CaptureServices> HostServices();

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    // Sends the question; `onAnswer` runs on the trigger loop, only while the engine lives.
    void SendCaptureActionRequest(
        TriggerEngine* engine, const kx::data::CaptureActionRequest& request,
        std::function<void(const kx::data::CaptureActionResponse&)> onAnswer);
    void StartCapture(ActionExecuteContext* context);
    void StopCapture(ActionExecuteContext* context);
    void RecordCaptureAnalytics() const;

    std::unique_ptr<kx::data::Action_CaptureType> capture_;
    bool isStart_ = false;
    bool hasPreset_ = false;
    std::unique_ptr<kx::data::UUID> presetUUID_;
    std::string presetName_;
    bool showsAlertBeforeStopping_ = false;
    bool isResi_ = false;
    std::unique_ptr<kx::data::RecordRequest> recordRequest_;
    int32_t errorCode_ = 0;
    std::shared_ptr<const CaptureServices> services_;
};

}  // namespace zel
