/*
 * Runs one capture action: a start from a recording preset, or a stop. OnCreate copies the action,
 * OnPreroll picks the preset and fills recordRequest_, and OnExecute acts on it or reports the
 * error code that the preroll left. A start with a Resi destination and a stop that wants
 * confirmation first put a question to the host and carry on in a callback on the trigger loop.
 * Open questions are counted across handlers, so one of them holds back other capture actions.
 * Settings, questions and analytics go through a CaptureServices set whose members may be unset.
 */
#include "core/triggering/CaptureActionHandler.h"

#include <atomic>
#include <system_error>

#include "ProtoUUID.h"
#include "WorkspaceLookups.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "analyticsTrigger.pb.h"
#include "common/Uuid.h"
#include "core/analytics/AnalyticsRecord.h"
#include "core/engine/IResiController.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/engine/PendingHostRequests.h"
#include "base/logging/Log.h"
#include "core/resi/ResiRecords.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "recording.pb.h"
#include "uuid.pb.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

// Stands both for a preset that cannot be found and for one without streams, so the host cannot
// tell the two apart.
constexpr int32_t kNoPresetError = -5;

// Builds the set once, on first use, and hands the same read-only object to later callers. The
// lambdas hold no state: the store and the controller are looked up at each call, so a controller
// registered after the set was built is still found.
std::shared_ptr<const CaptureServices> InstanceCaptureServices() {
    static const auto services = [] {
        auto made = std::make_shared<CaptureServices>();
        made->sendRequest = [](kx::data::SendDataResponse& request,
                               CaptureServices::AnswerHandler onAnswer) {
            // The operator answers these (an event name to type, a stop to confirm): they wait
            // as long as the operator takes, never ended by the usual time-out.
            return SendRequestToHost(request, std::move(onAnswer), HostRequestWait::kUntilAnswered);
        };
        made->expireRequests = [] { ExpireHostRequests(); };
        made->recordingSettings = [] {
            return zel_data::GetWorkspaceStore().RecordingSettings().Snapshot();
        };
        made->findEncoderProfile = [](const std::string& id) {
            CaptureEncoderProfile profile;
            auto resi = InterfaceRegistry::Instance().Get<IResiController>();
            // Without a controller the profile keeps its defaults: found is false and the numbers
            // are 0.
            if (!resi) {
                return profile;
            }
            const ZelResiEncoderProfile found = resi->FindEncoderProfile(id);
            profile.found = found.id != nullptr;
            profile.gop = found.gop;
            profile.segmentSize = static_cast<double>(found.segmentDuration);
            profile.bufSize = found.videoBufSizeKbps;
            profile.minRate = found.videoMinRateKbps;
            profile.maxRate = found.videoMaxRateKbps;
            return profile;
        };
        made->workingFolder = [] { return ResiWorkingFolder(); };
        made->recordAnalytics = [](const kx::analytics::Event& event) {
            analytics::RecordAnalyticsMessage(event);
        };
        return std::shared_ptr<const CaptureServices>(std::move(made));
    }();
    return services;
}

// Questions to the host still waiting. Each question holds one Waiter inside its answer handler;
// the host request table releases the handler once the answer has run (or the request could not
// be sent, or the table is reset), and with it the waiter.
std::atomic<int32_t> gWaiting{0};

// Counts one question for as long as the object lives. Copying is disabled because a copy would
// lower the count without ever having raised it; copies of an answer handler share one Waiter
// through a shared_ptr instead.
struct Waiter {
    Waiter() { gWaiting.fetch_add(1); }
    ~Waiter() { gWaiting.fetch_sub(1); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
};

}  // namespace

// A null set is replaced by an empty one, so services_ can be dereferenced without a check, but a
// function in it must still be tested before it is called.
CaptureActionHandler::CaptureActionHandler(std::shared_ptr<const CaptureServices> services)
    : capture_(std::make_unique<kx::data::Action_CaptureType>()),
      presetUUID_(std::make_unique<kx::data::UUID>()),
      recordRequest_(std::make_unique<kx::data::RecordRequest>()),
      services_(services ? std::move(services) : std::make_shared<const CaptureServices>()) {}

// Defined here because the header only forward-declares the protobuf types held by unique_ptr, and
// deleting them needs the complete types.
CaptureActionHandler::~CaptureActionHandler() = default;

std::shared_ptr<const CaptureServices> CaptureActionHandler::HostServices() {
    return InstanceCaptureServices();
}

// The count belongs to the process, not to one handler. While one start waits for its event name
// it is 1 and a second capture action returns early; once the answer handler is released it is 0
// again.
bool CaptureActionHandler::IsRequestWaiting() {
    return gWaiting.load() > 0;
}

// Returns false when the action holds neither a stop nor a start. That covers a context without a
// capture action too, since capture_ then stays empty.
bool CaptureActionHandler::OnCreate(ActionCreateContext* context) {
    if (context->action != nullptr && context->action->has_capture()) {
        capture_->CopyFrom(context->action->capture());
    }
    if (capture_->has_stop()) {
        isStart_ = false;
        showsAlertBeforeStopping_ = capture_->stop().shows_alert_before_stopping();
        return true;
    }
    if (capture_->has_start()) {
        isStart_ = true;
        hasPreset_ = capture_->start().has_preset_identification();
        if (hasPreset_) {
            presetUUID_->CopyFrom(capture_->start().preset_identification().parameter_uuid());
            presetName_ = capture_->start().preset_identification().parameter_name();
        }
        return true;
    }
    return false;
}

// Prepares a start ahead of execution, so that OnExecute needs no settings any more. A missing
// preset does not fail the preroll; it is kept in errorCode_ until the action runs. A start that
// ends early here records no analytics.
void CaptureActionHandler::OnPreroll(ActionPrerollContext* context) {
    if (!isStart_) {
        RecordCaptureAnalytics();
        return;
    }
    // Has to live as long as preset, which points into it. The chosen stream is copied into
    // recordRequest_ before this document goes away.
    const kx::data::Recording_SettingsDocument settings =
        services_->recordingSettings ? services_->recordingSettings()
                                     : kx::data::Recording_SettingsDocument{};
    const kx::data::Recording_Preset* preset = nullptr;
    // A requested preset that is not found leaves preset null; there is no fallback to the active
    // one.
    if (hasPreset_) {
        auto found = FindRepeatedPresetByIdOrName(settings.presets(), *presetUUID_, presetName_);
        if (found != settings.presets().end()) {
            preset = &*found;
        }
    } else if (settings.has_active_preset()) {
        preset = &settings.active_preset();
    }
    if (preset == nullptr) {
        errorCode_ = kNoPresetError;
        return;
    }
    if (preset->streams_size() == 0) {
        // Nothing to record with; reported at execution like a missing preset.
        errorCode_ = kNoPresetError;
        return;
    }
    // Only the preset's first stream is used, and the size check above makes index 0 valid.
    recordRequest_->mutable_stream()->CopyFrom(preset->streams(0));
    // The request has one resi part and one working directory, so with two Resi destinations the
    // values of the second replace those of the first. With none, isResi_ stays false and the
    // start asks no question.
    for (const auto& destination : recordRequest_->stream().destinations()) {
        if (!destination.has_resi()) {
            continue;
        }
        isResi_ = true;
        const auto& resi = destination.resi();
        const CaptureEncoderProfile profile =
            services_->findEncoderProfile
                ? services_->findEncoderProfile(resi.encoder_profile_id().string())
                : CaptureEncoderProfile{};
        auto* out = recordRequest_->mutable_resi();
        out->set_gop(profile.gop);
        out->set_segmentsize(profile.segmentSize);
        out->set_bufsize(profile.bufSize);
        out->set_minrate(profile.minRate);
        out->set_maxrate(profile.maxRate);
        out->set_destinationgroupid(resi.destination_group_id().string());
        const std::filesystem::path base =
            services_->workingFolder ? services_->workingFolder() : std::filesystem::path();
        // The new UUID gives this capture a folder of its own. With no workingFolder service, base
        // is empty and the path is the bare UUID, relative to the current directory.
        const std::filesystem::path folder = base / NewUUIDString();
        // The error_code overload reports a failure instead of throwing, and a folder that already
        // exists is not an error.
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            // The step fails instead of staying prerolling: a failed job fails it.
            LogError("Capture working folder %s could not be created: %s", folder.string().c_str(),
                     error.message().c_str());
            context->QueueJob([] { return false; });
            return;
        }
        recordRequest_->mutable_working_directory()->set_absolute_string(folder.string());
    }
    RecordCaptureAnalytics();
}

// Runs at preroll, not at execution, so the event is recorded even if the capture is later
// ignored, refused or cancelled.
void CaptureActionHandler::RecordCaptureAnalytics() const {
    if (IgnoreAnalytics() || !services_->recordAnalytics) {
        return;
    }
    kx::analytics::Event event;
    if (isStart_) {
        event.mutable_trigger_action_capture_start()->set_preset_type(
            hasPreset_ ? kx::analytics::trigger::ActionCaptureStart::CAPTURE_PRESET
                       : kx::analytics::trigger::ActionCaptureStart::ACTIVE_SETTINGS);
    } else {
        event.mutable_trigger_action_capture_stop()->set_confirm_before_stopping(
            showsAlertBeforeStopping_);
    }
    services_->recordAnalytics(event);
}

void CaptureActionHandler::OnExecute(ActionExecuteContext* context) {
    // Can be non-zero only for a start, because a stop leaves OnPreroll before any preset is
    // looked up.
    if (errorCode_ != 0) {
        SendCaptureError(context->engine, errorCode_, *capture_);
        return;
    }
    if (isStart_) {
        StartCapture(context);
    } else {
        StopCapture(context);
    }
}

// Static, so the answer callback in StartCapture can use it without holding the handler. Without
// an engine there is no host to tell, and the error is dropped.
void CaptureActionHandler::SendCaptureError(TriggerEngine* engine, int32_t code,
                                            const kx::data::Action_CaptureType& capture) {
    if (engine == nullptr) {
        return;
    }
    kx::data::SendDataResponse response;
    auto* error = response.mutable_capture_action_request()->mutable_error();
    error->set_error_code(code);
    error->mutable_capture_action()->CopyFrom(capture);
    engine->Host().SendDataResponse(response);
}

// Returns without waiting for the answer. With no engine or no sendRequest service nothing is sent
// and onAnswer never runs, so the action has no effect.
void CaptureActionHandler::SendCaptureActionRequest(
    TriggerEngine* engine, const kx::data::CaptureActionRequest& request,
    std::function<void(const kx::data::CaptureActionResponse&)> onAnswer) {
    if (engine == nullptr || !services_->sendRequest) {
        return;
    }
    kx::data::SendDataResponse message;
    message.mutable_capture_action_request()->CopyFrom(request);
    // The answer arrives on the host's thread: it is only handed to the loop from there, where
    // the engine and the action's context live.
    auto waiter = std::make_shared<Waiter>();
    // The poster is fetched now, so the handler need not touch the engine on the host's thread.
    // The closure holds the waiter to keep the question counted, and shares it because a
    // std::function must be copyable.
    services_->sendRequest(
        message, [post = engine->Services().LoopPoster(), onAnswer = std::move(onAnswer),
                  waiter](const kx::data::SendData& answer) {
            if (!answer.has_capture_action_response()) {
                return;
            }
            post([onAnswer, response = answer.capture_action_response()] { onAnswer(response); });
        });
}

void CaptureActionHandler::StartCapture(ActionExecuteContext* context) {
    // Must come before IsRequestWaiting, or questions whose time has run out would still count and
    // block this action.
    if (services_->expireRequests) {
        services_->expireRequests();
    }
    if (context->engine->IsRecording() || IsRequestWaiting()) {
        return;
    }
    if (!isResi_) {
        const int32_t result = context->StartCapture(*recordRequest_);
        if (result != 0) {
            SendCaptureError(context->engine, result, *capture_);
        }
        return;
    }
    kx::data::CaptureActionRequest request;
    request.mutable_start_resi();
    // The callback runs after OnExecute has returned, so it works on copies of the context, the
    // request and the action and keeps no pointer to this handler.
    ActionExecuteContext copy = *context;
    auto started = std::make_shared<kx::data::RecordRequest>(*recordRequest_);
    auto capture = std::make_shared<kx::data::Action_CaptureType>(*capture_);
    SendCaptureActionRequest(
        context->engine, request,
        [copy, started, capture](const kx::data::CaptureActionResponse& response) mutable {
            if (!response.has_start_resi()) {
                return;  // cancelled, or an answer of another kind: no capture
            }
            // The operator's texts go into the copy. recordRequest_ stays without them, so a
            // further execution would ask again.
            started->mutable_resi()->set_eventname(response.start_resi().event_name());
            started->mutable_resi()->set_social_description(
                response.start_resi().event_description());
            const int32_t result = copy.StartCapture(*started);
            if (result != 0) {
                SendCaptureError(copy.engine, result, *capture);
            }
        });
}

// Ignored when nothing is recording or a question is open, which includes a second stop arriving
// during the confirmation of the first.
void CaptureActionHandler::StopCapture(ActionExecuteContext* context) {
    if (services_->expireRequests) {
        services_->expireRequests();
    }
    if (!context->engine->IsRecording() || IsRequestWaiting()) {
        return;
    }
    if (!showsAlertBeforeStopping_) {
        context->StopCapture();
        return;
    }
    kx::data::CaptureActionRequest request;
    request.mutable_stop_capture();
    ActionExecuteContext copy = *context;
    SendCaptureActionRequest(
        context->engine, request, [copy](const kx::data::CaptureActionResponse& response) mutable {
            // The answer must be of the stop kind and also say yes; otherwise the recording goes
            // on.
            if (response.has_stop_capture() && response.stop_capture().stop_capture()) {
                copy.StopCapture();
            }
        });
}

}  // namespace zel
