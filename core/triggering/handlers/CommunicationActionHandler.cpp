/*
 * Both handlers copy their own part of the action's data when the step is created, then on execute
 * pass it in serialized form to the engine's host, which does the actual work. Each starts with a
 * default message, so an action that lacks that part still executes and sends the defaults.
 */
#include "core/triggering/handlers/CommunicationActionHandler.h"

#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/handlers/HandlerSupport.h"

namespace zel {

CommunicationActionHandler::CommunicationActionHandler()
    : communication_(std::make_unique<kx::data::Action_CommunicationType>()) {}
CommunicationActionHandler::~CommunicationActionHandler() = default;

bool CommunicationActionHandler::OnCreate(ActionCreateContext* context) {
    if (!context->action) {
        return false;
    }
    if (context->action->has_communication()) {
        // Copied, so executing does not depend on the context's action still being there.
        communication_->CopyFrom(context->action->communication());
    }
    return true;
}

void CommunicationActionHandler::OnPreroll(ActionPrerollContext* context) {
    if (IgnoreAnalytics()) {
        return;
    }
    kx::analytics::Event event;
    event.mutable_trigger_action_communications();
    handlers::RecordEvent(context->engine, event);
}

void CommunicationActionHandler::OnExecute(ActionExecuteContext* context) {
    context->engine->Host().Communication(communication_->SerializeAsString());
}

AudioInputActionHandler::AudioInputActionHandler()
    : audioInput_(std::make_unique<kx::data::Action_AudioInputType>()) {}
AudioInputActionHandler::~AudioInputActionHandler() = default;

bool AudioInputActionHandler::OnCreate(ActionCreateContext* context) {
    // Stricter than the communication handler: the type must match too, while a matching action
    // without audio input data is still accepted.
    if (!context->action || context->action->type() != kx::data::Action::ACTION_TYPE_AUDIO_INPUT) {
        return false;
    }
    if (context->action->has_audio_input()) {
        audioInput_->CopyFrom(context->action->audio_input());
    }
    return true;
}

void AudioInputActionHandler::OnExecute(ActionExecuteContext* context) {
    context->engine->Host().AudioInputAction(audioInput_->SerializeAsString());
}

}  // namespace zel
